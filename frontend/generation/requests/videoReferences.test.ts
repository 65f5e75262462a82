import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudApiError } from '../account/accountClient';
import { stubFetch } from '../testSupport/fetchRoutes';
import {
  checkRouteCapabilities,
  checkVideoReferenceLimits,
  dataUrlPayloadBytes,
  inlineLocalReferences,
  inlineVideoReferences,
  maxReferenceBytes,
  readReferenceBlob,
  uploadVideoReferences,
  type ReferenceMedia,
} from './videoReferences';

const routes = vi.hoisted(() => ({ fetchModelRoutes: vi.fn() }));
vi.mock('../models/modelRoutes', async (original) => ({ ...(await original<typeof import('../models/modelRoutes')>()), ...routes }));
const media = vi.hoisted(() => ({ readMediaBytes: vi.fn() }));
vi.mock('../../store/media/mediaRefs', async (original) => ({ ...(await original<typeof import('../../store/media/mediaRefs')>()), ...media }));

const MiB = 1_048_576;
const ref = (type: ReferenceMedia['type'], extra: Partial<ReferenceMedia> = {}): ReferenceMedia => ({
  type,
  url: `https://cdn.example/${type}`,
  name: '',
  ...extra,
});
const images = (n: number) => Array.from({ length: n }, () => ref('image'));

afterEach(() => {
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

describe('reference limits', () => {
  it('without a limits record: 8 MiB images, no video or audio, at most 4 images whatever their roles', () => {
    expect(maxReferenceBytes('sora-2', 'image')).toBe(8 * MiB);
    expect(maxReferenceBytes('sora-2', 'video')).toBe(0);
    expect(() => checkVideoReferenceLimits('sora-2', images(5))).toThrow('当前视频模型最多支持 4 张参考图片。');
    expect(() => checkVideoReferenceLimits('sora-2', [ref('image', { role: 'first_frame' }), ref('image', { role: 'last_frame' }), ...images(2)])).not.toThrow();
    expect(() => checkVideoReferenceLimits('sora-2', [ref('audio')])).toThrow('当前视频模型不支持视频或音频参考素材。');
  });

  it('tests the total before the images, then the kinds and the roles', () => {
    // seedance-2.0-mini-wide: total 1, one image, no last frame.
    expect(() => checkVideoReferenceLimits('seedance-2.0-mini-wide', images(1))).not.toThrow();
    expect(() => checkVideoReferenceLimits('seedance-2.0-mini-wide', images(2))).toThrow('当前模型最多支持 1 个参考素材。');
    expect(() => checkVideoReferenceLimits('seedance-2.0-mini-wide', [ref('image', { role: 'last_frame' })])).toThrow('当前视频模型不支持尾帧素材。');
    expect(() => checkVideoReferenceLimits('seedance-2.0', [ref('video'), ref('video'), ref('video'), ref('video')])).toThrow('当前模型最多支持 3 段参考视频。');
    expect(() => checkVideoReferenceLimits('seedance-2.0', [ref('audio'), ref('audio'), ref('audio'), ref('audio')])).toThrow('当前模型最多支持 3 段参考音频。');
    expect(() => checkVideoReferenceLimits('seedance-2.0', images(10))).toThrow('当前模型最多支持 9 张参考图片。');
  });

  it('hands back the prompt limit, 0 for none', () => {
    expect(checkVideoReferenceLimits('seedance-2.0', []).promptMaxChars).toBeGreaterThan(0);
    expect(checkVideoReferenceLimits('some-unknown-model', []).promptMaxChars).toBe(0);
  });
});

describe('route capabilities', () => {
  const answer = (capabilities?: Record<string, unknown>, routeId: string | null = 'r1') => ({
    routes: [{ id: 'r0', capabilities: { firstFrame: false } }, { id: 'r1', ...(capabilities ? { capabilities } : {}) }],
    preference: { mode: 'default', routeId, source: 'default' },
  });

  it('asks the video routes of the model with a time-out signal', async () => {
    routes.fetchModelRoutes.mockResolvedValue(answer({}));
    await checkRouteCapabilities('seedance-2.0', []);
    expect(routes.fetchModelRoutes).toHaveBeenCalledWith('seedance-2.0', 'video', expect.any(AbortSignal));
  });

  it('an absent capability allows, a false one refuses', async () => {
    routes.fetchModelRoutes.mockResolvedValue(answer({}));
    await expect(checkRouteCapabilities('m', [ref('image', { role: 'first_frame' })])).resolves.toBeUndefined();
    routes.fetchModelRoutes.mockResolvedValue(answer(undefined));
    await expect(checkRouteCapabilities('m', [ref('image', { role: 'first_frame' })], true)).resolves.toBeUndefined();
    const refusals: Array<[Record<string, unknown>, ReferenceMedia[], boolean | undefined, string]> = [
      [{ firstFrame: false }, [ref('image', { role: 'first_frame' })], undefined, '当前所选线路不支持首帧生成。'],
      [{ lastFrame: false }, [ref('image', { role: 'last_frame' })], undefined, '当前所选线路不支持尾帧生成。'],
      [{ videoReference: false, audioReference: false }, [ref('audio'), ref('video')], undefined, '当前所选线路不支持视频参考，请更换该模型的手动线路或断开上游视频。'],
      [{ audioReference: false }, [ref('audio')], undefined, '当前所选线路不支持音频参考，请更换该模型的手动线路或断开上游音频。'],
      [{ multiReference: false }, images(2), undefined, '当前所选线路不支持多参考生成。'],
      [{ generateAudio: false }, [], true, '当前所选线路不支持生成声音，请关闭音频或更换该模型的手动线路。'],
    ];
    for (const [capabilities, references, sound, message] of refusals) {
      routes.fetchModelRoutes.mockResolvedValue(answer(capabilities));
      await expect(checkRouteCapabilities('m', references, sound)).rejects.toThrow(message);
    }
    routes.fetchModelRoutes.mockResolvedValue(answer({ multiReference: false, generateAudio: false }));
    await expect(checkRouteCapabilities('m', images(1), false)).resolves.toBeUndefined();
  });

  it('"skip" moderation needs the route to list it; " Skip " counts', async () => {
    const skip = '当前所选线路不支持视频生成 Skip；请改用标准审核或选择明确支持该策略的线路。';
    routes.fetchModelRoutes.mockResolvedValue(answer({}));
    await expect(checkRouteCapabilities('m', [], undefined, 'skip')).rejects.toThrow(skip);
    routes.fetchModelRoutes.mockResolvedValue(answer({ generationModerationStrategies: ['default'] }));
    await expect(checkRouteCapabilities('m', [], undefined, 'skip')).rejects.toThrow(skip);
    routes.fetchModelRoutes.mockResolvedValue(answer({ generationModerationStrategies: ['default', ' Skip '] }));
    await expect(checkRouteCapabilities('m', [], undefined, 'skip')).resolves.toBeUndefined();
    routes.fetchModelRoutes.mockResolvedValue(answer({}));
    await expect(checkRouteCapabilities('m', [], undefined, 'default')).resolves.toBeUndefined();
  });

  it('404 means nothing to check; no selected route refuses; other failures pass unchanged', async () => {
    routes.fetchModelRoutes.mockRejectedValue(new CloudApiError({ message: '读取模型线路失败：404', status: 404 }));
    await expect(checkRouteCapabilities('m', [ref('video')], true, 'skip')).resolves.toBeUndefined();
    const noRoute = '当前模型没有可用的已选线路，请先在线路设置中选择一条可用线路。';
    routes.fetchModelRoutes.mockResolvedValue(answer({}, null));
    await expect(checkRouteCapabilities('m', [])).rejects.toThrow(noRoute);
    routes.fetchModelRoutes.mockResolvedValue(answer({}, 'gone'));
    await expect(checkRouteCapabilities('m', [])).rejects.toThrow(noRoute);
    const failure = new CloudApiError({ message: '读取模型线路失败：500', status: 500 });
    routes.fetchModelRoutes.mockRejectedValue(failure);
    await expect(checkRouteCapabilities('m', [])).rejects.toBe(failure);
  });
});

describe('reading references', () => {
  it('prefers sourceContent over an expired display address', async () => {
    media.readMediaBytes.mockResolvedValue(new Uint8Array([1, 2, 3]));
    const { calls } = stubFetch(() => ({ status: 404 }));
    const blob = await readReferenceBlob(ref('video', { url: 'blob:expired', sourceContent: 'assets/videos/a.mp4', projectId: 'p1' }));
    expect(media.readMediaBytes).toHaveBeenCalledWith('assets/videos/a.mp4', 'p1');
    expect(blob.type).toBe('video/mp4');
    expect(blob.size).toBe(3);
    expect(calls).toHaveLength(0);
  });

  it('falls back to the display address when sourceContent cannot be read, with a warning', async () => {
    media.readMediaBytes.mockRejectedValue(new Error('本地素材已失效，请重新上传'));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    stubFetch(() => ({ body: new Blob([new Uint8Array(4)], { type: 'image/jpeg' }) }));
    const blob = await readReferenceBlob(ref('image', { sourceContent: 'browser-media://x' }));
    expect(blob.size).toBe(4);
    expect(warn.mock.calls[0][0]).toBe('Unable to read original video reference content, falling back to its preview URL:');
  });

  it('refuses a kind/type mismatch, passes an untyped blob, names a failed read', async () => {
    stubFetch(() => ({ body: new Blob([new Uint8Array(2)], { type: 'image/png' }) }));
    await expect(readReferenceBlob(ref('video'))).rejects.toThrow('参考素材类型与节点类型不一致。');
    stubFetch(() => ({ body: new Blob([new Uint8Array(2)]) }));
    await expect(readReferenceBlob(ref('video'))).resolves.toMatchObject({ size: 2, type: '' });
    stubFetch(() => ({ status: 500 }));
    await expect(readReferenceBlob(ref('audio'))).rejects.toThrow('读取音频参考失败。');
    stubFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    await expect(readReferenceBlob(ref('image'))).rejects.toThrow('读取图片参考失败，请重新导入该素材。');
  });
});

describe('uploading references (official route)', { timeout: 30_000 }, () => {
  it('passes https and certified asset:// unchanged and uploads the rest, the app\'s own asset://localhost/ files included, one by one with their headers', async () => {
    const { calls } = stubFetch((call) => {
      if (call.path === '/api/ai/media/references') {
        return { json: { type: 'image', url: `asset://up-${calls.length}`, sizeBytes: 5, mimeType: 'image/png' } };
      }
      return { body: new Blob([new Uint8Array(5)], { type: 'image/png' }) };
    });
    const prepared = await uploadVideoReferences('seedance-2.0', [
      ref('image', { url: 'HTTPS://cdn.example/a.png', name: 'a' }),
      ref('image', { url: 'asset://known', role: 'first_frame', name: 'b' }),
      ref('image', { url: 'blob:local-3', role: 'last_frame' }),
      ref('image', { url: 'blob:local-4', name: '猫 图' }),
      ref('image', { url: 'asset://localhost/%2Fhome%2Fu%2Fp%2Fassets%2Fimages%2Fa.png', name: 'c' }),
    ]);
    const uploads = calls.filter((c) => c.path === '/api/ai/media/references');
    expect(uploads).toHaveLength(3);
    expect(uploads[0].headers).toMatchObject({
      'content-type': 'image/png',
      'x-mivo-model': 'seedance-2.0',
      'x-mivo-media-kind': 'image',
      'x-mivo-media-role': 'last_frame',
      'x-mivo-file-name': 'reference-3',
    });
    expect(uploads[1].headers['x-mivo-file-name']).toBe(encodeURIComponent('猫 图'));
    expect(prepared.map((p) => [p.url, p.role])).toEqual([
      ['HTTPS://cdn.example/a.png', 'reference'],
      ['asset://known', 'first_frame'],
      [expect.stringMatching(/^asset:\/\/up-/), 'last_frame'],
      [expect.stringMatching(/^asset:\/\/up-/), 'reference'],
      [expect.stringMatching(/^asset:\/\/up-/), 'reference'],
    ]);
    expect(prepared[2]).toMatchObject({ bytes: 5, mimeType: 'image/png' });
  });

  it('reads before testing the kind, and refuses a reference over its limit', async () => {
    const { calls } = stubFetch(() => ({ body: new Blob([new Uint8Array(10)], { type: 'audio/mpeg' }) }));
    await expect(uploadVideoReferences('sora-2', [ref('audio', { url: 'blob:a' })])).rejects.toThrow('当前模型不支持此类参考素材。');
    expect(calls).toHaveLength(1);
    stubFetch(() => ({ body: new Blob([new Uint8Array(8 * MiB + 1)], { type: 'image/png' }) }));
    await expect(uploadVideoReferences('sora-2', [ref('image', { url: 'blob:big' })])).rejects.toThrow('图片参考单个不能超过 8MB。');
  });
});

// Large data URLs: generous time-outs for a busy machine.
describe('inlining references (wetoken-seedance-v3)', { timeout: 30_000 }, () => {
  beforeEach(() => {
    stubFetch(() => ({ body: new Blob([new Uint8Array(6)], { type: 'image/png' }) }));
  });

  it('sizes a data URL from its text without decoding it', () => {
    const payload = 'A'.repeat(40_000_000);
    expect(dataUrlPayloadBytes(`data:image/png;base64,${payload}`)).toBe(30_000_000);
    expect(dataUrlPayloadBytes('data:text/plain,%E4%BD%A0')).toBe(3);
  });

  it('counts a 40,000,000-character base64 payload as 30,000,000 bytes against the kind limit', async () => {
    const dataUrl = `data:image/png;base64,${'A'.repeat(40_000_000)}`;
    // seedance-2.0 takes images up to 30 MiB: 30,000,000 bytes pass.
    const [prepared] = await inlineVideoReferences('seedance-2.0', [ref('image', { url: dataUrl })]);
    expect(prepared.url).toBe(dataUrl);
    expect(prepared.role).toBe('reference');
    // sora-2 takes 8 MiB.
    await expect(inlineVideoReferences('sora-2', [ref('image', { url: dataUrl })])).rejects.toThrow('图片参考单个不能超过 8MB。');
  });

  it('inlines local and http addresses, leaves https and asset:// out of the total', async () => {
    const prepared = await inlineVideoReferences('seedance-2.0', [
      ref('image', { url: 'https://cdn.example/a.png' }),
      ref('image', { url: 'asset://a' }),
      ref('image', { url: 'http://localhost:8787/x.png', role: 'first_frame' }),
    ]);
    expect(prepared[0].url).toBe('https://cdn.example/a.png');
    expect(prepared[1].url).toBe('asset://a');
    expect(prepared[2]).toMatchObject({ url: 'data:image/png;base64,AAAAAAAA', role: 'first_frame', mimeType: 'image/png' });
  });

  it('refuses a kind the model takes none of before reading it', async () => {
    const { calls } = stubFetch(() => ({ body: new Blob([new Uint8Array(1)], { type: 'video/mp4' }) }));
    await expect(inlineVideoReferences('sora-2', [ref('video', { url: 'blob:v' })])).rejects.toThrow('当前模型不支持此类参考素材。');
    expect(calls).toHaveLength(0);
  });

  it('refuses more than 64 MiB of data URL text in all', async () => {
    const dataUrl = `data:image/png;base64,${'A'.repeat(30 * MiB)}`;
    await expect(inlineVideoReferences('seedance-2.0', [ref('image', { url: dataUrl }), ref('image', { url: dataUrl }), ref('image', { url: dataUrl })])).rejects.toThrow(
      '当前线路多参请求总大小超过 64MB，请减少引用数量或压缩素材。',
    );
  });
});

describe('references on other relays', () => {
  it('keeps addresses a relay can reach and sends media of this machine as data URLs', async () => {
    stubFetch(() => ({ body: new Blob([new Uint8Array([1, 2])], { type: 'image/png' }) }));
    const urls = ['https://cdn.example/a.png', 'http://localhost:8787/media/b.png', 'data:image/png;base64,AQ==', 'asset://known', 'asset://localhost/%2Fp%2Fa.png', 'blob:local'];
    const prepared = await inlineLocalReferences(urls.map((url) => ref('image', { url })));
    expect(prepared.map((p) => p.url)).toEqual([...urls.slice(0, 4), 'data:image/png;base64,AQI=', 'data:image/png;base64,AQI=']);
  });
});

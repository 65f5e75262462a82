import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { putBrowserMedia } from './browserMediaStore';
import { grantLocalMediaPath } from './localMediaGrants';
import { decodeMediaDataUrl, isAbsoluteLocalPath, localMediaReadFailed, mediaRefToDataUrl, objectUrlGone, readMediaBytes, resolveMediaUrl, resolveMediaUrlSafe } from './mediaRefs';
import { makeObjectUrl, revokeObjectUrl } from './objectUrls';
import { initFileStorage, resetStorageLocationForTests } from '../storageLocation';
import { downloadRemoteMedia, fetchRemoteMedia, getVideoPreviewUrl, readMediaResponse } from './remoteMedia';
import { installTestBridge, installNodeBlob } from './testing';
import { accountServiceOrigin } from '../../shell/storageKeys';

installNodeBlob();

const origin = accountServiceOrigin();
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
type Route = (init: RequestInit | undefined) => Response | Promise<Response>;

/** fetch answered by "METHOD url" routes; an unknown route is a network failure. */
function routeFetch(routes: Record<string, Route>) {
  const seen: string[] = [];
  vi.stubGlobal('fetch', async (input: string, init?: RequestInit) => {
    const key = `${init?.method ?? 'GET'} ${input}`;
    seen.push(key);
    const route = routes[key];
    if (!route) throw new TypeError('Failed to fetch');
    return route(init);
  });
  return seen;
}

const media = (body: string, type = 'image/png', status = 200) => () =>
  new Response(body, { status, headers: { 'content-type': type } });
const status = (code: number) => () => new Response('x', { status: code, headers: { 'content-type': 'text/plain' } });

beforeEach(() => {
  installTestBridge(null);
  resetStorageLocationForTests();
});
afterEach(() => {
  vi.unstubAllGlobals();
  installNodeBlob();
  localStorage.clear();
});

describe('display URLs', () => {
  it.each([
    ['', ''],
    ['browser-media://1-abc-a.png', ''],
    ['data:image/png;base64,AA==', 'data:image/png;base64,AA=='],
    ['https://x.test/a.png', 'https://x.test/a.png'],
    ['blob:http://x/1', 'blob:http://x/1'],
    ['mivo://app/logo.svg', 'mivo://app/logo.svg'],
    ['assets/images/a.png', 'assets/images/a.png'],
    ['/home/u/a.png', '/home/u/a.png'],
    ['mivo-asset://abc', 'mivo-asset://abc'],
  ])('browser build: %j displays as %j', (ref, url) => {
    expect(resolveMediaUrl('p1', ref)).toBe(url);
  });

  it('desktop build: project assets and local paths use the shell file URL', async () => {
    installTestBridge({ 'plugin:path|resolve_directory': () => '/data/app' });
    await initFileStorage();
    expect(resolveMediaUrl('p1', 'assets/images/a.png')).toBe(
      `asset://localhost/${encodeURIComponent('/data/app/workspace/p1/assets/images/a.png')}`,
    );
    expect(resolveMediaUrl('p1', 'C:\\u\\a.png')).toBe(`asset://localhost/${encodeURIComponent('C:\\u\\a.png')}`);
    expect(resolveMediaUrl('p1', 'C:a.png')).toBe('C:a.png');
  });

  it('resolveMediaUrlSafe gives null for empty and browser-media results', () => {
    expect(resolveMediaUrlSafe('p1', '')).toBeNull();
    expect(resolveMediaUrlSafe('p1', 42)).toBeNull();
    expect(resolveMediaUrlSafe('p1', 'browser-media://x')).toBeNull();
  });

  it.each([
    ['/home/u/a.png', true],
    ['C:\\u\\a.png', true],
    ['d:/u/a.png', true],
    ['\\\\server\\share\\a.png', true],
    ['C:a.png', false],
    ['assets/images/a.png', false],
    ['', false],
  ])('isAbsoluteLocalPath(%j) is %s', (value, expected) => {
    expect(isAbsoluteLocalPath(value)).toBe(expected);
  });
});

/** The absolute path a platform fs call names (paths under AppLocalData are relative). */
const abs = ({ path, options }: Record<string, unknown>) =>
  (options as { baseDir?: string } | undefined)?.baseDir === 'AppLocalData' ? `/data/app/${path}` : String(path);

describe('readMediaBytes over every reference form', () => {
  it('browser build', async () => {
    const stored = await putBrowserMedia(new Blob(['stored']), 'a.png', 'image/png');
    routeFetch({
      'GET blob:http://page/1': media('object'),
      'GET /home/u/a.png': status(404),
      [`POST ${origin}/api/ai/media/download`]: media('remote-bytes'),
    });
    const cases: [string, string | null, string][] = [
      ['data:text/plain,caf%C3%A9', null, 'café'],
      ['data:image/png;base64,aGk=', null, 'hi'],
      [stored, null, 'stored'],
      ['blob:http://page/1', null, 'object'],
      ['https://gen.test/r.png', null, 'remote-bytes'],
    ];
    for (const [ref, projectId, expected] of cases) expect(text(await readMediaBytes(ref, projectId))).toBe(expected);
    await expect(readMediaBytes('browser-media://gone')).rejects.toThrow('本地素材已失效，请重新上传');
    await expect(readMediaBytes('assets/images/a.png')).rejects.toThrow('缺少项目标识，无法读取本地素材');
    await expect(readMediaBytes('assets/images/a.png', 'p1')).rejects.toThrow('本地素材读取仅在桌面客户端中可用');
    // A status outside 200–299 is told with its number; a request without an answer fails as the fetch did.
    await expect(readMediaBytes('/home/u/a.png')).rejects.toThrow(new Error(localMediaReadFailed(404)));
    expect(localMediaReadFailed(404)).toBe('读取本地媒体失败：404');
    await expect(readMediaBytes('mivo-asset://abc')).rejects.toThrow(new TypeError('Failed to fetch'));
  });

  it('an object address the app made is read from its blob (the desktop page may not fetch blob:), a revoke meanwhile too', async () => {
    routeFetch({});
    let made = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:mivo://app/${++made}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const url = makeObjectUrl(new Blob(['edited']));
    const reading = readMediaBytes(url);
    revokeObjectUrl(url);
    expect(text(await reading)).toBe('edited');
    // Gone, or never made here and refused: a local read, not the network.
    await expect(readMediaBytes(url)).rejects.toThrow(objectUrlGone);
    await expect(readMediaBytes('asset://localhost/p1/a.png')).rejects.toThrow(new TypeError('Failed to fetch'));
    vi.restoreAllMocks();
  });

  it('desktop build', async () => {
    const files: Record<string, string> = {
      '/data/app/workspace/p1/assets/images/a.png': 'asset-bytes',
      '/home/u/drop.png': 'dropped',
      '/etc/shadow.png': 'secret',
    };
    installTestBridge({
      'plugin:path|resolve_directory': () => '/data/app',
      'plugin:fs|exists': (args) => abs(args) in files,
      'plugin:fs|read_file': (args) => new TextEncoder().encode(files[abs(args)]),
      read_external_file: ({ path }) => Array.from(new TextEncoder().encode(files[String(path)] ?? '')),
      'plugin:http|fetch': () => {
        throw 'url not allowed on the configured scope';
      },
    });
    routeFetch({ [`POST ${origin}/api/ai/media/download`]: media('via-proxy') });
    grantLocalMediaPath('/home/u/drop.png');
    expect(text(await readMediaBytes('assets/images/a.png', 'p1'))).toBe('asset-bytes');
    expect(text(await readMediaBytes('/home/u/drop.png'))).toBe('dropped');
    expect(text(await readMediaBytes('https://gen.test/r.png'))).toBe('via-proxy');
    await expect(readMediaBytes('assets/images/missing.png', 'p1')).rejects.toThrow('项目素材文件不存在');
    await expect(readMediaBytes('assets/../../x', 'p1')).rejects.toThrow('不是有效的项目素材路径');
    // A path that only project content names, never dropped here, is not read.
    await expect(readMediaBytes('/etc/shadow.png')).rejects.toThrow(/已拒绝读取/);
  });

  it('desktop download reads the body through the shell, chunk by chunk', async () => {
    const chunks = [new TextEncoder().encode('he'), new TextEncoder().encode('llo'), new Uint8Array()];
    installTestBridge({
      'plugin:http|fetch': ({ clientConfig }) => ((clientConfig as { url: string }).url === 'https://gen.test/r.png' ? 3 : -1),
      'plugin:http|fetch_send': () => ({ status: 200, rid: 3 }),
      'plugin:http|fetch_read_body': ({ rid }) => (rid === 3 ? chunks.shift() : undefined),
    });
    const seen = routeFetch({});
    expect(text(await readMediaBytes('https://gen.test/r.png'))).toBe('hello');
    expect(seen).toEqual([]);
  });

  it('desktop download reports the proxy status when both fail', async () => {
    installTestBridge({
      'plugin:http|fetch': () => 7,
      'plugin:http|fetch_send': () => ({ status: 500, rid: 7 }),
      'plugin:http|fetch_cancel_body': () => null,
    });
    routeFetch({ [`POST ${origin}/api/ai/media/download`]: status(502) });
    await expect(readMediaBytes('https://gen.test/r.png')).rejects.toThrow('下载服务返回 502');
  });

  it('mediaRefToDataUrl keeps data URLs and encodes other bytes', async () => {
    expect(await mediaRefToDataUrl('data:image/jpeg;base64,/9j/', 'image/png')).toBe('data:image/jpeg;base64,/9j/');
    routeFetch({ 'GET blob:x': media('hi') });
    expect(await mediaRefToDataUrl('blob:x')).toBe('data:image/png;base64,aGk=');
    expect(() => decodeMediaDataUrl('not-data')).toThrow('无效的图片数据');
  });
});

describe('remote media', () => {
  const proxy = `POST ${origin}/api/ai/media/download`;
  const source = 'https://gen.test/v.mp4';
  it.each([
    [status(401), status(404), '媒体源文件已过期或被删除，请重新生成或重新导入'],
    [status(403), status(500), '登录状态已失效，无法读取在线媒体，请重新登录'],
    [status(413), null, '媒体文件过大，无法在线读取，请使用原始下载地址'],
    [status(415), status(500), '当前媒体格式不支持在线预览，请使用下载按钮'],
    [status(503), status(500), '媒体预览服务繁忙，请稍后重试'],
    [null, null, '媒体服务暂未连接，且源文件不允许浏览器直接读取；下载仍可能可用'],
    [status(500), null, '媒体源不允许浏览器直接读取；请使用下载按钮'],
    [status(500), status(502), '媒体预览服务暂不可用（500），请稍后重试'],
    [null, status(500), '媒体源读取失败（500），请稍后重试'],
  ])('download failure %#', async (proxyRoute, directRoute, message) => {
    const routes: Record<string, Route> = {};
    if (proxyRoute) routes[proxy] = proxyRoute;
    if (directRoute) routes[`GET ${source}`] = directRoute;
    routeFetch(routes);
    await expect(downloadRemoteMedia(source)).rejects.toThrow(message);
  });

  it('refuses a proxy answer that is not media, without a direct attempt', async () => {
    const seen = routeFetch({ [proxy]: media('<html>', 'text/html'), [`GET ${source}`]: media('v', 'video/mp4') });
    await expect(downloadRemoteMedia(source)).rejects.toThrow('媒体地址返回的不是可预览文件，请重新生成或重新导入');
    expect(seen).toEqual([proxy]);
  });

  it('falls back to the direct request, reporting progress without a total', async () => {
    routeFetch({ [proxy]: status(500), [`GET ${source}`]: media('abcd', 'video/mp4') });
    const progress: unknown[] = [];
    const blob = await downloadRemoteMedia(source, { onProgress: (...a) => progress.push(a) });
    expect(blob.type).toBe('video/mp4');
    expect(progress.at(-1)).toEqual([4, undefined, false]);
  });

  it('reports the content length as the total when present', async () => {
    const response = new Response('abcd', { headers: { 'content-type': 'image/png', 'content-length': '4' } });
    const progress: unknown[] = [];
    await readMediaResponse(response, (...a) => progress.push(a));
    expect(progress.at(-1)).toEqual([4, 4, false]);
  });

  it('shares one download between concurrent reads, then serves the cache', async () => {
    const url = `https://gen.test/dedupe-${Math.random()}.png`;
    // The first read's cache key comes last, as a loaded thread pool may answer.
    const digest = crypto.subtle.digest.bind(crypto.subtle);
    let digests = 0;
    const slowFirst = vi.spyOn(crypto.subtle, 'digest').mockImplementation(async (...args: Parameters<SubtleCrypto['digest']>) => {
      if (digests++ === 0) await new Promise((r) => setTimeout(r, 10));
      return digest(...args);
    });
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const seen = routeFetch({
      [proxy]: async () => {
        await gate;
        return media('once')();
      },
    });
    const first = fetchRemoteMedia(url);
    const secondProgress: unknown[] = [];
    const second = fetchRemoteMedia(url, { onProgress: (...a) => secondProgress.push(a) });
    await new Promise((r) => setTimeout(r, 20));
    release();
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(seen.filter((s) => s === proxy)).toHaveLength(1);
    expect(secondProgress).toEqual([[4, 4, true]]);
    const later: unknown[] = [];
    await fetchRemoteMedia(url, { onProgress: (...a) => later.push(a) });
    expect(later).toEqual([[4, 4, true]]);
    expect(seen.filter((s) => s === proxy)).toHaveLength(1);
    slowFirst.mockRestore();
  });

  it('asks for a video preview only for https addresses', async () => {
    const seen = routeFetch({
      [`POST ${origin}/api/ai/media/preview-tokens`]: () => Response.json({ previewUrl: 'https://play.test/1' }),
    });
    expect(await getVideoPreviewUrl('http://x.test/v.mp4')).toBe('http://x.test/v.mp4');
    expect(await getVideoPreviewUrl('HTTPS://x.test/v.mp4')).toBe('https://play.test/1');
    expect(seen).toHaveLength(1);
    routeFetch({ [`POST ${origin}/api/ai/media/preview-tokens`]: () => Response.json({}) });
    await expect(getVideoPreviewUrl('https://x.test/v.mp4')).rejects.toThrow('视频预览服务未返回可播放地址');
    routeFetch({ [`POST ${origin}/api/ai/media/preview-tokens`]: status(502) });
    await expect(getVideoPreviewUrl('https://x.test/v.mp4')).rejects.toThrow('视频预览服务返回 502');
  });
});

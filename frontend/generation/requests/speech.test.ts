import { afterEach, describe, expect, it, vi } from 'vitest';
import { MediaTaskStillProcessingError } from './requestBase';
import { jsonBody, settle, stubFetch } from '../testSupport/fetchRoutes';
import {
  buildSpeechRequestBody,
  createVoiceClone,
  findFileId,
  findVoicePreviewUrl,
  generateSpeech,
  isValidVoiceId,
  uploadVoiceCloneSample,
} from './speech';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const sample = (size: number, name: string, type = '') => new File([new Uint8Array(size)], name, { type });
// Only the size is read before the upload: a stand-in spares allocating 20 MiB.
const sized = (size: number, name: string, type = '') => ({ size, name, type }) as unknown as File;

describe('speech', () => {
  it('builds the body: speed 1 when absent or 0, no voice when empty', () => {
    expect(JSON.stringify(buildSpeechRequestBody('m', ' hi', { speed: 0 }))).toBe(JSON.stringify({ model: 'm', input: ' hi', output_format: 'url', speed: 1 }));
    expect(JSON.stringify(buildSpeechRequestBody('m', 'hi', { voice: 'v1', speed: 1.5 }))).toBe(
      JSON.stringify({ model: 'm', input: 'hi', voice: 'v1', output_format: 'url', speed: 1.5 }),
    );
  });

  it('official: sends the operation id, reads the address, refuses blanks before sending', async () => {
    const { calls } = stubFetch(() => ({ json: { data: [{ url: 'https://cdn.example/a.mp3' }], model: 'speech-x', cost: '0.1', mivoBilling: { pointsConsumed: 10 } } }));
    await expect(generateSpeech('', '', 'speech-1', '  ')).rejects.toThrow('语音生成失败：提示词不能为空。');
    await expect(generateSpeech('', '', ' ', 'hi')).rejects.toThrow('语音生成失败：未选择有效模型。');
    expect(calls).toHaveLength(0);
    await expect(generateSpeech(' ', '', 'speech-1', ' hi', { operationId: 'mivo-media-s' })).resolves.toEqual({
      url: 'https://cdn.example/a.mp3', requestedModel: 'speech-1', actualModel: 'speech-x', actualCost: '0.1', billing: { pointsConsumed: 10 },
    });
    expect(calls[0].path).toBe('/api/ai/audio/speech');
    expect(calls[0].headers['x-mivo-request-id']).toBe('mivo-media-s');
    expect(jsonBody(calls[0]).input).toBe(' hi');
  });

  it('official: a lost answer is maybe-submitted with an operation id, a time-out text without one', async () => {
    stubFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    const lost = await generateSpeech('', '', 'speech-1', 'hi', { operationId: 'mivo-media-s' }).catch((e: unknown) => e);
    expect(lost).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((lost as Error).message).toBe('音频生成请求可能已到达服务器，已保存操作 ID：mivo-media-s。客户端将恢复原请求，不会重新提交或重复扣点。');
    expect((lost as MediaTaskStillProcessingError).graceMs).toBe(120_000);
    vi.useFakeTimers();
    stubFetch(() => new Promise<never>(() => undefined));
    const pending = generateSpeech('', '', 'speech-1', 'hi').catch((e: Error) => e);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(((await pending) as Error).message).toBe('云端语音生成超时，请检查网络或稍后重试。');
  });

  it('official: the service\'s "processing" after its long wait is still processing, to be followed by the operation id', async () => {
    stubFetch(() => ({ json: { task_id: 'op-9', status: 'processing', model: 'speech-1', mivoBilling: { pointsConsumed: 2 } } }));
    const still = await generateSpeech('', '', 'speech-1', 'hi', { operationId: 'mivo-media-s' }).catch((e: unknown) => e);
    expect(still).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((still as Error).message).toContain('mivo-media-s');
    await expect(generateSpeech('', '', 'speech-1', 'hi')).rejects.toThrow('语音生成失败：接口没有返回音频地址。');
  });

  it('relay: raw audio becomes a blob: address; b64_json a data URL; a failed status the relay error', async () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:speech-1');
    const { calls } = stubFetch(() => new Response(new Uint8Array([1, 2, 3]), { headers: { 'Content-Type': 'audio/mpeg' } }));
    await expect(generateSpeech('https://relay.example/v1', 'k', 'speech-1', 'hi', { operationId: 'op' })).resolves.toEqual({ url: 'blob:speech-1', requestedModel: 'speech-1' });
    expect(calls[0].url).toBe('https://relay.example/v1/audio/speech');
    expect(calls[0].headers).toMatchObject({ authorization: 'Bearer k', 'idempotency-key': 'op' });
    created.mockRestore();
    stubFetch(() => ({ json: { b64_json: 'QUJD' } }));
    await expect(generateSpeech('https://relay.example', 'k', 'speech-1', 'hi')).resolves.toMatchObject({ url: 'data:audio/mpeg;base64,QUJD' });
    stubFetch(() => ({ status: 401, json: { error: { message: 'bad key' } } }));
    await expect(generateSpeech('https://relay.example', 'k', 'speech-1', 'hi')).rejects.toThrow(/^语音生成失败：401 .*接口返回：bad key$/);
  });
});

describe('voice clone', () => {
  it('tests the sample: size 1 byte to 20 MiB, .mp3/.m4a/.wav in any case', async () => {
    const { calls } = stubFetch(() => ({ json: { file: { file_id: 123 }, mivoRoute: { routeId: 'r9', provider: 'minimax' } } }));
    await expect(uploadVoiceCloneSample('', '', 'speech-1', null)).rejects.toThrow('音色克隆失败：请先选择声音样本。');
    await expect(uploadVoiceCloneSample('', '', 'speech-1', sample(0, 'a.wav'))).rejects.toThrow('音色克隆失败：请先选择声音样本。');
    await expect(uploadVoiceCloneSample('', '', 'speech-1', sized(20_971_521, 'a.wav'))).rejects.toThrow('音色克隆失败：样本不能超过 20MB。');
    await expect(uploadVoiceCloneSample('', '', 'speech-1', sample(10, 'a.ogg', 'audio/mpeg'))).rejects.toThrow('音色克隆失败：仅支持 MP3、M4A 或 WAV 样本。');
    expect(calls).toHaveLength(0);
    await expect(uploadVoiceCloneSample('', '', 'speech 1', sized(20_971_520, '我的.WAV', 'audio/wav'))).resolves.toEqual({ fileId: '123', routeId: 'r9', provider: 'minimax' });
    expect(calls[0].path).toBe('/api/ai/voice-clone/upload?model=speech%201');
    expect(calls[0].headers).toMatchObject({ 'content-type': 'audio/wav', 'x-mivo-file-name': encodeURIComponent('我的.WAV') });
  });

  it('relay upload: multipart with purpose voice_clone; an answer without a file id fails', async () => {
    const { calls } = stubFetch(() => ({ json: { data: [{ id: 'file-7' }] } }));
    await expect(uploadVoiceCloneSample('https://relay.example/v1', 'k', 'm', sample(5, 'a.m4a'))).resolves.toEqual({ fileId: 'file-7' });
    const form = calls[0].body as FormData;
    expect(calls[0].url).toBe('https://relay.example/v1/files/upload');
    expect(form.get('purpose')).toBe('voice_clone');
    expect((form.get('file') as File).name).toBe('a.m4a');
    stubFetch(() => ({ json: { ok: true } }));
    await expect(uploadVoiceCloneSample('https://relay.example', 'k', 'm', sample(5, 'a.mp3'))).rejects.toThrow('音色克隆失败：上传接口没有返回 file_id。');
  });

  it('voice id rule', () => {
    const cases: Array<[string, boolean]> = [
      ['abcdefg', false], ['abcdefgh', true], ['1bcdefgh', false], ['abcdefg-', false], ['abcdefg_', false],
      ['abc-def_9', true], ['abcdéfgh', false], ['a'.repeat(256), true], ['a'.repeat(257), false],
    ];
    for (const [id, valid] of cases) expect([id, isValidVoiceId(id)]).toEqual([id, valid]);
  });

  it('creation: route headers only with a route id; the body; base_resp decides', async () => {
    const { calls } = stubFetch(() => ({ json: { base_resp: { status_code: 0 }, demo_audio: ' https://cdn.example/d.mp3 ', mivoBilling: { routeId: 'r2', pointsConsumed: 3 } } }));
    await expect(createVoiceClone('', '', 'm', 'f1', { voiceId: 'bad' })).rejects.toThrow('音色 ID 需 8–256 位');
    expect(calls).toHaveLength(0);
    const result = await createVoiceClone('', '', 'm', 'f1', { voiceId: ' voice_0001 ', previewText: '  ', operationId: 'mivo-voice-clone-1' });
    expect(result).toEqual({ voiceId: 'voice_0001', previewUrl: 'https://cdn.example/d.mp3', routeId: 'r2', billing: { routeId: 'r2', pointsConsumed: 3 } });
    expect(calls[0].headers['x-mivo-route-mode']).toBeUndefined();
    expect(calls[0].headers['x-mivo-route-id']).toBeUndefined();
    expect(calls[0].headers['x-mivo-request-id']).toBe('mivo-voice-clone-1');
    expect(JSON.stringify(jsonBody(calls[0]))).toBe(
      JSON.stringify({ model: 'm', file_id: 'f1', voice_id: 'voice_0001', need_noise_reduction: true, need_volume_normalization: true }),
    );
    await createVoiceClone('', '', 'm', 'f1', { voiceId: 'voice_0001', routeId: 'r1', previewText: ' hi ', noiseReduction: false });
    expect(calls[1].headers).toMatchObject({ 'x-mivo-route-mode': 'pinned', 'x-mivo-route-id': 'r1' });
    expect(jsonBody(calls[1])).toMatchObject({ text: 'hi', need_noise_reduction: false });

    const answers: Array<[unknown, string | null]> = [
      [{}, null],
      [{ base_resp: { status_code: 1004, status_msg: 'voice exists' } }, '创建克隆音色失败：voice exists'],
      [{ baseResp: { statusCode: '2013' } }, '创建克隆音色失败：2013'],
    ];
    for (const [answer, message] of answers) {
      stubFetch(() => ({ json: answer }));
      const outcome = createVoiceClone('https://relay.example', 'k', 'm', 'f1', { voiceId: 'voice_0001', routeId: 'r1' });
      if (message) await expect(outcome).rejects.toThrow(message);
      else await expect(outcome).resolves.toEqual({ voiceId: 'voice_0001', routeId: 'r1' });
    }
  });

  describe('official creation that outlives its answer', () => {
    const processing = { json: { task_id: 'op-c', status: 'processing', model: 'm', mivoBilling: { pointsConsumed: 50 } } };
    const dropped = () => {
      throw new TypeError('Load failed');
    };
    const done = { json: { status: 'succeeded', data: { voice_id: 'voice_0001', demo_audio: 'https://cdn/d.mp3', base_resp: { status_code: 0 } }, mivoBilling: { pointsConsumed: 50, requestId: 'rq' } } };
    const unknown = { status: 404, json: { error: { code: 'operation_not_found', message: '没有找到这个请求' } } };
    it.each([
      ['"processing" then pending, succeeded', processing, [{ json: { status: 'processing' } }, done], { voiceId: 'voice_0001', previewUrl: 'https://cdn/d.mp3', billing: { pointsConsumed: 50, requestId: 'rq' } }],
      ['a dropped answer, then succeeded', dropped, [done], { voiceId: 'voice_0001', previewUrl: 'https://cdn/d.mp3' }],
      ['"processing" then failed', processing, [{ json: { status: 'failed', errorCode: 'clone_rejected' } }], '创建克隆音色失败：clone_rejected'],
      ['a dropped answer, unknown while still on its way, then succeeded', dropped, [unknown, unknown, done], { voiceId: 'voice_0001' }],
      ['a dropped answer the service never saw', dropped, [unknown], '创建克隆音色请求没有送达服务，本次没有扣点，可以重新生成。'],
      ['a dropped answer that arrived after it was given up', dropped, [unknown, { json: { status: 'failed', errorCode: 'request_abandoned', message: '太晚' } }], '创建克隆音色请求没有送达服务，本次没有扣点，可以重新生成。'],
      ['"processing" then unknown', processing, [unknown], '创建克隆音色请求没有送达服务，本次没有扣点，可以重新生成。'],
    ] as const)('%s', async (_, submit, records, expected) => {
      vi.useFakeTimers();
      const queue = [...records];
      const { calls } = stubFetch((call) => (call.method === 'POST' ? (typeof submit === 'function' ? submit() : submit) : (queue.shift() ?? queue[0] ?? records[records.length - 1])) as never);
      const pending = settle(createVoiceClone('', '', 'm', 'f1', { voiceId: 'voice_0001', operationId: 'mivo-voice-clone-7' }));
      await vi.advanceTimersByTimeAsync(130_000);
      const { value, error } = await pending;
      if (typeof expected === 'string') expect(error?.message).toBe(expected);
      else expect(value).toMatchObject(expected);
      expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);
      expect(calls.filter((c) => c.method === 'GET').every((c) => c.path === '/api/ai/requests/mivo-voice-clone-7')).toBe(true);
    });
  });

  it('finds file ids and preview addresses', () => {
    expect(findFileId({ result: { fileId: ' f ' } })).toBe('f');
    expect(findFileId({ a: { b: { c: { d: { e: { f: { file_id: 'x' } } } } } } })).toBe('');
    expect(findVoicePreviewUrl({ data: { preview_url: 'https://p' } })).toBe('https://p');
    expect(findVoicePreviewUrl('https://p')).toBe('');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaTaskStillProcessingError } from './requestBase';
import { jsonBody, stubFetch, type StubCall, settle } from '../testSupport/fetchRoutes';
import { editImages, generateImages, generateSingleImage, imageCandidates, resumeImageTask } from './images';

const trusted = vi.hoisted(() => ({
  uploadImageReferences: vi.fn(async (_model: string, refs: string[]) => refs.map((_, i) => `asset://ref-${i + 1}`)),
  readReferenceImage: vi.fn(async () => new Blob([new Uint8Array([1])], { type: 'image/png' })),
}));
vi.mock('./trustedAssets', () => trusted);

const relay = 'https://relay.example/v1';
const isSubmit = (call: StubCall) => call.method === 'POST';

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

describe('official image requests', () => {
  it('sync: the operation id, the body members in order, the answer read', async () => {
    const { calls } = stubFetch(() => ({ json: { data: [{ url: 'https://cdn.example/1.png' }, { b64_json: 'AAA' }], mivoBilling: { pointsConsumed: 8 } } }));
    const result = await generateImages('', '', 'gpt-image-2', 'a cat', '1024x1024', 7, {
      operationId: 'mivo-media-i', quality: 'high', aspectRatio: '1:1', fallbackModels: ['other'],
    });
    expect(result).toEqual({
      urls: ['https://cdn.example/1.png', 'data:image/png;base64,AAA'], requestedModel: 'gpt-image-2', actualModel: 'gpt-image-2',
      executionMode: 'sync', billing: { pointsConsumed: 8 }, actualCost: 0.08,
    });
    expect(calls).toHaveLength(1);
    expect(calls[0].path).toBe('/api/ai/images/generations');
    expect(calls[0].headers['x-mivo-request-id']).toBe('mivo-media-i');
    const body = jsonBody(calls[0]);
    expect(Object.keys(body)).toEqual(['model', 'prompt', 'n', 'size', 'aspect_ratio', 'quality', 'response_format']);
    expect(body).toMatchObject({ model: 'gpt-image-2', prompt: 'a cat', n: 4 });
  });

  it('nano-banana gets an image_size tier and neither size nor quality', async () => {
    const { calls } = stubFetch(() => ({ json: { url: 'https://cdn.example/1.png' } }));
    await generateImages('', '', 'nano-banana-pro', 'p', '4096x4096', 0, { quality: 'high' });
    const body = jsonBody(calls[0]);
    expect(body).toMatchObject({ image_size: '4K', n: 1 });
    expect(body).not.toHaveProperty('size');
    expect(body).not.toHaveProperty('quality');
  });

  it('a task id hands over to recovery without reading images', async () => {
    stubFetch(() => ({ json: { task_id: 'mj-task-1', data: [{ url: 'https://never' }] } }));
    const submitted: string[] = [];
    const { error } = await settle(generateImages('', '', 'mj-v7', 'p', '1024x1024', 1, { onTaskSubmitted: (id) => submitted.push(id) }));
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((error as MediaTaskStillProcessingError).taskId).toBe('mj-task-1');
    expect(error.message).toBe('图像任务已提交，客户端将继续恢复原任务，不会重复生成或扣点。');
    expect(submitted).toEqual(['mj-task-1']);
  });

  it('402 passes unchanged; a lost answer is maybe-submitted; other failures are merged for the fixed route', async () => {
    stubFetch(() => ({ status: 402, json: { error: { code: 'insufficient_stars', message: '星辰点不足' }, pointsBalance: 3 } }));
    const poor = await settle(generateImages('', '', 'gpt-image-2', 'p', '1024x1024'));
    expect(poor.error).toMatchObject({ name: 'CloudApiError', status: 402 });
    stubFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    const lost = await settle(generateImages('', '', 'gpt-image-2', 'p', '1024x1024', 1, { operationId: 'op-lost' }));
    expect(lost.error.message).toBe('图像生成请求可能已到达服务器，已保存操作 ID：op-lost。客户端将恢复原请求，不会重新提交或重复扣点。');
    // The request may still arrive for its own time-out: an unknown answer is asked again that long.
    expect(lost.error.graceMs).toBe(300_000);
    const lostEdit = await settle(editImages('', '', 'gpt-image-2', 'p', ['http://localhost:8787/media/a'], '1024x1024', 1, { operationId: 'op-edit' }));
    expect([lostEdit.error.name, lostEdit.error.graceMs]).toEqual(['MediaTaskStillProcessingError', 300_000]);
    stubFetch(() => ({ json: { data: [] } }));
    const empty = await settle(generateImages('', '', 'gpt-image-2', 'p', '1024x1024'));
    expect(empty.error.message).toBe('图像生成失败：所选线路请求失败。未自动切换其他中转，本次不扣点。技术详情：1. gpt-image-2: 图像生成失败：接口没有返回图片数据。');
  });

  it('checks its arguments before sending', async () => {
    const { calls } = stubFetch(() => ({ json: {} }));
    await expect(generateImages('', '', ' ', 'p', '1024x1024')).rejects.toThrow('图像生成失败：未选择有效模型。');
    await expect(generateImages('', '', 'm', ' ', '1024x1024')).rejects.toThrow('图像生成失败：提示词不能为空。');
    await expect(generateImages('', '', 'm', 'p', '1024X1024')).rejects.toThrow('图像生成失败：图片尺寸格式无效。');
    await expect(editImages('', '', 'm', 'p', [], '1024x1024')).rejects.toThrow('图像编辑失败：没有上游参考图片。');
    expect(calls).toHaveLength(0);
  });

  it('edits upload their references first and send image_urls last', async () => {
    const { calls } = stubFetch(() => ({ json: { data: [{ url: 'https://cdn.example/e.png' }] } }));
    await editImages('', '', 'gpt-image-2', 'p', ['assets/images/a.png', 'data:image/png;base64,AA'], '1024x1024', 1, { projectId: 'p1', operationId: 'op-e' });
    expect(trusted.uploadImageReferences).toHaveBeenCalledWith('gpt-image-2', ['assets/images/a.png', 'data:image/png;base64,AA'], 'p1');
    expect(calls[0].path).toBe('/api/ai/images/edits');
    const body = jsonBody(calls[0]);
    expect(Object.keys(body).at(-1)).toBe('image_urls');
    expect(body.image_urls).toEqual(['asset://ref-1', 'asset://ref-2']);
  });
});

describe('relay image requests', () => {
  it('405 on async → the sync request for the same model without Idempotency-Key', async () => {
    const { calls } = stubFetch((call) => (call.path.endsWith('?async=true') ? { status: 405 } : { json: { data: [{ url: 'https://r/sync.png' }] } }));
    const result = await generateImages(relay, 'k', 'gpt-image-2', 'p', '1024x1024', 1, { operationId: 'op' });
    expect(result).toMatchObject({ urls: ['https://r/sync.png'], executionMode: 'sync', requestedModel: 'gpt-image-2' });
    expect(calls.map((c) => c.url)).toEqual(['https://relay.example/v1/images/generations?async=true', 'https://relay.example/v1/images/generations']);
    expect(calls[0].headers['idempotency-key']).toBe('op');
    expect(calls[1].headers['idempotency-key']).toBeUndefined();
  });

  it('candidates (a; "", b, a) try a then b, with keys op and op-1', async () => {
    expect(imageCandidates('a', ['', 'b', 'a', ' '])).toEqual(['a', 'b']);
    const { calls } = stubFetch((call) => {
      const model = isSubmit(call) ? jsonBody(call).model : '';
      if (isSubmit(call) && model === 'a') return { status: 500, json: { error: { message: 'down' } } };
      if (isSubmit(call)) return { json: { task_id: 'task-b' } };
      return { json: { data: { status: 'SUCCESS', data: { data: [{ url: 'https://r/b.png' }], model: 'b-real' } } } };
    });
    const pending = generateImages(relay, 'k', 'a', 'p', '1024x1024', 1, { operationId: 'op', fallbackModels: ['', 'b', 'a'] });
    await vi.advanceTimersByTimeAsync(2_000);
    await expect(pending).resolves.toMatchObject({ urls: ['https://r/b.png'], requestedModel: 'b', actualModel: 'b-real', executionMode: 'async', taskId: 'task-b' });
    expect(calls.filter(isSubmit).map((c) => [jsonBody(c).model, c.headers['idempotency-key']])).toEqual([['a', 'op'], ['b', 'op-1']]);
  });

  it('a stuck task is still processing with its task id; the next candidate is never submitted', async () => {
    const { calls } = stubFetch((call) => (isSubmit(call) ? { json: { data: { task_id: 'stuck-1' } } } : { json: { data: { status: 'IN_PROGRESS' }, progress: 30 } }));
    const submitted: string[] = [];
    const progress: number[] = [];
    const pending = settle(generateImages(relay, 'k', 'a', 'p', '1024x1024', 1, {
      fallbackModels: ['b'], onTaskSubmitted: (id) => submitted.push(id), onProgress: (p) => progress.push(p),
    }));
    await vi.advanceTimersByTimeAsync(302_000);
    const { error } = await pending;
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((error as MediaTaskStillProcessingError).taskId).toBe('stuck-1');
    expect(error.message).toBe('图像生成任务仍在后台运行，任务 ID：stuck-1。已保存原任务，避免重复提交。');
    expect(calls.filter(isSubmit)).toHaveLength(1);
    expect(calls[1].url).toBe('https://relay.example/v1/images/tasks/stuck-1');
    expect(submitted).toEqual(['stuck-1']);
    expect(progress[0]).toBe(30);
  });

  it('a timed-out poll is ignored in generate; FAILURE ends both', async () => {
    let polls = 0;
    stubFetch((call) => {
      if (isSubmit(call)) return { json: { task_id: 't-1' } };
      polls += 1;
      return polls === 1 ? new Promise<never>(() => undefined) : { json: { data: { status: 'success', data: { data: [{ url: 'https://r/ok.png' }] } } } };
    });
    const generated = generateImages(relay, 'k', 'a', 'p', '1024x1024');
    await vi.advanceTimersByTimeAsync(2_000 + 20_000 + 2_000);
    await expect(generated).resolves.toMatchObject({ urls: ['https://r/ok.png'] });

    stubFetch((call) => (isSubmit(call) ? { json: { task_id: 't-2' } } : { json: { data: { status: 'FAILURE', fail_reason: 'nsfw' } } }));
    const failed = settle(generateImages(relay, 'k', 'a', 'p', '1024x1024'));
    await vi.advanceTimersByTimeAsync(2_000);
    expect((await failed).error.message).toBe('图像生成失败：同一产品模型的可用通道均失败。详情：1. a: 图像生成失败：nsfw');
    await expect(resumeImageTask(relay, 'k', 'a', 't-2')).rejects.toThrow('图像生成失败：nsfw');
  });

  const hang = () => new Promise<never>(() => undefined);
  const dropped = () => {
    throw new TypeError('Load failed');
  };
  const done = { json: { data: { status: 'SUCCESS', data: { data: [{ url: 'https://r/late.png' }] } } } };
  it.each([
    ['a hung query (time-out)', hang],
    ['a dropped connection', dropped],
    ['a 503', () => ({ status: 503, json: { message: 'busy' } })],
    ['a 429', () => ({ status: 429, json: { message: 'slow down' } })],
    ['an answer that broke off', () => ({ body: '{"data":{"sta', headers: { 'Content-Type': 'application/json' } })],
  ])('resume and the poll after a submit ask again after %s and pick up the result', async (_, fault) => {
    for (const run of ['resume', 'generate'] as const) {
      let polls = 0;
      const { calls } = stubFetch((call) => {
        if (isSubmit(call)) return { json: { task_id: 't-5' } };
        polls += 1;
        return polls <= 2 ? fault() : done;
      });
      const pending = run === 'resume' ? resumeImageTask(relay, 'k', 'a', 't-5') : generateImages(relay, 'k', 'a', 'p', '1024x1024');
      await vi.advanceTimersByTimeAsync(60_000);
      await expect(pending).resolves.toMatchObject({ urls: ['https://r/late.png'] });
      expect(calls.filter(isSubmit)).toHaveLength(run === 'resume' ? 0 : 1);
    }
  });

  it('the relay\'s own 404 for the task ends the resume', async () => {
    stubFetch(() => ({ status: 404, json: { message: 'task not found' } }));
    await expect(resumeImageTask(relay, 'k', 'a', 't-6')).rejects.toThrow(/^查询图像生成任务失败：404/);
  });

  it('resume queries at once and ends still-processing after its window', async () => {
    const times: number[] = [];
    stubFetch(() => {
      times.push(Date.now());
      return { json: { data: { status: 'QUEUED' } } };
    });
    const start = Date.now();
    const pending = settle(resumeImageTask(relay, 'k', 'a', ' t-3 ', 0));
    await vi.advanceTimersByTimeAsync(4_000);
    expect(times.map((t) => t - start)).toEqual([0]);
    expect((await pending).error.message).toBe('图像仍在后台生成，已保存任务 ID：t-3。');
    await expect(resumeImageTask(relay, 'k', 'a', ' ')).rejects.toThrow('恢复图像任务失败：缺少任务 ID。');
  });

  it('edits send image, then image[] with reference-<n>.png, and the candidate keys', async () => {
    const { calls } = stubFetch(() => ({ json: { data: [{ url: 'https://r/e.png' }] } }));
    await editImages(relay, 'k', 'gpt-image-2', 'p', ['a', 'b', 'c'], '1024x1024', 2, { operationId: 'op' });
    const form = calls[0].body as FormData;
    expect(calls[0].url).toBe('https://relay.example/v1/images/edits');
    expect(calls[0].headers['idempotency-key']).toBe('op');
    expect(calls[0].headers['content-type']).toBeUndefined();
    expect([...form.keys()]).toEqual(['model', 'prompt', 'n', 'size', 'response_format', 'image', 'image[]', 'image[]']);
    expect([form.get('image'), ...form.getAll('image[]')].map((f) => (f as File).name)).toEqual(['reference-1.png', 'reference-2.png', 'reference-3.png']);
    expect(form.get('n')).toBe('2');
  });

  it('generateSingleImage answers the first address', async () => {
    stubFetch(() => ({ json: { data: [{ url: 'https://cdn.example/1.png' }, { url: 'https://cdn.example/2.png' }] } }));
    await expect(generateSingleImage('', '', 'gpt-image-2', 'p', '1024x1024')).resolves.toBe('https://cdn.example/1.png');
  });
});

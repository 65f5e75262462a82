import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaTaskStillProcessingError } from './requestBase';
import { jsonBody, stubFetch, type StubCall, settle } from '../testSupport/fetchRoutes';
import { findVideoTaskByOperation, generateVideo, resumeVideoTask, testVideoRelay } from './video';

const routes = vi.hoisted(() => ({ fetchModelRoutes: vi.fn() }));
vi.mock('../models/modelRoutes', async (original) => ({ ...(await original<typeof import('../models/modelRoutes')>()), ...routes }));

const relayBase = 'https://relay.example/v1';
const video = (status = 'succeeded', extra: Record<string, unknown> = {}) => ({ status, video_url: 'https://cdn.example/v.mp4', ...extra });

beforeEach(() => {
  vi.useFakeTimers();
  routes.fetchModelRoutes.mockResolvedValue({ routes: [{ id: 'r1', capabilities: {} }], preference: { routeId: 'r1' } });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.clearAllMocks();
});

describe('generateVideo on the official route', () => {
  it('submits once with the operation id, waits 5 s, polls and returns the result with the submission billing as fallback', async () => {
    const times: number[] = [];
    let polls = 0;
    const { calls } = stubFetch((call) => {
      times.push(Date.now());
      if (call.path === '/api/ai/videos/generations') {
        return { json: { task_id: 'task-0001', status: 'queued', cost: 0.5, mivoBilling: { pointsConsumed: 50, requestId: 'op-1' } } };
      }
      polls += 1;
      return { json: polls < 2 ? { status: 'running', progress: 0.4 } : video('succeeded', { model: 'seedance-x', resolution: '720p' }) };
    });
    const submitted: string[] = [];
    const progress: number[] = [];
    const start = Date.now();
    const pending = settle(
      generateVideo('', '', 'seedance-2.0', 'a cat', {
        operationId: 'mivo-media-1',
        aspectRatio: '16:9',
        onTaskSubmitted: (id) => submitted.push(id),
        onProgress: (p) => progress.push(p),
      }),
    );
    await vi.advanceTimersByTimeAsync(11_000);
    const outcome = await pending;
    expect(outcome).toEqual({
      value: {
        url: 'https://cdn.example/v.mp4', taskId: 'task-0001', status: 'succeeded', requestedModel: 'seedance-2.0',
        actualModel: 'seedance-x', reportedResolution: '720p', actualCost: 0.5, billing: { pointsConsumed: 50, requestId: 'op-1' },
      },
    });
    const submits = calls.filter((c) => c.path === '/api/ai/videos/generations');
    expect(submits).toHaveLength(1);
    expect(submits[0].headers['x-mivo-request-id']).toBe('mivo-media-1');
    expect(jsonBody(submits[0])).toMatchObject({ model: 'seedance-2.0', size: '1280x720', duration: 6 });
    expect(calls[1].path).toBe('/api/ai/videos/task-0001');
    expect(times[1] - start).toBe(5_000);
    expect(submitted).toEqual(['task-0001']);
    expect(progress).toEqual([40]);
  });

  it('returns at once when the submission already holds the video, status "completed" without a word', async () => {
    const { calls } = stubFetch(() => ({ json: { id: 'task-0002', output: 'https://cdn.example/now.mp4' } }));
    const submitted: string[] = [];
    const result = await generateVideo('', '', 'seedance-2.0', 'p', { onTaskSubmitted: (id) => submitted.push(id) });
    expect(result).toMatchObject({ url: 'https://cdn.example/now.mp4', status: 'completed', taskId: 'task-0002' });
    expect(submitted).toEqual(['task-0002']);
    expect(calls).toHaveLength(1);
  });

  it('a lost submission answer with an operation id is maybe-submitted; without one it is the time-out text', async () => {
    stubFetch(() => {
      throw new TypeError('Failed to fetch');
    });
    const lost = await settle(generateVideo('', '', 'seedance-2.0', 'p', { operationId: 'mivo-media-9' }));
    const error = lost.error;
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect(error.taskId).toBeUndefined();
    expect(error.message).toBe('视频生成请求可能已到达服务器，已保存操作 ID：mivo-media-9。客户端将恢复原请求，不会重新提交或重复扣点。');
    expect(error.graceMs).toBe(30_000);

    stubFetch((call) => new Promise((_, reject) => call && setTimeout(() => reject(new DOMException('The request timed out.', 'TimeoutError')), 30_000)));
    const timedOut = settle(generateVideo('', '', 'seedance-2.0', 'p'));
    await vi.advanceTimersByTimeAsync(30_000);
    expect((await timedOut).error.message).toBe('视频生成超时，请检查网络或稍后重试。');
  });

  it('a failed task names its reason and task id; a failed answer without reason names its status', async () => {
    for (const [answer, message] of [
      [{ status: 'failed', fail_reason: 'content rejected' }, '视频生成失败：content rejected（任务 ID：task-0003）'],
      [{ status: 'expired' }, '视频生成失败：任务状态为 expired（任务 ID：task-0003）'],
    ] as const) {
      stubFetch((call) => ({ json: call.method === 'POST' ? { task_id: 'task-0003' } : answer }));
      const pending = settle(generateVideo('', '', 'seedance-2.0', 'p'));
      await vi.advanceTimersByTimeAsync(5_000);
      expect((await pending).error.message).toBe(message);
    }
  });

  it('checks before sending: blank model and prompt, the prompt limit in UTF-16 units, the selected route', async () => {
    const { calls } = stubFetch(() => ({ json: {} }));
    await expect(generateVideo('', '', ' ', 'p')).rejects.toThrow('视频生成失败：未选择有效模型。');
    await expect(generateVideo('', '', 'seedance-2.0', '  ', { referenceMedia: [{ type: 'image', url: 'asset://a', name: 'a' }] })).rejects.toThrow('视频生成失败：提示词不能为空。');
    // seedance-2.0 allows 3,000 characters; an emoji is two UTF-16 units.
    await expect(generateVideo('', '', 'seedance-2.0', '😀'.repeat(1_501))).rejects.toThrow('当前模型的提示词最多为 3000 个字符。');
    routes.fetchModelRoutes.mockResolvedValue({ routes: [{ id: 'r1', capabilities: { generateAudio: false } }], preference: { routeId: 'r1' } });
    await expect(generateVideo('', '', 'seedance-2.0', 'p', { generateAudio: true })).rejects.toThrow('当前所选线路不支持生成声音，请关闭音频或更换该模型的手动线路。');
    expect(calls).toHaveLength(0);
  });
});

describe('generateVideo on relays', () => {
  const relayHandler = (pollAnswers: Array<() => ReturnType<Parameters<typeof stubFetch>[0]>>) => {
    let poll = 0;
    return stubFetch((call: StubCall) => {
      if (call.method === 'POST') return { json: { id: 'relay-task-1', status: 'queued' } };
      const answer = pollAnswers[Math.min(poll, pollAnswers.length - 1)];
      poll += 1;
      return answer();
    });
  };

  it.each([
    ['openai-v1', 'https://relay.example/v1', '/v1/videos/generations', '/v1/videos/relay-task-1'],
    ['zizi-v8', 'https://relay.example/v8/', '/v8/videos/generations', '/v8/videos/generations/relay-task-1'],
    ['wetoken-seedance-v3', 'https://relay.example/api/v3', '/api/v3/contents/generations/tasks', '/api/v3/contents/generations/tasks/relay-task-1'],
  ])('%s: submit and poll paths, bearer key and idempotency key', async (protocol, base, submitPath, pollPath) => {
    const { calls } = relayHandler([() => ({ json: video() })]);
    const pending = generateVideo(base, 'sk-1', 'seedance-2.0', 'p', { operationId: 'mivo-media-2', directApi: { protocol, model: ' relay-model ' } });
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(pending).resolves.toMatchObject({ requestedModel: 'relay-model', taskId: 'relay-task-1' });
    expect(calls.map((c) => c.path)).toEqual([submitPath, pollPath]);
    expect(calls[0].headers).toMatchObject({ authorization: 'Bearer sk-1', 'idempotency-key': 'mivo-media-2' });
    expect(calls[1].headers.authorization).toBe('Bearer sk-1');
    expect(jsonBody(calls[0]).model).toBe('relay-model');
  });

  it('counts 503 polls, keeps polling on "succeeded" without an address, and names the count when the window ends', async () => {
    let poll = 0;
    const { calls } = stubFetch((call) => {
      if (call.method === 'POST') return { json: { id: 'relay-task-1' } };
      poll += 1;
      if (poll <= 10) return { status: 503, json: { error: { message: 'busy' } } };
      return { json: { status: 'succeeded' } };
    });
    const pending = settle(generateVideo(relayBase, 'k', 'seedance-2.0', 'p', { operationId: 'op' }));
    await vi.advanceTimersByTimeAsync(905_000);
    const { error } = (await pending);
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect(error.taskId).toBe('relay-task-1');
    expect(error.message).toBe(
      '视频仍在后台生成，已保存任务 ID：relay-task-1。关闭或重开项目后会继续查询。期间网络连接中断 10 次，已持续查询原任务，未重复提交。',
    );
    expect(calls.filter((c) => c.method === 'POST')).toHaveLength(1);
    expect(calls.length - 1).toBe(180);
  });

  it('a 404 poll ends the call with the relay error', async () => {
    relayHandler([() => ({ status: 404, json: { error: { message: 'no such task' } } })]);
    const pending = settle(generateVideo(relayBase, 'k', 'seedance-2.0', 'p'));
    await vi.advanceTimersByTimeAsync(5_000);
    expect((await pending).error.message).toMatch(/^查询视频任务失败：404 .*接口返回：no such task$/);
  });

  it('WeToken takes references without a prompt; openai-v1 does not; ZiZi refuses references before sending', async () => {
    const { calls } = relayHandler([() => ({ json: video() })]);
    const reference = { type: 'image' as const, url: 'https://cdn.example/a.png', name: 'a', role: 'first_frame' as const };
    const pending = generateVideo('https://relay.example/api/v3', 'k', 'seedance-2.0', ' ', {
      referenceMedia: [reference],
      directApi: { protocol: 'wetoken-seedance-v3' },
    });
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(pending).resolves.toMatchObject({ taskId: 'relay-task-1' });
    expect(jsonBody(calls[0]).content).toEqual([{ type: 'image_url', image_url: { url: reference.url }, role: 'first_frame' }]);

    calls.length = 0;
    await expect(generateVideo(relayBase, 'k', 'seedance-2.0', ' ', { referenceMedia: [reference] })).rejects.toThrow('视频生成失败：提示词不能为空。');
    await expect(generateVideo('https://relay.example', 'k', 'seedance-2.0', 'p', { referenceMedia: [reference], directApi: { protocol: 'zizi-v8' } })).rejects.toThrow(
      '当前 ZiZi /v8 文档没有公开多参素材字段，请先断开图片、视频或音频引用后使用文生视频。',
    );
    expect(calls).toHaveLength(0);
    expect(routes.fetchModelRoutes).not.toHaveBeenCalled();
  });
});

describe('resume, lookup and relay test', () => {
  it('resume polls at once, waits at least 5 s, counts its own interruptions', async () => {
    const times: number[] = [];
    stubFetch(() => {
      times.push(Date.now());
      throw new TypeError('Failed to fetch');
    });
    const start = Date.now();
    const pending = settle(resumeVideoTask(relayBase, 'k', 'm', ' relay-task-1 ', { totalTimeoutMs: 1_000 }));
    await vi.advanceTimersByTimeAsync(10_000);
    const { error } = (await pending);
    expect(times.map((t) => t - start)).toEqual([0]);
    expect(error.message).toBe('视频仍在后台生成，已保存任务 ID：relay-task-1。期间网络连接中断 1 次，已继续查询原任务。');
    await expect(resumeVideoTask('', '', 'm', ' ')).rejects.toThrow('恢复视频任务失败：缺少任务 ID。');
  });

  it('resume returns the answer\'s own result and ends on a fatal poll', async () => {
    const { calls } = stubFetch(() => ({ json: video('completed', { cost: 1 }) }));
    await expect(resumeVideoTask('', '', 'seedance-2.0', 'task/1')).resolves.toMatchObject({ status: 'completed', actualCost: 1 });
    expect(calls[0].path).toBe('/api/ai/videos/task%2F1');
    stubFetch(() => ({ status: 400, json: { error: { code: 'bad', message: 'bad id' } } }));
    await expect(resumeVideoTask(relayBase, 'k', 'm', 't')).rejects.toThrow(/^查询视频任务失败：400/);
  });

  it('finds a task by its operation id', async () => {
    const { calls } = stubFetch(() => ({ json: { task_id: 'task-0009', status: 'processing', model: 'seedance-x', mivoBilling: { routeId: 'r1' } } }));
    await expect(findVideoTaskByOperation(' mivo-media-3 ')).resolves.toEqual({
      taskId: 'task-0009', status: 'processing', requestedModel: 'seedance-x', actualModel: 'seedance-x', billing: { routeId: 'r1' },
    });
    expect(calls[0].path).toBe('/api/ai/videos/requests/mivo-media-3');
    stubFetch(() => ({ json: { status: 'unknown' } }));
    await expect(findVideoTaskByOperation('op')).rejects.toThrow('恢复视频任务失败：服务端没有返回任务 ID。');
    await expect(findVideoTaskByOperation(' ')).rejects.toThrow('恢复视频任务失败：缺少操作 ID。');
  });

  it('testVideoRelay passes on 404 and fails on 401, 403 and 503', async () => {
    const { calls } = stubFetch(() => ({ status: 404 }));
    await expect(testVideoRelay('https://relay.example/v8', 'k', 'zizi-v8')).resolves.toBeUndefined();
    expect(calls[0].path).toBe('/v8/videos/generations/__mivo_connection_test__');
    for (const status of [401, 403, 503]) {
      stubFetch(() => ({ status }));
      await expect(testVideoRelay(relayBase, 'k', 'openai-v1')).rejects.toThrow(new RegExp(`^测试视频中转失败：${status}`));
    }
  });
});

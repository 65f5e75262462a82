import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudApiError } from '../account/accountClient';
import { isTransientQueryFailure, MediaTaskStillProcessingError, RequestNotReceivedError, transientBackoffMs } from './requestBase';
import { stubFetch, settle } from '../testSupport/fetchRoutes';
import { recoverAudioRequest, recoverImageRequest } from './recovery';


beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('recoverImageRequest', () => {
  it('answers after one 2 s pause between pending and succeeded; the record\'s own billing wins', async () => {
    const times: number[] = [];
    const { calls } = stubFetch(() => {
      times.push(Date.now());
      return times.length === 1
        ? { json: { status: 'pending' } }
        : {
            json: {
              status: ' Succeeded ',
              data: { data: [{ b64_json: 'iVBOR' }], model: 'img-x', cost: 0.4, mivoBilling: { pointsConsumed: 1 } },
              mivoBilling: { pointsConsumed: 40, requestId: 'op' },
            },
          };
    });
    const start = Date.now();
    const pending = recoverImageRequest('gpt-image-2', ' mivo-media-i ');
    await vi.advanceTimersByTimeAsync(2_000);
    await expect(pending).resolves.toEqual({
      urls: ['data:image/png;base64,iVBOR'], requestedModel: 'gpt-image-2', actualModel: 'img-x', actualCost: 0.4,
      executionMode: 'async', billing: { pointsConsumed: 40, requestId: 'op' },
    });
    expect(times.map((t) => t - start)).toEqual([0, 2_000]);
    expect(calls[0].path).toBe('/api/ai/images/requests/mivo-media-i');
  });

  it('a wait of 0 still queries within 2 s, then is still processing without a task id', async () => {
    const { calls } = stubFetch(() => ({ json: { status: 'processing' } }));
    const pending = settle(recoverImageRequest('m', 'op-1', 0));
    await vi.advanceTimersByTimeAsync(4_000);
    const { error } = (await pending);
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect(error.taskId).toBeUndefined();
    expect(error.message).toBe('图像请求仍在服务器执行，已保存操作 ID：op-1。');
    expect(calls).toHaveLength(1);
  });

  it.each([
    [{ status: 'failed', errorCode: 'image_task_not_started_timeout' }, '图像生成失败：上游超过 3 分钟仍未启动，本次未扣点，请重新生成。'],
    [{ status: 'failed', errorCode: 'image_task_success_without_media' }, '图像生成失败：上游已标记成功，但没有返回可用图片。本次未扣点，请重新生成。'],
    [{ status: 'failed', errorCode: 'image_task_processing_timeout' }, '图像生成失败：上游超过 30 分钟仍未完成，本次未扣点，请重新生成。'],
    [{ status: 'failed', errorCode: 'image_task_query_404' }, '图像生成失败：所选中转无法继续查询该任务。本次未扣点，请检查线路后重新生成。'],
    [{ status: 'failed', errorCode: 'upstream_refused', data: { url: 'https://x' } }, '图像生成失败：upstream_refused。'],
    [{ status: 'cancelled' }, '图像生成失败：请求状态为 cancelled。'],
    [{}, '图像生成失败：请求状态为 unknown。'],
    [{ status: 'succeeded', data: {} }, '图像生成失败：原请求已完成，但没有返回图片数据。'],
  ])('%j → %s', async (record, message) => {
    stubFetch(() => ({ json: record }));
    await expect(recoverImageRequest('m', 'op')).rejects.toThrow(message);
  });

  it('refuses a blank id and passes query failures unchanged', async () => {
    await expect(recoverImageRequest('m', ' ')).rejects.toThrow('恢复图像请求失败：缺少操作 ID。');
    stubFetch(() => ({ status: 404, json: { error: { code: 'request_not_found', message: 'unknown operation' } } }));
    await expect(recoverImageRequest('m', 'op')).rejects.toMatchObject({ name: 'CloudApiError', status: 404 });
  });
});

describe('recoverAudioRequest', () => {
  it('answers clips as tracks with the first address', async () => {
    const { calls } = stubFetch(() => ({ json: { status: 'succeeded', data: { clips: [{ audio_url: 'https://a/1' }, { audio_url: 'https://a/2' }] } } }));
    await expect(recoverAudioRequest('suno-5.5', 'op-a')).resolves.toEqual({
      url: 'https://a/1', requestedModel: 'suno-5.5', actualModel: 'suno-5.5',
      tracks: [{ audioIndex: 1, url: 'https://a/1' }, { audioIndex: 2, url: 'https://a/2' }],
    });
    expect(calls[0].path).toBe('/api/ai/requests/op-a');
  });

  it('a Suno record holding only a task id continues with the music poll of that task', async () => {
    const { calls } = stubFetch((call) =>
      call.path.startsWith('/api/ai/requests/')
        ? { json: { status: 'succeeded', data: { task_id: 'suno-task-1' } } }
        : { json: { status: 'complete', data: { clips: [{ audio_url: 'https://a/s' }] } } },
    );
    await expect(recoverAudioRequest('suno_music', 'op-s')).resolves.toMatchObject({ url: 'https://a/s', taskId: 'suno-task-1' });
    expect(calls[1].path).toBe('/api/ai/suno/fetch/suno-task-1');
  });

  it('speech answers, failures and the end of the wait', async () => {
    stubFetch(() => ({ json: { status: 'succeeded', data: { data: [{ url: 'https://a/speech.mp3' }], mivoBilling: { pointsConsumed: 2 } } } }));
    await expect(recoverAudioRequest('speech-1', 'op')).resolves.toEqual({
      url: 'https://a/speech.mp3', requestedModel: 'speech-1', actualModel: 'speech-1', actualCost: 0.02, billing: { pointsConsumed: 2 },
      tracks: [{ audioIndex: 1, url: 'https://a/speech.mp3' }],
    });
    stubFetch(() => ({ json: { status: 'succeeded', data: { task_id: 'task-only-1' } } }));
    await expect(recoverAudioRequest('speech-1', 'op')).rejects.toThrow('音频生成失败：原请求已完成，但没有返回音频数据或可恢复任务 ID。');
    stubFetch(() => ({ json: { status: 'failed', errorCode: 'tts_failed' } }));
    await expect(recoverAudioRequest('speech-1', 'op')).rejects.toThrow('音频生成失败：tts_failed。');
    stubFetch(() => ({ json: { status: 'expired' } }));
    await expect(recoverAudioRequest('speech-1', 'op')).rejects.toThrow('音频生成失败：请求状态为 expired。');
    await expect(recoverAudioRequest('speech-1', '')).rejects.toThrow('恢复音频请求失败：缺少操作 ID。');
    stubFetch(() => ({ json: { status: 'submitted' } }));
    const pending = settle(recoverAudioRequest('speech-1', 'op-w', 5_000));
    await vi.advanceTimersByTimeAsync(6_000);
    expect((await pending).error.message).toBe('音频请求仍在服务器执行，已保存操作 ID：op-w。');
  });
});

describe('transient and final query failures', () => {
  const cloud = (status: number, code = '') => new CloudApiError({ status, code, message: `x ${status}` });
  it.each([
    ['a dropped connection', new TypeError('Load failed'), true],
    ['a time-out', Object.assign(new Error('The request timed out.'), { name: 'TimeoutError' }), true],
    ['an answer that broke off', new SyntaxError('JSON Parse error: Unexpected EOF'), true],
    ['a 500', cloud(500), true],
    ['a 502', cloud(502, 'ai_proxy_unreachable'), true],
    ['a 429', cloud(429, 'rate_limited'), true],
    ['a relay 503', Object.assign(new Error('查询图像生成任务失败：503'), { status: 503 }), true],
    ['an unknown operation (404)', cloud(404, 'request_not_found'), false],
    ['a refusal (403)', cloud(403), false],
    ['a plain error', new Error('图像生成失败：upstream_refused。'), false],
  ])('%s → transient %s', (_, error, transient) => {
    expect(isTransientQueryFailure(error)).toBe(transient);
  });

  it('backs off 2 s, doubling, at most 16 s', () => {
    expect([1, 2, 3, 4, 5, 9].map(transientBackoffMs)).toEqual([2_000, 4_000, 8_000, 16_000, 16_000, 16_000]);
  });

  const succeeded = {
    image: { status: 'succeeded', data: { data: [{ url: 'https://a/i.png' }] } },
    audio: { status: 'succeeded', data: { data: [{ url: 'https://a/s.mp3' }] } },
  };
  const recover: Record<'image' | 'audio', (model: string, id: string, waitMs?: number) => Promise<unknown>> = { image: recoverImageRequest, audio: recoverAudioRequest };
  const faults: Array<[string, () => unknown]> = [
    ['dropped', () => { throw new TypeError('Load failed'); }],
    ['hung', () => new Promise<never>(() => undefined)],
    ['503', () => ({ status: 503, json: { error: { code: 'ai_proxy_unreachable', message: 'down' } } })],
    ['429', () => ({ status: 429, json: { error: { code: 'rate_limited', message: 'slow' } } })],
  ];
  describe.each(['image', 'audio'] as const)('%s recovery', (kind) => {
    it.each(faults)('asks again after a %s query and answers the result', async (_, fault) => {
      let n = 0;
      const { calls } = stubFetch(() => (++n === 1 ? (fault() as never) : { json: succeeded[kind] }));
      const pending = settle(recover[kind]('m', 'op-t', 60_000));
      await vi.advanceTimersByTimeAsync(30_000);
      const { error, value } = await pending;
      expect(error).toBeUndefined();
      expect(value).toBeTruthy();
      expect(calls).toHaveLength(2);
    });

    it('a service that stays away ends still processing, never failed', async () => {
      stubFetch(() => ({ status: 502, json: { error: { code: 'bad_gateway', message: 'down' } } }));
      const pending = settle(recover[kind]('m', 'op-t', 10_000));
      await vi.advanceTimersByTimeAsync(20_000);
      expect((await pending).error).toBeInstanceOf(MediaTaskStillProcessingError);
    });

    it('the service\'s own word ends it: unknown operation or failed task', async () => {
      stubFetch(() => ({ status: 404, json: { error: { code: 'request_not_found', message: 'unknown operation' } } }));
      await expect(recover[kind]('m', 'op-t')).rejects.toMatchObject({ name: 'CloudApiError', status: 404 });
      stubFetch(() => ({ json: { status: 'failed', errorCode: 'upstream_failed' } }));
      await expect(recover[kind]('m', 'op-t')).rejects.toThrow('生成失败：upstream_failed。');
    });
  });
});

describe('an operation the service does not know', () => {
  const unknown = { status: 404, json: { error: { code: 'operation_not_found', message: '没有找到这个请求' } } };
  const abandoned = { json: { status: 'failed', errorCode: 'request_abandoned', message: '到达太晚' } };
  const found = { status: 'succeeded', data: { data: [{ url: 'https://a/r.png' }], url: 'https://a/r.mp3' } };
  // [case, answers in turn (the last repeats), grace from now (none: no grace), query times, outcome]
  it.each([
    ['unknown while its submit may still arrive, then found', [unknown, unknown, { json: found }], 20_000, [0, 2_000, 6_000], 'result'],
    ['unknown until the grace is over: the last query lands on its end', [unknown], 10_000, [0, 2_000, 6_000, 10_000], 'not-received'],
    ['unknown with no grace left', [unknown], undefined, [0], 'not-received'],
    ['arrived after it was given up', [unknown, abandoned], 20_000, [0, 2_000], 'not-received'],
    ['noted on arrival, then found', [{ json: { status: 'processing' } }, { json: found }], undefined, [0, 2_000], 'result'],
  ] as const)('%s', async (_, answers, grace, times, outcome) => {
    for (const [recover, label] of [[recoverImageRequest, '图像生成'], [recoverAudioRequest, '音频生成']] as const) {
      const queue = [...answers];
      const start = Date.now();
      const at: number[] = [];
      stubFetch(() => {
        at.push(Date.now() - start);
        return (queue.length > 1 ? queue.shift() : queue[0]) as never;
      });
      const pending = settle<unknown>(recover('m', 'op-u', 60_000, grace === undefined ? undefined : start + grace));
      await vi.advanceTimersByTimeAsync(30_000);
      const { error, value } = await pending;
      expect(at).toEqual(times);
      if (outcome === 'result') expect(value).toBeTruthy();
      else expect([error, error?.message]).toEqual([expect.any(RequestNotReceivedError), `${label}请求没有送达服务，本次没有扣点，可以重新生成。`]);
    }
  });

  it('a music request says so under its own label', async () => {
    stubFetch(() => ({ status: 404, json: { error: { code: 'operation_not_found', message: 'x' } } }));
    await expect(recoverAudioRequest('suno_music', 'op-m')).rejects.toThrow('音乐生成请求没有送达服务，本次没有扣点，可以重新生成。');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaTaskStillProcessingError } from './requestBase';
import { stubFetch, settle } from './testSupport/fetchRoutes';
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

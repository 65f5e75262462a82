import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MediaTaskStillProcessingError } from './requestBase';
import { jsonBody, stubFetch, settle } from '../testSupport/fetchRoutes';
import {
  buildMusicRequestBody,
  collectAudioTracks,
  fetchMusicTask,
  findStemType,
  firstMusicTrackUrl,
  generateMusic,
  isSunoModel,
  isTransientMusicError,
  pollMusicTask,
  withAudioTracks,
} from './music';

const shape = (value: unknown) => JSON.stringify(value);
const song = (url = 'https://cdn.example/s.mp3', extra: Record<string, unknown> = {}) => ({ audio_url: url, ...extra });

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('buildMusicRequestBody', () => {
  it.each([
    [
      'generate without options',
      ['suno-5.5', ' la ', {}],
      { model: 'suno-5.5', prompt: ' la ', mv: 'chirp-fenix', title: 'MivoAI Studio', tags: 'pop, electronic', style: 'pop, electronic', make_instrumental: true, instrumental: true, customMode: false, custom_mode: false },
    ],
    [
      'generate with lyrics and a negative style',
      ['suno-5.5', 'words', { customMode: true, instrumental: false, tags: 'jazz', title: 'T', negativeTags: ' metal ' }],
      { model: 'suno-5.5', prompt: 'words', mv: 'chirp-fenix', title: 'T', tags: 'jazz', style: 'jazz', negative_tags: 'metal', make_instrumental: false, instrumental: false, customMode: true, custom_mode: true },
    ],
    [
      'extend, custom mode off',
      ['suno-5.5', ' more ', { action: 'extend', sourceTaskId: 'src', audioIndex: 2.6 }],
      { model: 'suno-5.5', action: 'extend', source_task_id: 'src', task_id: 'src', audio_index: 3, version: 'chirp-fenix', custom: false, gpt_description: 'more', continue_at: 30 },
    ],
    [
      'extend, custom mode on, continue at 0.5',
      ['suno-5.5', 'lyrics', { action: 'extend', sourceTaskId: 'src', customMode: true, continueAt: 0.5, audioIndex: 0 }],
      { model: 'suno-5.5', action: 'extend', source_task_id: 'src', task_id: 'src', audio_index: 1, version: 'chirp-fenix', custom: true, prompt: 'lyrics', continue_at: 1 },
    ],
    [
      'cover with a prompt',
      ['suno-5.5', 'rock it', { action: 'cover', sourceTaskId: 'src' }],
      { model: 'suno-5.5', action: 'cover', source_task_id: 'src', task_id: 'src', audio_index: 1, version: 'chirp-fenix', prompt: 'rock it' },
    ],
    [
      'stems without a stem type',
      ['suno-5.5', '', { action: 'stems', sourceTaskId: 'src', tags: ' x ', vocalGender: ' f ' }],
      { model: 'suno-5.5', action: 'stems', source_task_id: 'src', task_id: 'src', audio_index: 1, version: 'chirp-fenix', tags: 'x', style: 'x', vocal_gender: 'f', stem_type: 'lead_vocal' },
    ],
  ] as const)('%s', (_name, [model, prompt, options], expected) => {
    expect(shape(buildMusicRequestBody(model, prompt, options))).toBe(shape(expected));
  });
});

describe('track readers', () => {
  it('dedupes clips by address and keeps the positions of their array', () => {
    const answer = { data: { clips: [song('https://a/1.mp3', { title: ' One ', duration: '0' }), { title: 'no address' }, song('https://a/1.mp3')] } };
    expect(collectAudioTracks(answer)).toEqual([{ audioIndex: 1, url: 'https://a/1.mp3', title: 'One' }]);
    const skipped = { clips: [{ title: 'none' }, song('https://a/2.mp3', { duration: 12.5, audio_id: ' id ', lyrics: ' l ', tags: ' t ', image_url: ' https://i ' })] };
    expect(collectAudioTracks(skipped)).toEqual([
      { audioIndex: 2, url: 'https://a/2.mp3', audioId: 'id', duration: 12.5, lyrics: ' l ', tags: 't', imageUrl: 'https://i' },
    ]);
  });

  it('reads a bare address, JSON text, nested results, and never takes video_url', () => {
    expect(collectAudioTracks(' https://a/x.mp3 ')).toEqual([{ audioIndex: 1, url: 'https://a/x.mp3' }]);
    expect(firstMusicTrackUrl(JSON.stringify({ result: [song('blob:abc')] }))).toBe('blob:abc');
    expect(collectAudioTracks({ video_url: 'https://v/x.mp4' })).toEqual([]);
    expect(collectAudioTracks({ output: { stream_audio_url: 'https://a/s' } })).toEqual([{ audioIndex: 1, url: 'https://a/s' }]);
    expect(collectAudioTracks('not json {')).toEqual([]);
  });

  it('finds stem types', () => {
    expect(findStemType({ title: 'Instrumental without lead vocal' })).toBe('accompaniment');
    expect(findStemType({ title: 'Lead Vocals' })).toBe('lead_vocal');
    expect(findStemType({ stem_type: 'Drums' })).toBe('drums');
    expect(findStemType({ role: 'main', name: 'Track no-vocals' })).toBe('accompaniment');
    expect(findStemType({ role: 'Bass Stem' })).toBe('bass_stem');
    expect(findStemType({ title: 'Song' })).toBe('');
  });

  it('withAudioTracks fills the requested stem and the first address', () => {
    const base = { url: 'https://old', requestedModel: 'suno-5.5' };
    const answer = { clips: [song('https://a/1'), song('https://a/2', { stem_type: 'drums' })] };
    expect(withAudioTracks(base, answer, { action: 'stems' })).toEqual({
      url: 'https://a/1',
      requestedModel: 'suno-5.5',
      tracks: [{ audioIndex: 1, url: 'https://a/1', stemType: 'lead_vocal' }, { audioIndex: 2, url: 'https://a/2', stemType: 'drums' }],
    });
    expect(withAudioTracks(base, {})).toBe(base);
  });

  it('tells Suno models and transient errors', () => {
    expect([' Suno-5.5 ', 'suno_music', 'suno', 'sunomusic'].map(isSunoModel)).toEqual([true, true, false, false]);
    expect(['查询音乐生成任务失败：503 Service Unavailable', 'The request timed out.', 'TypeError: Failed to fetch', 'Load failed', 'ai_proxy_unreachable', '服务暂时不可用'].every(isTransientMusicError)).toBe(true);
    expect(['查询音乐生成任务失败：404 Not Found', '5030 items', 'bad request'].some(isTransientMusicError)).toBe(false);
    expect(isTransientMusicError(new DOMException('x', 'TimeoutError'))).toBe(true);
  });
});

describe('music requests', () => {
  beforeEach(() => vi.useFakeTimers());

  it('generate: first poll 8 s after the submission; "streaming" with an address goes on; done returns with the submission cost', async () => {
    const times: number[] = [];
    let poll = 0;
    const { calls } = stubFetch((call) => {
      times.push(Date.now());
      if (call.method === 'POST') return { json: { task_id: 'music-task-1', cost: 0.2 } };
      poll += 1;
      if (poll === 1) return { json: { status: 'streaming', data: { clips: [song()] } } };
      if (poll === 2) return { json: { status: 'completed' } };
      return { json: { status: 'completed', progress: 100, data: { clips: [song()] } } };
    });
    const submitted: string[] = [];
    const start = Date.now();
    const pending = settle(generateMusic('', '', 'suno-5.5', 'la', { operationId: 'mivo-media-m', onTaskSubmitted: (id) => submitted.push(id) }));
    await vi.advanceTimersByTimeAsync(24_000);
    const { value } = (await pending);
    expect(value).toMatchObject({ url: 'https://cdn.example/s.mp3', taskId: 'music-task-1', status: 'completed', actualCost: 0.2, tracks: [{ audioIndex: 1 }] });
    expect(times.map((t) => t - start)).toEqual([0, 8_000, 16_000, 24_000]);
    expect(calls[0].path).toBe('/api/ai/suno/submit/music');
    expect(calls[0].headers['x-mivo-request-id']).toBe('mivo-media-m');
    expect(calls[1].path).toBe('/api/ai/suno/fetch/music-task-1');
    expect(submitted).toEqual(['music-task-1']);
  });

  it('generate: tracks in the submission answer return at once without onTaskSubmitted', async () => {
    stubFetch(() => ({ json: { id: 'm2', clips: [song()] } }));
    const submitted: string[] = [];
    await expect(generateMusic('', '', 'suno-5.5', 'la', { onTaskSubmitted: (id) => submitted.push(id) })).resolves.toMatchObject({ status: 'completed', taskId: 'm2' });
    expect(submitted).toEqual([]);
  });

  it('relay: the base loses one /v1; 503 is retried, 404 ends the wait', async () => {
    let poll = 0;
    const { calls } = stubFetch((call) => {
      if (call.method === 'POST') return { json: { task_id: 'r-1' } };
      poll += 1;
      return poll === 1 ? { status: 503 } : { status: 404, json: { message: 'gone' } };
    });
    const pending = settle(generateMusic('https://relay.example/v1/', 'k', 'suno-5.5', 'la', { operationId: 'op' }));
    await vi.advanceTimersByTimeAsync(16_000);
    const { error } = (await pending);
    expect(error.message).toMatch(/^查询音乐生成任务失败：404 .*接口返回：gone$/);
    expect(calls.map((c) => c.url)).toEqual([
      'https://relay.example/suno/submit/music',
      'https://relay.example/suno/fetch/r-1',
      'https://relay.example/suno/fetch/r-1',
    ]);
    expect(calls[0].headers).toMatchObject({ authorization: 'Bearer k', 'idempotency-key': 'op' });
  });

  it('the official fetch carries a 20 s time-out, which generate counts as transient', async () => {
    let poll = 0;
    const times: number[] = [];
    stubFetch((call) => {
      times.push(Date.now());
      if (call.method === 'POST') return { json: { task_id: 'hung-1' } };
      poll += 1;
      // The first query never answers: only its own time-out ends it.
      return poll === 1 ? new Promise<never>(() => undefined) : { json: { status: 'success', data: [song()] } };
    });
    const start = Date.now();
    const pending = settle(generateMusic('', '', 'suno-5.5', 'la'));
    await vi.advanceTimersByTimeAsync(36_000);
    await expect(pending).resolves.toMatchObject({ value: { taskId: 'hung-1', status: 'success' } });
    expect(times.map((t) => t - start)).toEqual([0, 8_000, 36_000]);
  });

  it('generate checks before sending and ends still-processing after 15 minutes', async () => {
    const { calls } = stubFetch((call) => ({ json: call.method === 'POST' ? { task_id: 'slow-1' } : { status: 'running' } }));
    await expect(generateMusic('', '', ' ', 'la')).rejects.toThrow('音乐生成失败：未选择有效模型。');
    await expect(generateMusic('', '', 'suno-5.5', ' ')).rejects.toThrow('音乐生成失败：提示词不能为空。');
    await expect(generateMusic('', '', 'suno-5.5', '', { action: 'cover' })).rejects.toThrow('音乐处理失败：当前音频缺少可追溯的 Suno 源任务 ID。');
    expect(calls).toHaveLength(0);
    const pending = settle(generateMusic('', '', 'suno-5.5', 'la'));
    await vi.advanceTimersByTimeAsync(910_000);
    const { error } = (await pending);
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect(error.message).toBe('音乐仍在后台生成，已保存任务 ID：slow-1。');
    expect(error.taskId).toBe('slow-1');
  });

  it('a failed state ends generate and poll', async () => {
    stubFetch((call) => ({ json: call.method === 'POST' ? { task_id: 'f-1' } : { data: { status: 'FAILED' } } }));
    const pending = settle(generateMusic('', '', 'suno-5.5', 'la'));
    await vi.advanceTimersByTimeAsync(8_000);
    expect((await pending).error.message).toBe('音乐生成失败：任务状态为 failed');
    await expect(pollMusicTask('', '', 'suno-5.5', 'f-1')).rejects.toThrow('音乐生成失败：任务状态为 failed');
  });

  it('poll queries at once, returns any address whatever the state, and names the last state and error at the end', async () => {
    const times: number[] = [];
    stubFetch(() => {
      times.push(Date.now());
      return { json: { status: 'streaming', data: { clips: [song()] } } };
    });
    const start = Date.now();
    await expect(pollMusicTask('', '', 'suno-5.5', 'p-1')).resolves.toMatchObject({ status: 'streaming', taskId: 'p-1' });
    expect(times).toEqual([start]);

    let poll = 0;
    stubFetch(() => {
      poll += 1;
      return poll === 1 ? { json: { status: 'queued' } } : { status: 502, json: { error: { message: 'upstream' } } };
    });
    const pending = settle(pollMusicTask('https://relay.example', 'k', 'suno-5.5', 'p-2'));
    await vi.advanceTimersByTimeAsync(910_000);
    const { error } = (await pending);
    expect(error.taskId).toBe('p-2');
    expect(error.message).toMatch(/^音乐生成仍在后台运行，任务 ID：p-2，状态：queued，最近查询错误：查询音乐生成任务失败：502 .*upstream$/);
  });

  it('fetchMusicTask encodes the task id', async () => {
    const { calls } = stubFetch(() => ({ json: {} }));
    await fetchMusicTask('', '', 'a/b');
    await fetchMusicTask('https://relay.example/api/v1', 'k', 'a/b');
    expect(calls.map((c) => c.url)).toEqual([expect.stringMatching(/\/api\/ai\/suno\/fetch\/a%2Fb$/), 'https://relay.example/api/suno/fetch/a%2Fb']);
    expect(jsonBody).toBeTypeOf('function');
  });
});

describe('an official submit whose answer is lost', () => {
  it('is maybe-submitted under its operation id, asked again for its own time-out; a relay\'s is a network failure', async () => {
    stubFetch(() => {
      throw new TypeError('Load failed');
    });
    const lost = await settle(generateMusic('', '', 'suno_music', '海边', { operationId: 'mivo-media-m' }));
    expect([lost.error.name, lost.error.taskId, lost.error.graceMs]).toEqual(['MediaTaskStillProcessingError', undefined, 30_000]);
    const relay = await settle(generateMusic('https://relay.example', 'k', 'suno_music', '海边', { operationId: 'mivo-media-m' }));
    expect(relay.error).not.toBeInstanceOf(MediaTaskStillProcessingError);
  });
});

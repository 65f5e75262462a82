// A query of a task already submitted that the service refuses for the session's
// sake (sign-in expired, or not confirmable) keeps the task: it ends as still
// processing, to be asked after once signed in, never as a failed generation.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fixedKeys } from '../../shell/storageKeys';
import { generateMusic, pollMusicTask } from '../requests/music';
import { recoverAudioRequest, recoverImageRequest } from '../requests/recovery';
import { MediaTaskStillProcessingError } from '../requests/requestBase';
import { generateVideo, resumeVideoTask } from '../requests/video';

type Probe = 'invalid' | 'unreachable';
let probe: Probe;
let submissions: string[];
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubEnv('DEV', false);
  localStorage.clear();
  localStorage.setItem(fixedKeys.cloudToken, 'tok');
  localStorage.setItem(fixedKeys.cloudAccountId, 'u1');
  submissions = [];
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const path = new URL(String(input)).pathname;
    const method = init.method ?? 'GET';
    if (path === '/api/auth/me') {
      if (probe === 'unreachable') throw new TypeError('Failed to fetch');
      return json({ error: { code: 'unauthorized', message: '登录已失效' } }, 401);
    }
    // No official routes: the video checks have nothing to test.
    if (path.startsWith('/api/ai/model-routes/')) return json({ error: { code: 'not_found', message: 'none' } }, 404);
    if (method === 'POST') {
      submissions.push(path);
      return json({ task_id: path.includes('video') ? 'task-v' : 'task-m', status: 'queued' });
    }
    return json({ error: { code: 'unauthorized', message: '登录已失效' } }, 401);
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  localStorage.clear();
});

async function settle<T>(pending: Promise<T>): Promise<unknown> {
  const outcome = pending.then(() => 'resolved', (error: unknown) => error);
  await vi.advanceTimersByTimeAsync(60_000);
  return outcome;
}

const flows: [string, () => Promise<unknown>, string | undefined, string[]][] = [
  ['generateVideo', () => generateVideo('', '', 'seedance-2.0', 'a cat', { operationId: 'op-v' }), 'task-v', ['/api/ai/videos/generations']],
  ['resumeVideoTask', () => resumeVideoTask('', '', 'seedance-2.0', 'task-v'), 'task-v', []],
  ['generateMusic', () => generateMusic('', '', 'suno-5.5', 'a song', { operationId: 'op-m' }), 'task-m', ['/api/ai/suno/submit/music']],
  ['pollMusicTask', () => pollMusicTask('', '', 'suno-5.5', 'task-m'), 'task-m', []],
  ['recoverImageRequest', () => recoverImageRequest('gpt-image-2', 'op-i'), undefined, []],
  ['recoverAudioRequest', () => recoverAudioRequest('speech-2.6-hd', 'op-a'), undefined, []],
];

describe.each<Probe>(['invalid', 'unreachable'])('a query refused with the probe %s', (kind) => {
  it.each(flows)('%s keeps the task in flight', async (_name, run, taskId, submitted) => {
    probe = kind;
    const error = await settle(run());
    expect(error).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((error as MediaTaskStillProcessingError).taskId).toBe(taskId);
    expect((error as Error).message).not.toContain('未提交');
    expect(submissions).toEqual(submitted);
  });
});

// A generation that the account service ends and refunds reaches the user as one sentence: the
// app's own "<kind>生成失败：" and the service's reason, which says the points came back
// (scripts/run-tests.sh runs a service on localhost:8787 for this suite; the harness starts one otherwise).
// @vitest-environment node
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { recoverAudioRequest, recoverImageRequest } from './recovery';
import { resumeVideoTask } from './video';
import { fixedKeys } from '../../shell/storageKeys';
// @ts-expect-error the shared test harness is plain JavaScript
import { accountService } from '../../e2e/support/accountService.mjs';

interface Service {
  origin: string;
  register(): Promise<{ token: string; user: { id: string } }>;
  variants(subject: { token: string }, flags: Record<string, unknown>): Promise<unknown>;
  request(method: string, path: string, options: { token: string; headers?: Record<string, string>; body?: unknown }): Promise<{ status: number; body: Record<string, unknown> }>;
}

let service: Service;
const storage = new Map<string, string>();

beforeAll(async () => {
  service = (await accountService()) as Service;
  vi.stubEnv('DEV', false);
  vi.stubEnv('VITE_MIVO_ACCOUNT_ORIGIN', service.origin);
  vi.stubGlobal('localStorage', {
    getItem: (k: string) => storage.get(k) ?? null,
    setItem: (k: string, v: string) => storage.set(k, String(v)),
    removeItem: (k: string) => storage.delete(k),
  });
  vi.stubGlobal('window', { dispatchEvent: () => true });
});

afterAll(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

describe('a render past its time limit, as the app says it', () => {
  const cases: [string, string, Record<string, unknown>, (id: string, taskId: string) => Promise<unknown>, RegExp][] = [
    ['image', '/api/ai/images/generations', { model: 'gpt-image-2', prompt: '湖边', n: 1, size: '1024x1024' },
      (id) => recoverImageRequest('gpt-image-2', id), /^图像生成失败：生成超过 1 秒仍未完成，已停止并退还点数$/],
    ['speech', '/api/ai/audio/speech', { model: 'speech-2.6-hd', input: '这是一个测试句子，我们用它来看语音合成有多快。'.repeat(10) },
      (id) => recoverAudioRequest('speech-2.6-hd', id), /^音频生成失败：生成超过 1 秒仍未完成，已停止并退还点数$/],
    ['video', '/api/ai/videos/generations', { model: 'seedance-2.0', prompt: '河流', duration: 5, resolution: '720p' },
      (_id, taskId) => resumeVideoTask('', '', 'seedance-2.0', taskId), /^视频生成失败：生成超过 1 秒仍未完成，已停止并退还点数（任务 ID：task_\w+）$/],
  ];
  it.each(cases)('%s', async (_kind, path, body, recover, expected) => {
    const account = await service.register();
    storage.set(fixedKeys.cloudToken, account.token);
    storage.set(fixedKeys.cloudAccountId, String(account.user.id));
    await service.variants({ token: account.token }, { renderLimitMs: 1, syncWaitMs: 50 });
    const id = `mivo-media-${crypto.randomUUID()}`;
    const sent = await service.request('POST', path, { token: account.token, headers: { 'X-Mivo-Request-Id': id }, body });
    const taskId = String(sent.body.task_id ?? sent.body.id ?? '');
    await expect(recover(id, taskId)).rejects.toThrow(expected);
  });
});

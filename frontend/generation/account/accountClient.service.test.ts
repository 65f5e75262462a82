// The account client against the test account service (scripts/run-tests.sh runs
// one on localhost:8787 for this suite; the harness starts one otherwise).
// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountRequest, fetchCurrentUser, fetchStarBalance, fetchStarTransactions, login, register } from './accountClient';
import { imageRequestTimeoutMs, withCapacityRetry } from '../requests/requestBase';
import { requestTimeoutSignal } from '../transport/transport';
import { fixedKeys } from '../../shell/storageKeys';
// @ts-expect-error the shared test harness is plain JavaScript
import { accountService } from '../../e2e/support/accountService.mjs';

interface Service {
  origin: string;
  register(): Promise<{ token: string; user: { id: string }; account: string; password: string }>;
  fault(subject: { token: string }, fault: Record<string, unknown>): Promise<unknown>;
  clear(subject: { token: string }): Promise<unknown>;
  counters(requestId: string): Promise<{ submissions: number; repeats: number }>;
}

// A page's storage for the node environment.
class MemoryStorage {
  private map = new Map<string, string>();
  get length() {
    return this.map.size;
  }
  key(i: number) {
    return [...this.map.keys()][i] ?? null;
  }
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}

let service: Service;
const storage = new MemoryStorage();
const events: string[] = [];

beforeAll(async () => {
  service = (await accountService()) as Service;
  vi.stubEnv('DEV', false);
  vi.stubEnv('VITE_MIVO_ACCOUNT_ORIGIN', service.origin);
  vi.stubGlobal('localStorage', storage);
  vi.stubGlobal('window', {
    dispatchEvent: (e: Event) => {
      events.push(e.type);
      return true;
    },
  });
});

afterAll(() => {
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
});

beforeEach(() => {
  storage.clear();
  events.length = 0;
});

const imageRequest = (operationId: string) =>
  accountRequest(
    '/api/ai/images/generations',
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Mivo-Request-Id': operationId },
      body: JSON.stringify({ model: 'gpt-image-2', prompt: 'a red square', size: '256x256', n: 1 }),
      signal: requestTimeoutSignal(imageRequestTimeoutMs),
    },
    '云端图像生成',
  );

describe('against the account service', () => {
  it('register, sign in, read the user, the balance and the transactions', async () => {
    const account = `v${Date.now().toString(36)}${Math.random().toString(36).slice(2, 7)}@test.mivo`;
    const registered = await register(account, 'vitest-pass-1');
    expect(registered.user.id).toBeTruthy();
    storage.clear();
    const signedIn = await login(account, 'vitest-pass-1');
    expect(storage.getItem(fixedKeys.cloudToken)).toBe(signedIn.token);
    expect(storage.getItem(fixedKeys.cloudAccountId)).toBe(String(signedIn.user.id));
    const me = await fetchCurrentUser();
    expect(me?.user.account).toBe(account);
    const balance = await fetchStarBalance();
    expect(balance).toBeGreaterThan(0);
    const items = await fetchStarTransactions(5);
    expect(items[0]).toMatchObject({ type: 'grant', balanceAfter: balance });
    await expect(login(account, 'wrong-pass-1')).rejects.toMatchObject({ status: 401, code: 'invalid_credentials' });
  });

  it('a billable request answered 401 is sent again after a valid probe, and counts one submission', async () => {
    const acct = await service.register();
    storage.setItem(fixedKeys.cloudToken, acct.token);
    storage.setItem(fixedKeys.cloudAccountId, String(acct.user.id));
    await service.fault({ token: acct.token }, { path: '/api/ai/images/generations', status: 401, code: 'unauthorized', times: 1 });
    const operationId = `mivo-media-${crypto.randomUUID()}`;
    const answer = (await imageRequest(operationId)) as { data?: unknown[] };
    expect(Array.isArray(answer.data)).toBe(true);
    expect((await service.counters(operationId)).submissions).toBe(1);
    expect(events).not.toContain('mivo:cloud-session-expired');
  });

  it('a capacity-busy answer is waited out with one request id and counts one submission', async () => {
    const acct = await service.register();
    storage.setItem(fixedKeys.cloudToken, acct.token);
    storage.setItem(fixedKeys.cloudAccountId, String(acct.user.id));
    await service.fault({ token: acct.token }, { path: '/api/ai/images/generations', status: 429, code: 'ai_capacity_busy', retryAfterMs: 250, times: 2 });
    const operationId = `mivo-media-${crypto.randomUUID()}`;
    let attempts = 0;
    await withCapacityRetry(() => {
      attempts += 1;
      return imageRequest(operationId);
    }, imageRequestTimeoutMs);
    expect(attempts).toBe(3);
    expect((await service.counters(operationId)).submissions).toBe(1);
  });
});

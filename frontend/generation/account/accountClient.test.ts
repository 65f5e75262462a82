// The account client against an in-process service: every request the page would
// send goes to `serve`, which answers like the account service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CloudApiError,
  accountRequest,
  accountRequestHeaders,
  applyResponseRefund,
  emitStarCharge,
  fetchCurrentUser,
  fetchStarTransactions,
  login,
  readCachedSession,
  storeSession,
  uploadCloudAsset,
} from './accountClient';
import { MediaTaskStillProcessingError, throwIfMaybeSubmitted } from '../requests/requestBase';
import { toNetworkError } from '../transport/transport';
import { fixedKeys, getAccountToken } from '../../shell/storageKeys';

type Handler = (request: Request) => Response | Promise<Response>;
let serve: Handler;
let requests: Request[];
let events: { type: string; detail?: unknown }[];
const watched = ['mivo:star-charge', 'mivo:star-refund', 'mivo:refresh-star-balance', 'mivo:save-current-project-now', 'mivo:cloud-session-expired'];
const record = (e: Event) => events.push({ type: e.type, detail: (e as CustomEvent).detail });

const statusTexts: Record<number, string> = { 200: 'OK', 400: 'Bad Request', 409: 'Conflict', 500: 'Internal Server Error' };
const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(JSON.stringify(body), { status, statusText: statusTexts[status] ?? '', headers: { 'Content-Type': 'application/json', ...headers } });
const pathOf = (r: Request) => {
  const u = new URL(r.url);
  return u.pathname + u.search;
};

beforeEach(() => {
  localStorage.clear();
  requests = [];
  events = [];
  serve = () => json(404, { error: { code: 'not_found', message: 'no such path' } });
  vi.stubEnv('DEV', false);
  vi.stubGlobal('fetch', (input: RequestInfo | URL, init?: RequestInit) => {
    const request = new Request(input, init);
    requests.push(request);
    if (init?.signal?.aborted) return Promise.reject(init.signal.reason);
    return new Promise<Response>((resolve, reject) => {
      init?.signal?.addEventListener('abort', () => reject(init.signal!.reason), { once: true });
      Promise.resolve(serve(request)).then(resolve, reject);
    });
  });
  for (const name of watched) window.addEventListener(name, record);
});

afterEach(() => {
  for (const name of watched) window.removeEventListener(name, record);
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.useRealTimers();
});

const signIn = (token = 'tok-1') => {
  localStorage.setItem(fixedKeys.cloudToken, token);
  localStorage.setItem(fixedKeys.cloudAccountId, 'u1');
};

describe('401 recovery', () => {
  const imagePath = '/api/ai/images/generations';
  const post = () => accountRequest(imagePath, { method: 'POST', body: '{}' }, '云端图像生成');

  it('without a token the probe answers invalid without a request and no event is sent', async () => {
    serve = () => json(401, { error: { code: 'unauthorized' } });
    const error = (await post().catch((e) => e)) as CloudApiError;
    expect(error).toBeInstanceOf(CloudApiError);
    expect([error.status, error.code, error.message]).toEqual([401, 'unauthorized', '登录已失效，请重新登录后继续。此次任务未提交到模型，也不会扣点。']);
    expect(requests.map(pathOf)).toEqual([imagePath]);
    expect(events).toEqual([]);
  });

  it('a valid probe sends the request once more; a second 401 is request_unauthorized', async () => {
    signIn();
    serve = (r) => (pathOf(r) === '/api/auth/me' ? json(200, { user: { id: 'u1', account: 'a@b.cn' } }) : json(401, {}));
    const error = (await post().catch((e) => e)) as CloudApiError;
    expect([error.status, error.code]).toEqual([401, 'request_unauthorized']);
    expect(error.message).toBe('云端图像生成暂时未获授权，请重试。账号登录仍然有效，此次任务未提交，也不会扣点。');
    expect(requests.map(pathOf)).toEqual([imagePath, '/api/auth/me', imagePath]);
    expect(requests[1].cache).toBe('no-store');
    expect(events.map((e) => e.type)).toEqual([]);
  });

  it('an invalid probe saves the project first, then announces the expiry; the token stays', async () => {
    signIn();
    serve = () => json(401, {});
    const error = (await post().catch((e) => e)) as CloudApiError;
    expect(error.status).toBe(401);
    expect(events.map((e) => e.type)).toEqual(['mivo:save-current-project-now', 'mivo:cloud-session-expired']);
    expect(getAccountToken()).toBe('tok-1');
  });

  it('a probe that meets a network failure fails with 503 and keeps the session', async () => {
    signIn();
    serve = (r) => (pathOf(r) === '/api/auth/me' ? Promise.reject(new TypeError('Failed to fetch')) : json(401, {}));
    const error = (await post().catch((e) => e)) as CloudApiError;
    expect([error.status, error.code, error.payload]).toEqual([503, 'session_validation_unavailable', undefined]);
    expect(error.message).toBe('云端图像生成暂时无法确认登录状态，请检查网络后重试。账号不会被退出，此次任务未提交，也不会扣点。');
    expect(getAccountToken()).toBe('tok-1');
    expect(events).toEqual([]);
  });

  it('a 401 of an auth path never probes', async () => {
    signIn();
    serve = () => json(401, { error: { code: 'unauthorized' } });
    await expect(fetchCurrentUser()).rejects.toMatchObject({ status: 401 });
    expect(requests.map(pathOf)).toEqual(['/api/auth/me']);
  });

  it('a development build adopts a development session first; the production build never asks for one', async () => {
    serve = (r) => (pathOf(r) === '/api/auth/dev-session' ? json(200, { token: 'dev-tok', user: { id: 'dev' } }) : r.headers.get('authorization') === 'Bearer dev-tok' ? json(200, { ok: 1 }) : json(401, {}));
    vi.stubEnv('DEV', true);
    await expect(accountRequest('/api/ai/models')).resolves.toEqual({ ok: 1 });
    expect(requests.map(pathOf)).toEqual(['/api/ai/models', '/api/auth/dev-session', '/api/ai/models']);
    localStorage.clear();
    requests = [];
    vi.stubEnv('DEV', false);
    await expect(accountRequest('/api/ai/models')).rejects.toMatchObject({ status: 401 });
    expect(requests.map(pathOf)).toEqual(['/api/ai/models']);
  });
});

describe('points', () => {
  it('402 on a billable path refreshes the balance before failing; elsewhere it does not', async () => {
    serve = () => json(402, { error: { code: 'insufficient_star_balance', message: 'short' }, pointsBalance: 12 });
    const order: string[] = [];
    const onRefresh = () => order.push('refresh');
    window.addEventListener('mivo:refresh-star-balance', onRefresh);
    const error = (await accountRequest('/api/ai/images/generations', { method: 'POST' }, '云端图像生成').catch((e) => {
      order.push('rejected');
      return e;
    })) as CloudApiError;
    window.removeEventListener('mivo:refresh-star-balance', onRefresh);
    expect(order).toEqual(['refresh', 'rejected']);
    expect(error.message).toBe('云端图像生成失败：星辰点不足，请联系管理员补充点数，到账后刷新重试。 当前剩余 12 点。');
    expect(error.code).toBe('insufficient_star_balance');
    events = [];
    await accountRequest('/api/ai/quote', { method: 'POST' }, '读取生成报价').catch(() => undefined);
    expect(events).toEqual([]);
  });

  it('every billable success refreshes the balance, polls included; a refund is reported from any answer', async () => {
    serve = (r) => json(200, pathOf(r) === '/api/ai/quote' ? { mivoRefund: { points: 2.6, balanceAfter: '40' } } : { status: 'running' });
    await accountRequest('/api/ai/videos/task-1');
    await accountRequest('/api/ai/suno/fetch/t2');
    expect(events.map((e) => e.type)).toEqual(['mivo:refresh-star-balance', 'mivo:refresh-star-balance']);
    events = [];
    await accountRequest('/api/ai/quote', { method: 'POST' });
    expect(events).toEqual([{ type: 'mivo:star-refund', detail: { points: 3, balanceAfter: 40 } }]);
  });

  it('a failed task refunded in its failure answer reports the refund before the error reaches the caller', async () => {
    signIn();
    serve = () => json(500, { error: { code: 'generation_failed', message: '生成失败' }, mivoRefund: { points: 4, balanceAfter: 96 } });
    const error = (await accountRequest('/api/ai/audio/speech', { method: 'POST', body: '{}' }, '云端语音生成').catch((e) => e)) as CloudApiError;
    expect(error).toBeInstanceOf(CloudApiError);
    expect(error.code).toBe('generation_failed');
    expect(events).toEqual([{ type: 'mivo:star-refund', detail: { points: 4, balanceAfter: 96 } }]);
  });

  it.each([
    [{ mivoRefund: { points: 0 } }, []],
    [{ mivoRefund: [1] }, []],
    [[{ mivoRefund: { points: 4 } }], []],
    [{ mivoRefund: { points: '2' } }, [{ points: 2 }]],
  ])('applyResponseRefund(%j)', (body, details) => {
    applyResponseRefund(body);
    expect(events.map((e) => e.detail)).toEqual(details);
  });

  it('emitStarCharge reads numeric text and drops what is not a number', () => {
    emitStarCharge({ requestId: 'r1', points: '5', balanceAfter: 95 });
    emitStarCharge({ points: 'abc' });
    emitStarCharge({ points: -2 });
    expect(events).toEqual([{ type: 'mivo:star-charge', detail: { requestId: 'r1', points: 5, balanceAfter: 95 } }]);
  });

  it.each([
    [0, 1],
    [500, 200],
    [12.9, 12],
    [undefined, 100],
  ])('transactions with limit %s ask for %s', async (limit, asked) => {
    serve = () => json(200, { items: [{ id: 't' }] });
    await expect(fetchStarTransactions(limit as number)).resolves.toEqual([{ id: 't' }]);
    expect(pathOf(requests[0])).toBe(`/api/stars/transactions?limit=${asked}`);
  });
});

describe('request ids', () => {
  const uuidId = /^mivo-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;
  const id = (h: Record<string, string>) => h['X-Mivo-Request-Id'];

  it.each([
    ['POST', '/api/ai/images/generations', {}, true],
    ['post', '/api/ai/videos/generations', {}, true],
    ['GET', '/api/ai/videos/task-1', {}, false],
    ['POST', '/api/ai/voice-clone/upload?model=m', {}, false],
    ['POST', '/api/ai/quote', {}, false],
  ])('%s %s gets a fresh id: %s', (method, path, headers, expected) => {
    const h = accountRequestHeaders(path, { method, headers });
    expect(uuidId.test(id(h) ?? '')).toBe(expected);
  });

  it('a caller header in any case suppresses the generated one', () => {
    const h = accountRequestHeaders('/api/ai/images/generations', { method: 'POST', headers: { 'x-mivo-request-id': 'mivo-media-1' } });
    expect(h).toEqual({ 'x-mivo-request-id': 'mivo-media-1' });
  });

  it("the caller's id goes unchanged on every attempt; the client's own is fresh per attempt", async () => {
    signIn();
    let calls = 0;
    serve = (r) => (pathOf(r) === '/api/auth/me' ? json(200, { user: { id: 'u1' } }) : ++calls % 2 ? json(401, {}) : json(200, {}));
    await accountRequest('/api/ai/images/generations', { method: 'POST', headers: { 'X-Mivo-Request-Id': 'mivo-media-7' } });
    await accountRequest('/api/ai/images/generations', { method: 'POST' });
    const ids = requests.filter((r) => pathOf(r) !== '/api/auth/me').map((r) => r.headers.get('x-mivo-request-id'));
    expect(ids.slice(0, 2)).toEqual(['mivo-media-7', 'mivo-media-7']);
    expect(ids[2]).toMatch(uuidId);
    expect(ids[3]).toMatch(uuidId);
    expect(ids[2]).not.toBe(ids[3]);
  });
});

describe('error bodies', () => {
  it.each([
    [json(500, { error: { code: 'boom' } }), '读取模型线路失败：500 服务内部出错，请稍后重试。', 'boom'],
    [json(409, { error: 'account_exists', message: '账号已存在' }), '读取模型线路失败：409 请求冲突。账号已存在', 'account_exists'],
    [json(400, { errorCode: 'bad', message: '参数无效' }), '读取模型线路失败：400 请求无效。参数无效', 'bad'],
    [json(418, {}), '读取模型线路失败：418 请求未被接受。', 'cloud_api_error'],
    // A proxy's page goes to the log, never into the sentence.
    [new Response(`<html>\n  <body>${'x'.repeat(400)}</body></html>`, { status: 502, statusText: 'Bad Gateway' }), '读取模型线路失败：502 服务暂时无法连接上游，请稍后重试。', 'cloud_api_error'],
  ])('%#', async (response, message, code) => {
    serve = () => response;
    const error = (await accountRequest('/api/ai/model-routes/m', {}, '读取模型线路').catch((e) => e)) as CloudApiError;
    expect([error.message, error.code]).toEqual([message, code]);
  });

  it('retryAfterMs comes from the body, else from the header', async () => {
    serve = () => json(429, { error: { code: 'ai_capacity_busy' } }, { 'x-mivo-retry-after-ms': '700' });
    await expect(accountRequest('/api/ai/quote')).rejects.toMatchObject({ status: 429, code: 'ai_capacity_busy', retryAfterMs: 700 });
    serve = () => json(429, { error: { code: 'ai_capacity_busy' }, retryAfterMs: 90 }, { 'x-mivo-retry-after-ms': '700' });
    await expect(accountRequest('/api/ai/quote')).rejects.toMatchObject({ retryAfterMs: 90 });
  });
});

describe('session', () => {
  it('two callers of fetchCurrentUser share one request and both get its answer', async () => {
    signIn();
    serve = () => json(200, { user: { id: 'u2', account: '13800000000' }, starBalance: 7 });
    const [a, b] = await Promise.all([fetchCurrentUser(), fetchCurrentUser()]);
    expect(a).toBe(b);
    expect(requests).toHaveLength(1);
    expect(readCachedSession()).toEqual({ ok: true, user: { id: 'u2', account: '13800000000' }, starBalance: 7 });
    expect(localStorage.getItem(fixedKeys.cachedAccountSession)).not.toContain('tok-1');
  });

  it('a cached session reads as null without a token or without an account', () => {
    storeSession({ token: 't', user: { id: 'u1' }, starBalance: 3 });
    expect(readCachedSession()).toBeNull();
    storeSession({ user: { id: 'u1', account: 'a@b.cn' } });
    expect(readCachedSession()?.starBalance).toBe(0);
    localStorage.removeItem(fixedKeys.cloudToken);
    expect(readCachedSession()).toBeNull();
  });

  it('a hung sign-in ends after 60 s with a sentence naming the operation', async () => {
    vi.useFakeTimers();
    serve = () => new Promise<Response>(() => undefined);
    const pending = login('a@b.cn', 'secret1').catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(pending).resolves.toBe('登录超时，请检查网络或稍后重试。');
  });

  it('uploadCloudAsset sends the bytes with the project and the encoded file name', async () => {
    signIn();
    serve = () => json(200, { url: 'http://x/f1' });
    await expect(uploadCloudAsset('p1', new Blob(['abc'], { type: 'image/png' }), '图 1.png')).resolves.toEqual({ url: 'http://x/f1' });
    const r = requests[0];
    expect([r.method, pathOf(r), r.headers.get('x-mivo-project-id'), r.headers.get('x-mivo-file-name'), r.headers.get('authorization')]).toEqual([
      'POST', '/api/beta/assets', 'p1', encodeURIComponent('图 1.png'), 'Bearer tok-1',
    ]);
    expect(r.headers.get('content-type')).toBe('image/png');
  });
});

describe('an answer whose body breaks off', () => {
  it('rejects with the engine error, and an official submit with an operation id ends maybe-submitted', async () => {
    serve = () =>
      new Response(
        new ReadableStream({
          start(c) {
            c.enqueue(new TextEncoder().encode('{"data":'));
            c.error(new TypeError('Failed to fetch'));
          },
        }),
        { status: 200, headers: { 'Content-Type': 'application/json' } },
      );
    const error = await accountRequest('/api/ai/images/generations', { method: 'POST', headers: { 'X-Mivo-Request-Id': 'mivo-media-9' } }).catch((e) => e);
    expect(error).toBeInstanceOf(TypeError);
    let thrown: unknown;
    try {
      throwIfMaybeSubmitted(error, 'mivo-media-9', '图像生成');
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(MediaTaskStillProcessingError);
    expect((thrown as Error).message).toBe('图像生成请求可能已到达服务器，已保存操作 ID：mivo-media-9。客户端将恢复原请求，不会重新提交或重复扣点。');
    expect(toNetworkError(error, '云端图像生成').message).toBe('云端图像生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。');
    expect(requests).toHaveLength(1);
  });
});

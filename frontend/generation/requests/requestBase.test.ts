import { afterEach, describe, expect, it, vi } from 'vitest';
import { CloudApiError } from '../account/accountClient';
import {
  lookupStepAfter,
  MediaTaskStillProcessingError,
  errorSummary,
  isAuthErrorText,
  isNetworkFailure,
  isPointsError,
  isTransientVideoPollError,
  readPointsBalance,
  readPointsConsumed,
  throwIfMaybeSubmitted,
  withCapacityRetry,
} from './requestBase';
import { joinApiPath, relayHttpError, requestTimeoutSignal, toFiniteNumber, toNetworkError } from '../transport/transport';

afterEach(() => vi.useRealTimers());

const busy = (retryAfterMs?: number) => new CloudApiError({ status: 429, code: 'ai_capacity_busy', message: 'busy', retryAfterMs });
const named = (name: string, message = name) => Object.assign(new Error(message), { name });

describe('withCapacityRetry', () => {
  it.each([
    [undefined, 1500],
    [0, 1500],
    [100, 250],
    [60_000, 5000],
  ])('retryAfterMs %s waits %s ms', async (retryAfterMs, wait) => {
    vi.useFakeTimers();
    const op = vi.fn().mockRejectedValueOnce(busy(retryAfterMs)).mockResolvedValue('ok');
    const result = withCapacityRetry(op, 300_000);
    await vi.advanceTimersByTimeAsync(wait - 1);
    expect(op).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    await expect(result).resolves.toBe('ok');
    expect(op).toHaveBeenCalledTimes(2);
  });

  it('a busy answer after the window fails the call; one just before it gets one more attempt', async () => {
    vi.useFakeTimers();
    let n = 0;
    // Each attempt takes 4 s, the window is 10 s: the second fails at 9.5 s (one more
    // attempt), the third at 15 s (the end).
    const op = vi.fn(async () => {
      n += 1;
      await new Promise((r) => setTimeout(r, 4000));
      throw busy(1500);
    });
    const result = withCapacityRetry(op, 10_000).catch((e) => e);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(await result).toMatchObject({ code: 'ai_capacity_busy' });
    expect(n).toBe(3);
  });

  it('any other failure ends at once', async () => {
    const other = new CloudApiError({ status: 429, code: 'rate_limited', message: 'x' });
    const op = vi.fn().mockRejectedValue(other);
    await expect(withCapacityRetry(op, 300_000)).rejects.toBe(other);
    expect(op).toHaveBeenCalledTimes(1);
  });
});

describe('transport failures', () => {
  const timeout = named('TimeoutError');
  const abort = named('AbortError');
  const chromium = new TypeError('Failed to fetch');
  const webkit = new TypeError('Load failed');
  const firefox = new TypeError('NetworkError when attempting to fetch resource.');
  const reset = new Error('read ECONNRESET: connection reset by peer');
  const server = new CloudApiError({ status: 503, message: '云端请求失败：503 Service Unavailable.' });
  it.each([
    ['time-out', timeout, '云端文字生成超时，请检查网络或稍后重试。', true],
    ['abort', abort, '云端文字生成已取消。', true],
    ['Chromium', chromium, '云端文字生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。', true],
    ['WebKit', webkit, '云端文字生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。', true],
    ['Firefox', firefox, '云端文字生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。', true],
    ['connection reset', reset, reset.message, true],
    ['a server answer', server, server.message, false],
    ['not an error', 'oops', '云端文字生成失败，请检查网络和模型设置。', false],
  ])('%s', (_name, error, message, network) => {
    expect(toNetworkError(error, '云端文字生成').message).toBe(message);
    expect(isNetworkFailure(error)).toBe(network);
  });

  it('an error object passes unchanged', () => {
    expect(toNetworkError(server, 'x')).toBe(server);
  });

  it('the time-out signal fires on the timer with a reason that reads as a time-out', async () => {
    vi.useFakeTimers();
    const signal = requestTimeoutSignal(1000);
    await vi.advanceTimersByTimeAsync(999);
    expect(signal.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(signal.aborted).toBe(true);
    expect(toNetworkError(signal.reason, '获取模型列表').message).toBe('获取模型列表超时，请检查网络或稍后重试。');
  });

  it.each([
    ['an empty operation id', new TypeError('Failed to fetch'), '', false],
    ['a server answer', server, 'mivo-media-1', false],
    ['a lost answer', new TypeError('Failed to fetch'), 'mivo-media-1', true],
  ])('throwIfMaybeSubmitted with %s', (_name, error, id, throws) => {
    let thrown: unknown;
    try {
      throwIfMaybeSubmitted(error, id, '视频生成');
    } catch (e) {
      thrown = e;
    }
    expect(thrown instanceof MediaTaskStillProcessingError).toBe(throws);
    if (throws) expect((thrown as MediaTaskStillProcessingError).taskId).toBeUndefined();
  });

  it.each([
    ['查询视频任务失败：503 Service Unavailable。服务暂时不可用', true],
    ['查询视频任务失败：404 Not Found。接口地址不存在', false],
    ['查询云端视频任务失败：429 Too Many Requests.', true],
    ['查询云端视频任务失败：408 Request Timeout.', true],
    ['查询云端视频任务失败：5000 x', false],
    ['提交视频生成任务失败：503 x', false],
  ])('isTransientVideoPollError(%s) = %s', (message, transient) => {
    expect(isTransientVideoPollError(new Error(message))).toBe(transient);
  });
});

describe('relay texts', () => {
  it.each([
    ['https://r.test/v1/', 'v1/chat/completions', 'https://r.test/v1/chat/completions'],
    ['https://r.test/v1', '/v1/models', 'https://r.test/v1/models'],
    ['https://r.test/V1', '/v1/models', 'https://r.test/V1/v1/models'],
    ['https://r.test/zizi/v8', '/v8/images', 'https://r.test/zizi/v8/images'],
    [' https://r.test/api/v3 ', '/api/v3/contents/generations/tasks', 'https://r.test/api/v3/contents/generations/tasks'],
    ['', '/v1/models', '/v1/models'],
    [undefined, 'x', '/x'],
  ])('joinApiPath(%j, %j)', (base, path, full) => {
    expect(joinApiPath(base, path)).toBe(full);
  });

  const hint404 = '接口地址不存在，请检查 Base URL 是否正确，尤其不要重复填写 /v1。';
  it.each([
    [JSON.stringify({ error: { message: 'model not found' } }), 404, `获取模型列表失败：404 Not Found。${hint404} 接口返回：model not found`],
    [JSON.stringify({ message: 'top' }), 404, `获取模型列表失败：404 Not Found。${hint404} 接口返回：top`],
    [JSON.stringify({ error: { code: 'x' } }), 404, `获取模型列表失败：404 Not Found。${hint404}`],
    ['plain text body', 418, '获取模型列表失败：418 Teapot。请求失败，请检查 API 地址、密钥、模型名和网络连接。 接口返回：plain text body'],
  ])('relayHttpError(%s)', async (body, status, message) => {
    const response = new Response(body, { status, statusText: status === 404 ? 'Not Found' : 'Teapot' });
    expect((await relayHttpError(response, '获取模型列表')).message).toBe(message);
  });
});

describe('points readers and classifiers', () => {
  it.each([
    [2.5, 3],
    [-3, 0],
    ['', 0],
    ['12.5', 13],
    ['abc', undefined],
    [undefined, undefined],
    [null, undefined],
  ])('pointsConsumed %j reads %j', (value, points) => {
    expect(readPointsConsumed({ pointsConsumed: value })).toBe(points);
    expect(readPointsBalance({ pointsBalance: value })).toBe(points);
  });

  it('reads nothing from an absent record and takes only numbers and strings', () => {
    expect(readPointsConsumed(undefined)).toBeUndefined();
    expect(toFiniteNumber(true)).toBeUndefined();
    expect(toFiniteNumber(Infinity)).toBeUndefined();
  });

  it.each([
    ['HTTP 402 Payment Required', false, true],
    ['insufficient_points', false, true],
    ['当前剩余 12 点。', false, true],
    ['401 Unauthorized', true, false],
    ['API Key 验证未通过', true, false],
    ['403 Forbidden', false, false],
  ])('%s: auth %s, points %s', (text, auth, points) => {
    expect(isAuthErrorText(new Error(text))).toBe(auth);
    expect(isPointsError(text)).toBe(points);
  });

  it('errorSummary collapses white space and cuts to 180 characters', () => {
    expect(errorSummary(new Error(`a \n\t b${'c'.repeat(300)}`))).toBe(`a b${'c'.repeat(177)}`);
  });
});

describe('lookupStepAfter: what a lookup by operation id does after a query that told nothing', () => {
  const unknown = new CloudApiError({ status: 404, code: 'operation_not_found', message: '恢复云端媒体请求失败：404 Not Found.' });
  const otherMiss = new CloudApiError({ status: 404, code: 'task_not_found', message: 'x' });
  const lost = new TypeError('Load failed');
  const busy = new CloudApiError({ status: 503, code: 'ai_proxy_unreachable', message: 'x' });
  const signedOut = new CloudApiError({ status: 401, code: 'unauthorized', message: 'x' });
  const refused = new CloudApiError({ status: 403, code: 'forbidden', message: 'x' });
  const now = 1_000_000;
  it.each([
    ['unknown within the grace: asked again with the backoff', unknown, 1, now + 60_000, { next: 'again', waitMs: 2_000 }],
    ['unknown, third in a row', unknown, 3, now + 60_000, { next: 'again', waitMs: 8_000 }],
    ['unknown near the grace\'s end: the next query lands on it', unknown, 4, now + 3_000, { next: 'again', waitMs: 3_000 }],
    ['unknown at the grace\'s end', unknown, 5, now, { next: 'not-received' }],
    ['unknown without a grace', unknown, 1, undefined, { next: 'not-received' }],
    ['another 404 is the service\'s word', otherMiss, 1, now + 60_000, { next: 'fail' }],
    ['a lost query, grace or not', lost, 2, undefined, { next: 'again', waitMs: 4_000 }],
    ['a busy service', busy, 9, now, { next: 'again', waitMs: 16_000 }],
    ['signed out: the task is kept', signedOut, 1, now + 60_000, { next: 'session' }],
    ['a refusal', refused, 1, now + 60_000, { next: 'fail' }],
  ] as const)('%s', (_, error, failures, graceUntil, step) => {
    expect(lookupStepAfter(error, failures, now, graceUntil)).toEqual(step);
  });
});

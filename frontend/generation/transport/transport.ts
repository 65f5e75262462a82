// What every request of the account and generation services stands on: the time-out
// signal, the transport-failure sentences, the relay transport and its error texts, and
// the small readers of numbers and error lines.
import { isDesktop } from '../../shell/ipc';
import { preloadChunk } from '../../shell/preloadChunk';
import { scaledMs } from '../../shell/timeScale';

export const defaultRequestTimeoutMs = scaledMs(120_000);
/** Sign-in, registration, password calls and the session checks: a hung
 * connection must not leave the sign-in card busy forever. */
export const authRequestTimeoutMs = 60_000;

// ---- signals ------------------------------------------------------------------------

export const timeoutErrorName = 'TimeoutError';
export const abortErrorName = 'AbortError';

export function namedError(message: string, name: string): Error {
  try {
    return new DOMException(message, name);
  } catch {
    const error = new Error(message);
    error.name = name;
    return error;
  }
}

/** An abort signal that fires `ms` after its creation. Built on a timer (not
 * AbortSignal.timeout) so fake timers drive it; its reason is a TimeoutError,
 * which tells a time-out from a user's abort. */
export function requestTimeoutSignal(ms: number = defaultRequestTimeoutMs): AbortSignal {
  const controller = new AbortController();
  setTimeout(() => controller.abort(namedError('The request timed out.', timeoutErrorName)), ms);
  return controller.signal;
}

/** Fetch rejects with the signal's reason in current engines; where one rejects
 * with a bare AbortError instead, this puts the reason (a time-out) back. */
export function abortReasonOr(error: unknown, signal: AbortSignal | null | undefined): unknown {
  if (signal?.aborted && signal.reason !== undefined && isAbortLike(error) && !isTimeoutLike(error)) return signal.reason;
  return error;
}

// ---- transport failures ---------------------------------------------------------

export function errorName(error: unknown): string {
  return error && typeof error === 'object' && typeof (error as { name?: unknown }).name === 'string'
    ? (error as { name: string }).name
    : '';
}

export function errorMessage(error: unknown): string {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}

export function isTimeoutLike(error: unknown): boolean {
  return errorName(error) === timeoutErrorName;
}

export function isAbortLike(error: unknown): boolean {
  return errorName(error) === abortErrorName;
}

const transportPattern = /failed to fetch|networkerror|load failed/i;

/** The fetch's own "could not carry the request" (Chromium, Firefox, WebKit wording). */
export function isTransportFailure(error: unknown): boolean {
  return errorName(error) === 'TypeError' && transportPattern.test(errorMessage(error));
}

export function toNetworkError(error: unknown, label: string): Error {
  if (isTimeoutLike(error)) return new Error(`${label}超时，请检查网络或稍后重试。`, { cause: error });
  if (isAbortLike(error)) return new Error(`${label}已取消。`, { cause: error });
  if (isTransportFailure(error)) {
    return new Error(`${label}失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。`, { cause: error });
  }
  if (error instanceof Error) return error;
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string' && errorName(error)) {
    return error as Error;
  }
  return new Error(`${label}失败，请检查网络和模型设置。`, { cause: error });
}

// ---- relay transport ----------------------------------------------------------------

export interface RelayRequest {
  method?: string;
  headers?: HeadersInit;
  body?: BodyInit | null;
  signal?: AbortSignal | null;
}

type BridgeFetch = (url: string, init?: RelayRequest) => Promise<Response>;
let bridgeFetch: Promise<BridgeFetch> | null = null;

function loadBridgeFetch(): Promise<BridgeFetch> {
  bridgeFetch ??= preloadChunk(() => import('../../shell/httpBridge')).then((m) => m.httpBridgeFetch);
  return bridgeFetch;
}

/** A relay call: through the shell's HTTP client bridge inside the desktop app
 * (outside the webview's cross-origin rules), the page's fetch elsewhere. Adds no
 * header of its own. */
export async function relayFetch(url: string, request: RelayRequest = {}): Promise<Response> {
  if (isDesktop()) {
    const viaBridge = await loadBridgeFetch();
    return viaBridge(url, request);
  }
  try {
    return await fetch(url, request as RequestInit);
  } catch (error) {
    throw abortReasonOr(error, request.signal);
  }
}

export function joinApiPath(base: string | null | undefined, path: string): string {
  const b = (base ?? '').trim().replace(/\/+$/, '');
  let p = path.startsWith('/') ? path : `/${path}`;
  if ((b.endsWith('/v1') && p.startsWith('/v1/')) || (b.endsWith('/v8') && p.startsWith('/v8/'))) p = p.slice(3);
  else if (b.endsWith('/api/v3') && p.startsWith('/api/v3/')) p = p.slice(7);
  return b + p;
}

export const relayStatusHints: Readonly<Record<number, string>> = {
  400: '请求格式错误，通常是模型名、参数或消息格式不符合接口要求。',
  401: 'API Key 验证未通过，请检查密钥是否正确或是否已过期。',
  403: '权限不足，可能是账号余额不足、令牌余额不足，或当前密钥无权使用该模型。',
  404: '接口地址不存在，请检查 Base URL 是否正确，尤其不要重复填写 /v1。',
  413: '请求内容太大，请减少输入文本、引用内容或附件体积。',
  429: '请求过于频繁，已触发速率限制，请稍后再试。',
  500: '服务端内部错误，通常不是本机问题，请稍后重试。',
  503: '服务暂时不可用，可能是平台维护或服务器过载，请稍后重试。',
};
export const relayDefaultStatusHint = '请求失败，请检查 API 地址、密钥、模型名和网络连接。';

export function relayStatusHint(status: number): string {
  return relayStatusHints[status] ?? relayDefaultStatusHint;
}

function readJsonMessage(parsed: unknown): string {
  if (!parsed || typeof parsed !== 'object') return '';
  const record = parsed as { error?: unknown; message?: unknown };
  const nested = record.error && typeof record.error === 'object' ? (record.error as { message?: unknown }).message : undefined;
  if (typeof nested === 'string' && nested) return nested;
  if (typeof record.message === 'string') return record.message;
  return '';
}

/** The error for a relay answer that was not OK; the caller throws it. */

/** The error for a relay answer that was not OK; the caller throws it. */
export async function relayHttpError(response: Response, label: string): Promise<Error> {
  let detail: string;
  try {
    const text = await response.text();
    try {
      detail = readJsonMessage(JSON.parse(text));
    } catch {
      detail = text;
    }
  } catch {
    detail = '';
  }
  const head = `${label}失败：${response.status} ${response.statusText}。${relayStatusHint(response.status)}`;
  return Object.assign(new Error(detail ? `${head} 接口返回：${detail}` : head), { status: response.status });
}

// ---- numbers and error lines ----------------------------------------------------------

export function toFiniteNumber(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

export const errorSummaryLength = 180;

/** One line, at most 180 characters: what a toast or a merged failure shows. */
export function summarizeText(text: string): string {
  return text.replace(/\s+/g, ' ').slice(0, errorSummaryLength);
}

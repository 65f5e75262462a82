// What every generation request stands on: time-outs and poll windows, the
// time-out signal, the capacity-busy retry, transport-failure sentences, the
// maybe-submitted rule, relay transport and error texts, points readers and the
// error-text classifiers used by failover merging.
import { isDesktop } from '../../shell/ipc';
import { preloadChunk } from '../../shell/preloadChunk';
import { scaledMs } from '../../shell/timeScale';
import type { CloudApiError } from '../account/accountClient';

// ---- time-outs, intervals and windows (ms) ----------------------------------

export const defaultRequestTimeoutMs = scaledMs(120_000);
export const imageRequestTimeoutMs = scaledMs(300_000);
export const imageTaskRecoveryWindowMs = scaledMs(300_000);
export const relayImageSubmitTimeoutMs = 30_000;
export const mediaPollRequestTimeoutMs = 20_000;
export const mediaPollIntervalMs = 2_000;
export const videoSubmitTimeoutMs = scaledMs(30_000);
export const videoPollRequestTimeoutMs = 20_000;
export const videoPollIntervalMs = 5_000;
export const videoWaitWindowMs = 900_000;
export const musicSubmitTimeoutMs = scaledMs(30_000);
export const musicPollRequestTimeoutMs = 20_000;
export const musicPollIntervalMs = 8_000;
export const musicWaitWindowMs = 900_000;
/** Sign-in, registration, password calls and the session checks: a hung
 * connection must not leave the sign-in card busy forever. */
export const authRequestTimeoutMs = 60_000;

export const capacityRetryDefaultMs = 1_500;
export const capacityRetryMinMs = 250;
export const capacityRetryMaxMs = 5_000;

export function imageRequestTimeout(size?: unknown, quality?: unknown): number {
  void size;
  void quality;
  return imageRequestTimeoutMs;
}

// ---- signals and pauses -------------------------------------------------------

const timeoutErrorName = 'TimeoutError';
const abortErrorName = 'AbortError';

function namedError(message: string, name: string): Error {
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

/** The pause every polling loop shares; an abort ends it early with the signal's reason. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(signal.reason ?? namedError('Aborted', abortErrorName));
      return;
    }
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal?.reason ?? namedError('Aborted', abortErrorName));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, Math.max(0, ms));
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

/** Fetch rejects with the signal's reason in current engines; where one rejects
 * with a bare AbortError instead, this puts the reason (a time-out) back. */
export function abortReasonOr(error: unknown, signal: AbortSignal | null | undefined): unknown {
  if (signal?.aborted && signal.reason !== undefined && isAbortLike(error) && !isTimeoutLike(error)) return signal.reason;
  return error;
}

// ---- capacity-busy retry ---------------------------------------------------------

export function isCapacityBusy(error: unknown): boolean {
  const e = error as Partial<CloudApiError> | null;
  return !!e && typeof e === 'object' && e.name === 'CloudApiError' && e.status === 429 && e.code === 'ai_capacity_busy';
}

export function clampRetryWait(ms: unknown): number {
  const n = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : capacityRetryDefaultMs;
  return Math.min(capacityRetryMaxMs, Math.max(capacityRetryMinMs, n));
}

export function waitRetryAfter(ms: number): Promise<void> {
  return sleep(Math.min(capacityRetryMaxMs, Math.max(capacityRetryMinMs, ms)));
}

/** Repeats `operation` while the service answers capacity-busy, until `windowMs`
 * has passed since the start; there is no count of attempts. */
export async function withCapacityRetry<T>(operation: () => Promise<T>, windowMs: number): Promise<T> {
  const started = Date.now();
  for (;;) {
    try {
      return await operation();
    } catch (error) {
      if (!isCapacityBusy(error) || Date.now() - started >= windowMs) throw error;
      await sleep(clampRetryWait((error as CloudApiError).retryAfterMs));
    }
  }
}

/** The account service would not answer for the session's sake (sign-in expired or
 * not confirmable). For a query of a task already submitted this says nothing about
 * the task, which keeps running and stays charged. */
export function isSessionRefusal(error: unknown): boolean {
  const e = error as Partial<CloudApiError> | null;
  return !!e && typeof e === 'object' && e.name === 'CloudApiError' && (e.status === 401 || e.code === 'session_validation_unavailable');
}

export function isOfficialEndpoint(apiBase: string | null | undefined): boolean {
  return !apiBase || apiBase.trim() === '';
}

// ---- transport failures ---------------------------------------------------------

function errorName(error: unknown): string {
  return error && typeof error === 'object' && typeof (error as { name?: unknown }).name === 'string'
    ? (error as { name: string }).name
    : '';
}

function errorMessage(error: unknown): string {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return '';
}

function isTimeoutLike(error: unknown): boolean {
  return errorName(error) === timeoutErrorName;
}

function isAbortLike(error: unknown): boolean {
  return errorName(error) === abortErrorName;
}

const transportPattern = /failed to fetch|networkerror|load failed/i;

/** The fetch's own "could not carry the request" (Chromium, Firefox, WebKit wording). */
function isTransportFailure(error: unknown): boolean {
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

const lostConnectionPattern = /network request failed|socket hang up|connection (?:closed|reset)/i;

/** A transport failure after which the request may or may not have reached the server. */
export function isNetworkFailure(error: unknown): boolean {
  if (isTimeoutLike(error) || isAbortLike(error) || isTransportFailure(error)) return true;
  return lostConnectionPattern.test(errorMessage(error));
}

export class MediaTaskStillProcessingError extends Error {
  readonly taskId?: string;
  /** Maybe submitted: how long the request itself may still be on its way (its own time-out). */
  readonly graceMs?: number;
  constructor(message: string, taskId?: string, graceMs?: number) {
    super(message);
    this.name = 'MediaTaskStillProcessingError';
    if (taskId) this.taskId = taskId;
    if (graceMs !== undefined) this.graceMs = graceMs;
  }
}

/** An official request carrying `operationId` that may have reached the server
 * is never sent again: it ends still-processing, to be looked up by its id. Its own
 * time-out `graceMs` is how long the service's "unknown operation" is asked again. */
export function throwIfMaybeSubmitted(error: unknown, operationId: string | null | undefined, label: string, graceMs?: number): void {
  if (!operationId || !operationId.trim() || !isNetworkFailure(error)) return;
  throw new MediaTaskStillProcessingError(
    `${label}请求可能已到达服务器，已保存操作 ID：${operationId}。客户端将恢复原请求，不会重新提交或重复扣点。`,
    undefined,
    graceMs,
  );
}

/** The service does not know the request and will refuse it if it arrives after all:
 * it never ran and nothing was charged. */
export class RequestNotReceivedError extends Error {
  constructor(label: string) {
    super(`${label}请求没有送达服务，本次没有扣点，可以重新生成。`);
    this.name = 'RequestNotReceivedError';
  }
}

/** The service's "no operation under this id" answer to a lookup. */
export function isUnknownOperation(error: unknown): boolean {
  const e = error as Partial<CloudApiError> | null;
  return !!e && typeof e === 'object' && e.name === 'CloudApiError' && e.status === 404 && e.code === 'operation_not_found';
}

/** The service's record of a request that arrived after its id was answered unknown. */
export const abandonedRequestCode = 'request_abandoned';

/** How a lookup by operation id goes on after a query that told nothing of the task:
 * "again" after `waitMs`, "session" (refused for the sign-in's sake: the task is kept),
 * "not-received" (the service does not know it and the grace is over) or "fail". */
export type LookupStep = { next: 'again'; waitMs: number } | { next: 'session' } | { next: 'not-received' } | { next: 'fail' };

/** `failures` counts the failed queries in a row, this one included; an unknown operation is
 * asked again like a lost query until `graceUntil`, and the last query lands on it. */
export function lookupStepAfter(error: unknown, failures: number, now: number, graceUntil: number | undefined): LookupStep {
  if (isSessionRefusal(error)) return { next: 'session' };
  if (isTransientQueryFailure(error)) return { next: 'again', waitMs: transientBackoffMs(failures) };
  if (!isUnknownOperation(error)) return { next: 'fail' };
  if (graceUntil === undefined || now >= graceUntil) return { next: 'not-received' };
  return { next: 'again', waitMs: Math.min(transientBackoffMs(failures), graceUntil - now) };
}

/** A status that says the service is busy or briefly away, not that the task is gone. */
export const isTransientStatus = (status: number) => status === 408 || status === 425 || status === 429 || status >= 500;

/** A task query that failed without the service's word on the task: the network, a
 * time-out, an answer that broke off, or a busy or failing service (429, 5xx). The
 * task keeps running and stays charged, so its caller asks again later. */
export function isTransientQueryFailure(error: unknown): boolean {
  if (isNetworkFailure(error) || errorName(error) === 'SyntaxError') return true;
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' && isTransientStatus(status);
}

const backoffStartMs = 2_000;
const backoffMaxMs = 16_000;

/** The pause before the next query after `failures` transient failures in a row: 2 s, doubling, at most 16 s. */
export const transientBackoffMs = (failures: number) => Math.min(backoffMaxMs, backoffStartMs * 2 ** Math.max(0, failures - 1));

const transientPollStatus = /(?:查询云端视频任务|查询视频任务)[\s\S]*?失败：(\d{3})(?!\d)/;

export function isTransientVideoPollError(error: unknown): boolean {
  if (isTimeoutLike(error) || isAbortLike(error) || isTransportFailure(error)) return true;
  const match = transientPollStatus.exec(errorMessage(error));
  if (!match) return false;
  return isTransientStatus(Number(match[1]));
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

/** Headers of an official JSON request; the operation id lets the service know a repeat. */
export function officialJsonHeaders(operationId?: string | null): Record<string, string> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (operationId) headers['X-Mivo-Request-Id'] = operationId;
  return headers;
}

/** Headers of a relay request: the key, JSON unless `json` is false, and the idempotency key when there is one. */
export function relayRequestHeaders(apiKey: string, idempotencyKey?: string | null, json = true): Record<string, string> {
  const headers: Record<string, string> = { Authorization: `Bearer ${apiKey}` };
  if (json) headers['Content-Type'] = 'application/json';
  if (idempotencyKey) headers['Idempotency-Key'] = idempotencyKey;
  return headers;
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

// ---- answers: audio keys, points readers, error classifiers --------------------------

export const audioUrlKeys = [
  'audio_url',
  'audioUrl',
  'source_audio_url',
  'sourceAudioUrl',
  'stream_audio_url',
  'streamAudioUrl',
  'cld2AudioUrl',
  'mp3_url',
  'url',
  'video_url',
] as const;

export function toFiniteNumber(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

function readPoints(record: unknown, member: 'pointsConsumed' | 'pointsBalance'): number | undefined {
  if (!record || typeof record !== 'object') return undefined;
  const n = toFiniteNumber((record as Record<string, unknown>)[member]);
  if (n === undefined) return undefined;
  return Math.max(0, Math.floor(n + 0.5));
}

export const readPointsConsumed = (record: unknown) => readPoints(record, 'pointsConsumed');
export const readPointsBalance = (record: unknown) => readPoints(record, 'pointsBalance');

export const errorSummaryLength = 180;

/** One line, at most 180 characters: what a toast or a merged failure shows. */
export function summarizeText(text: string): string {
  return text.replace(/\s+/g, ' ').slice(0, errorSummaryLength);
}

export function errorSummary(error: unknown): string {
  const text = error instanceof Error ? error.message : errorMessage(error) || String(error);
  return summarizeText(text);
}

const authPattern = /401|unauthorized|api key|密钥|验证未通过|授权/i;
const pointsPattern = /402|insufficient_(?:stars|points)|payment required|星辰点不足|点数不足|余额不足|额度不足|当前剩余\s*\d+\s*点/i;

export const isAuthErrorText = (error: unknown): boolean => authPattern.test(errorSummary(error));
export const isPointsError = (error: unknown): boolean => pointsPattern.test(errorSummary(error));

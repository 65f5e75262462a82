// What every generation request stands on, above the transport: time-outs and poll
// windows, the pause of polling loops, the capacity-busy retry, the maybe-submitted
// rule, relay headers, points readers and the error-text classifiers used by failover
// merging.
import { scaledMs } from '../../shell/timeScale';
import type { CloudApiError } from '../account/accountClient';
import {
  abortErrorName, errorMessage, errorName, isAbortLike, isTimeoutLike, isTransportFailure, namedError, summarizeText, toFiniteNumber,
} from '../transport/transport';

// ---- time-outs, intervals and windows (ms) ----------------------------------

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

export const capacityRetryDefaultMs = 1_500;
export const capacityRetryMinMs = 250;
export const capacityRetryMaxMs = 5_000;

export function imageRequestTimeout(size?: unknown, quality?: unknown): number {
  void size;
  void quality;
  return imageRequestTimeoutMs;
}

// ---- pauses -------------------------------------------------------------------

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

// ---- the checks before a request ------------------------------------------------

/** A request needs a model before anything is sent. */
export function requireModel(label: string, model: string | null | undefined): void {
  if (!model?.trim()) throw new Error(`${label}失败：未选择有效模型。`);
}

/** The error of a request sent without a prompt. */
export const emptyPromptError = (label: string) => new Error(`${label}失败：提示词不能为空。`);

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

// ---- lost connections and the maybe-submitted rule ----------------------------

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

// ---- request headers ----------------------------------------------------------------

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

function readPoints(record: unknown, member: 'pointsConsumed' | 'pointsBalance'): number | undefined {
  if (!record || typeof record !== 'object') return undefined;
  const n = toFiniteNumber((record as Record<string, unknown>)[member]);
  if (n === undefined) return undefined;
  return Math.max(0, Math.floor(n + 0.5));
}

export const readPointsConsumed = (record: unknown) => readPoints(record, 'pointsConsumed');
export const readPointsBalance = (record: unknown) => readPoints(record, 'pointsBalance');

export function errorSummary(error: unknown): string {
  const text = error instanceof Error ? error.message : errorMessage(error) || String(error);
  return summarizeText(text);
}

const authPattern = /401|unauthorized|api key|密钥|验证未通过|授权/i;
const pointsPattern = /402|insufficient_(?:stars|points)|payment required|星辰点不足|点数不足|余额不足|额度不足|当前剩余\s*\d+\s*点/i;

export const isAuthErrorText = (error: unknown): boolean => authPattern.test(errorSummary(error));
export const isPointsError = (error: unknown): boolean => pointsPattern.test(errorSummary(error));

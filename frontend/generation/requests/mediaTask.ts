// The record of one started image, video or audio generation, kept on its node so
// that it is resumed (never submitted twice) after a restart. Every transition is
// pure: it returns a new record and carries over the fields it does not name.
import type { RouteDescriptor } from '../models/relaySettings';
import { imageRequestTimeoutMs, videoSubmitTimeoutMs } from './requestBase';
import { defaultRequestTimeoutMs } from '../transport/transport';

export type MediaTaskKind = 'image' | 'video' | 'audio';
export type MediaTaskPhase = 'pending' | 'processing' | 'success' | 'failed' | 'attention';

export interface MediaTask {
  kind: MediaTaskKind;
  phase: MediaTaskPhase;
  operationId: string;
  requestModel: string;
  relayProtocol?: string;
  routeMode?: 'official' | 'custom';
  provider?: string;
  endpointHost?: string;
  providerRequestModel?: string;
  fallbackAllowed?: boolean;
  pointsCharged?: number;
  createdAt: number;
  updatedAt: number;
  taskId?: string;
  error?: string;
  lastPolledAt?: number;
  providerProgressPercent?: number;
  resultUrl?: string;
  providerModel?: string;
  actualRouteId?: string;
  billingRequestId?: string;
  billingReported?: boolean;
  creditReservationId?: string;
  /** What the node held before a run put its placeholder in, given back whenever the task ends without a result. */
  contentBefore?: string;
  /** The submit's answer was lost: until then the service's "unknown operation" is asked again,
   * for the request may still be on its way. */
  unconfirmedUntil?: number;
}

export interface MediaTaskResult {
  resultUrl?: string;
  providerModel?: string;
  actualRouteId?: string;
  billingRequestId?: string;
}

export const mediaOperationIdPrefix = 'mivo-media-';

/** The automatic polling window per kind, from the task's creation. */
export const mediaTaskExpiry: Readonly<Record<MediaTaskKind, number>> = Object.freeze({
  image: 600_000,
  audio: 1_200_000,
  video: 2_700_000,
});

export class MediaTaskRouteMismatchError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'MediaTaskRouteMismatchError';
  }
}

export function newMediaOperationId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return `${mediaOperationIdPrefix}${uuid.call(globalThis.crypto)}`;
  return `${mediaOperationIdPrefix}${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 12)}`;
}

export function createMediaTask(kind: MediaTaskKind, requestModel: string, relayProtocol?: string, route?: RouteDescriptor): MediaTask {
  const now = Date.now();
  const task: MediaTask = { kind, phase: 'pending', operationId: newMediaOperationId(), requestModel, createdAt: now, updatedAt: now };
  if (relayProtocol !== undefined) task.relayProtocol = relayProtocol;
  if (route) {
    task.routeMode = route.routeMode;
    task.provider = route.provider;
    task.endpointHost = route.endpointHost;
    task.providerRequestModel = route.providerRequestModel;
    task.fallbackAllowed = route.fallbackAllowed;
    if (route.pointsCharged !== undefined) task.pointsCharged = route.pointsCharged;
  }
  return task;
}

const sideLabel = (provider: string | undefined, host: string | undefined) => provider || host || '';

/** Refuses to resume a relay task on another route than the one it was submitted to.
 * Official tasks (empty host) and tasks without a route are never locked. */
export function assertSameRoute(task: MediaTask, route: RouteDescriptor): void {
  if (!task.routeMode || !task.endpointHost || !task.providerRequestModel) return;
  const same =
    task.routeMode === route.routeMode &&
    (task.provider ?? '') === (route.provider ?? '') &&
    task.endpointHost.toLowerCase() === String(route.endpointHost ?? '').toLowerCase() &&
    task.relayProtocol === (route.routeMode === 'custom' ? route.relayProtocol : undefined) &&
    task.providerRequestModel === route.providerRequestModel &&
    task.fallbackAllowed === route.fallbackAllowed;
  if (same) return;
  throw new MediaTaskRouteMismatchError(
    `原任务锁定为 ${sideLabel(task.provider, task.endpointHost)} / ${task.providerRequestModel}，` +
      `当前配置是 ${sideLabel(route.provider, route.endpointHost)} / ${route.providerRequestModel}。` +
      '为避免查询其他中转，本次已停止恢复；任务不会重新提交，也不会重复扣点。',
  );
}

function withoutError(task: MediaTask, changes: Partial<MediaTask>): MediaTask {
  const next: MediaTask = { ...task, ...changes };
  delete next.error;
  return next;
}

export function markTaskSubmitted(task: MediaTask, taskId: string): MediaTask {
  return withoutError(task, { phase: 'processing', taskId, updatedAt: Date.now() });
}

export function markTaskPolled(task: MediaTask): MediaTask {
  const now = Date.now();
  return withoutError(task, { phase: 'processing', updatedAt: now, lastPolledAt: now });
}

/** Clamped to 0..99; a value that is not numeric returns the very same record. */
export function withTaskProgress(task: MediaTask, progress: unknown): MediaTask {
  const percent = Math.min(99, Math.max(0, Number(progress)));
  if (Number.isNaN(percent)) return task;
  const now = Date.now();
  return {
    ...task,
    providerProgressPercent: percent,
    updatedAt: now,
    lastPolledAt: now,
    phase: task.taskId ? 'processing' : task.phase,
  };
}

/** Writes all four result fields, absent ones included. */
export function markTaskSucceeded(task: MediaTask, result: MediaTaskResult): MediaTask {
  return withoutError(task, {
    phase: 'success',
    providerProgressPercent: 100,
    resultUrl: result.resultUrl,
    providerModel: result.providerModel,
    actualRouteId: result.actualRouteId,
    billingRequestId: result.billingRequestId,
    updatedAt: Date.now(),
  });
}

/** A run that ended still processing: submitted when a task id is known; a submit whose answer
 * was lost keeps until when its request may still arrive (its own time-out again). */
export function markTaskStillProcessing(task: MediaTask, still: { taskId?: string; graceMs?: number }): MediaTask {
  if (!task.taskId && still.taskId) return markTaskSubmitted(task, still.taskId);
  const next = markTaskPolled(task);
  if (!task.taskId && still.graceMs !== undefined) next.unconfirmedUntil = Date.now() + still.graceMs;
  return next;
}

/** The longest submit time-out of a kind: a task stored mid-submit (the program ended) may be
 * unknown to the service for up to twice that from its creation. */
const submitTimeoutOf: Readonly<Record<MediaTaskKind, number>> = Object.freeze({
  image: imageRequestTimeoutMs,
  audio: defaultRequestTimeoutMs,
  video: videoSubmitTimeoutMs,
});

/** Until when an "unknown operation" answer for the task is asked again. */
export function unknownGraceUntil(task: MediaTask): number {
  return task.unconfirmedUntil ?? task.createdAt + 2 * submitTimeoutOf[task.kind];
}

export function markTaskFailed(task: MediaTask, error: string): MediaTask {
  return { ...task, phase: 'failed', error, updatedAt: Date.now() };
}

export function markTaskAttention(task: MediaTask, notice: string): MediaTask {
  return { ...task, phase: 'attention', error: notice, updatedAt: Date.now() };
}

export function markTaskResumed(task: MediaTask): MediaTask {
  return withoutError(task, { phase: task.taskId ? 'processing' : 'pending', updatedAt: Date.now() });
}

export function withTaskError(task: MediaTask, error: string): MediaTask {
  return { ...task, error, updatedAt: Date.now() };
}

export function markBillingReported(task: MediaTask): MediaTask {
  return { ...task, billingReported: true, updatedAt: Date.now() };
}

export function isTaskInFlight(task: MediaTask | null | undefined): task is MediaTask {
  return !!task && !!task.operationId && (task.phase === 'pending' || task.phase === 'processing');
}

/** Equal counts as expired; the window runs from creation, resuming does not restart it. */
export function isTaskExpired(task: MediaTask, now: number = Date.now()): boolean {
  return now - task.createdAt >= mediaTaskExpiry[task.kind];
}

export interface MediaTaskProgressInput {
  hasUpstreamTask: boolean;
  isCommittingResult: boolean;
  providerProgressPercent?: unknown;
}

export interface MediaTaskProgressView {
  percent: number | null;
  stage: 'committing' | 'processing' | 'submitting';
  isDeterminate: boolean;
}

/** What the node's progress ring shows. */
export function mediaTaskProgress(input: MediaTaskProgressInput): MediaTaskProgressView {
  if (input.isCommittingResult) return { percent: 100, stage: 'committing', isDeterminate: true };
  const stage = input.hasUpstreamTask ? 'processing' : 'submitting';
  const raw = input.providerProgressPercent;
  const value = raw === undefined || raw === null || raw === '' ? NaN : Number(raw);
  if (Number.isFinite(value) && value >= 0) return { percent: Math.min(value, 99), stage, isDeterminate: true };
  return { percent: null, stage, isDeterminate: false };
}

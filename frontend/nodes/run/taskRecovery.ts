// Continuing a node's interrupted task: look it up or poll it on the route it was
// submitted to, write the result like a run (one charge per task), or wait for the
// user in "attention". A stored task is never submitted again.
import { emitStarCharge } from '../../generation/account/accountClient';
import { costToPoints } from '../../generation/models/imageModels';
import { resumeImageTask, type ImageResult } from '../../generation/requests/images';
import {
  assertSameRoute,
  createMediaTask,
  isTaskExpired,
  markBillingReported,
  markTaskAttention,
  markTaskFailed,
  markTaskPolled,
  markTaskSubmitted,
  markTaskSucceeded,
  MediaTaskRouteMismatchError,
  unknownGraceUntil,
  withTaskError,
  withTaskProgress,
  type MediaTask,
  type MediaTaskKind,
} from '../../generation/requests/mediaTask';
import { defaultModelEndpoint, requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { isSunoModel, pollMusicTask, type AudioResult } from '../../generation/requests/music';
import { recoverAudioRequest, recoverImageRequest } from '../../generation/requests/recovery';
import { describeRoute, resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import {
  isSessionRefusal,
  isTransientQueryFailure,
  isUnknownOperation,
  lookupStepAfter,
  MediaTaskStillProcessingError,
  readPointsBalance,
  readPointsConsumed,
  RequestNotReceivedError,
  sleep,
} from '../../generation/requests/requestBase';
import { findVideoTaskByOperation, resumeVideoTask, type VideoResult } from '../../generation/requests/video';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import type { NodeRecordLike } from '../api/fields';
import { buildAudioTrackList, playableTracks } from '../media/audioTracks';
import { isGeneratingPlaceholder } from './mediaRuns';
import { officialRouteErrorText, type NodeWrites } from './runNode';
import { kindRunOf } from './runSteps';

export const recoveryTexts = Object.freeze({
  attention: {
    image: '图片任务等待时间较长，已暂停自动查询。任务 ID 已保留，不会重新提交或重复扣点。',
    video: '视频任务仍在服务端处理中，已暂停自动查询。任务不会重新提交或重复扣点。',
    audio: '音频任务仍在服务端处理中，已暂停自动查询。任务不会重新提交或重复扣点。',
  } as Record<MediaTaskKind, string>,
  relayImageWithoutId: '自有中转没有返回可恢复的图像任务 ID，本次不会自动重新提交。',
  relayAudioWithoutId: '自有中转没有返回可恢复的音频任务 ID，本次不会自动重新提交。',
  relayVideoWithoutId: '自有中转没有返回可恢复的视频任务 ID，本次不会自动重新提交。',
  videoNotFound: '没有找到已提交的视频任务，本次没有再次提交或扣点，可以重新生成。',
});

export const rearmDelayMs = 10_000;
const videoLookupAttempts = 6;
const videoLookupWaitMs = 5_000;

export interface RecoveryRequests {
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: typeof resolveRelay;
  findVideoTaskByOperation: typeof findVideoTaskByOperation;
  resumeVideoTask: typeof resumeVideoTask;
  recoverImageRequest: typeof recoverImageRequest;
  resumeImageTask: typeof resumeImageTask;
  recoverAudioRequest: typeof recoverAudioRequest;
  pollMusicTask: typeof pollMusicTask;
  emitStarCharge: typeof emitStarCharge;
  sleep: (ms: number) => Promise<void>;
}

const defaultRequests: RecoveryRequests = {
  getGlobalApiKey,
  resolveRelay,
  findVideoTaskByOperation,
  resumeVideoTask,
  recoverImageRequest,
  resumeImageTask,
  recoverAudioRequest,
  pollMusicTask,
  emitStarCharge,
  sleep: (ms) => sleep(ms),
};

/** What the watchers read of the node and workspace and write with. */
export interface RecoveryHost extends NodeWrites {
  node: () => NodeRecordLike;
  models: readonly ModelConfig[];
  /** The model the node has chosen, if known. */
  chosenModel?: ModelConfig | null;
  globalApiEndpoint?: string;
  requests?: Partial<RecoveryRequests>;
}

/** One start of a watcher: it writes nothing once cancelled. */
interface WatcherStart {
  cancelled: () => boolean;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;
const requestsOf = (host: RecoveryHost): RecoveryRequests => ({ ...defaultRequests, ...host.requests });
export const taskOf = (node: NodeRecordLike): MediaTask | null => (node.mediaTask && typeof node.mediaTask === 'object' ? (node.mediaTask as MediaTask) : null);

/** The model a task was submitted with, else a bare one of that id. */
function modelForTask(host: RecoveryHost, task: MediaTask, acceptNodeModel = false): ModelConfig {
  const node = host.node();
  const found =
    host.models.find((m) => m.id === task.requestModel || requestModelIdOf(m) === task.requestModel) ??
    (acceptNodeModel ? host.models.find((m) => m.id === str(node.generationModelId)) : undefined);
  return found ?? bareModel(task.requestModel, task.kind === 'image' ? 'image' : task.kind === 'video' ? 'video' : 'music');
}

const bareModel = (id: string, category: ModelConfig['category']): ModelConfig => ({ id, name: id, provider: '', category, apiEndpoint: defaultModelEndpoint, apiKey: '', connectionStatus: 'idle' });

async function routeOf(requests: RecoveryRequests, host: RecoveryHost, model: ModelConfig): Promise<RelayResolution> {
  const key = await requests.getGlobalApiKey();
  return requests.resolveRelay(model, host.globalApiEndpoint ?? '', key);
}

const isOfficial = (route: RelayResolution) => !route.usesCustomRelay && !route.apiBase.trim();

type Outcome = { kind: 'image'; result: ImageResult } | { kind: 'video'; result: VideoResult } | { kind: 'audio'; result: AudioResult };

/** The result written as a successful run writes it, with at most one charge per task. */
function writeSuccess(host: RecoveryHost, requests: RecoveryRequests, task: MediaTask, route: RelayResolution, model: ModelConfig, outcome: Outcome) {
  const node = host.node();
  const { result } = outcome;
  const urls = outcome.kind === 'image' ? outcome.result.urls.filter(Boolean) : [outcome.result.url];
  const estimate = typeof node.generationEstimatedPoints === 'number' ? node.generationEstimatedPoints : undefined;
  const points = route.usesCustomRelay ? 0 : readPointsConsumed(result.billing) ?? costToPoints(result.actualCost) ?? (outcome.kind === 'video' ? undefined : estimate);
  const balance = route.usesCustomRelay ? undefined : readPointsBalance(result.billing);
  const actual = result.actualModel || result.requestedModel;
  let done = markTaskSucceeded(task, { resultUrl: urls[0], providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId });
  if (isOfficial(route) && !task.billingReported && points !== undefined) {
    requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
    done = markBillingReported(done);
  }
  const prompt = str(node.promptText);
  const entry = {
    promptText: trimmedOrNone(prompt),
    modelId: str(node.generationModelId) || result.requestedModel,
    requestModelId: result.requestedModel,
    actualModelId: actual,
    modelName: host.chosenModel?.name ?? model.name,
  };
  const baseName = str(node.name);
  const extra: Record<string, unknown> = {};
  let count = 1;
  host.setContent(urls[0]);
  if (outcome.kind === 'audio') {
    const action = str(node.audioTransformAction);
    const tracks = buildAudioTrackList(outcome.result, action ? { action, ...(action === 'stems' ? { stemType: 'lead_vocal' } : {}) } : undefined);
    Object.assign(extra, tracks);
    count = tracks.audioTracks.length;
    tracks.audioTracks.forEach((t, i) => {
      const name = count > 1 ? `${baseName || '音频'} · 第${i + 1}首` : baseName || '音频';
      host.addHistory?.({ type: 'audio', content: t.url, nodeName: name, ...entry });
      host.addAsset?.({ type: 'audio', data: t.url, name, prompt: entry.promptText });
    });
  } else {
    const fallback = outcome.kind === 'image' ? '图片节点' : '视频节点';
    count = urls.length;
    urls.forEach((url, i) => {
      const name = urls.length > 1 ? `${baseName || fallback} ${i + 1}` : baseName || fallback;
      host.addHistory?.({ type: outcome.kind, content: url, nodeName: name, ...entry });
      host.addAsset?.({ type: outcome.kind, data: url, name, prompt: entry.promptText });
    });
  }
  host.update({
    ...extra,
    generationStatus: 'success',
    generationError: undefined,
    generationRequestModelId: result.requestedModel,
    generationActualModelId: actual,
    generationCount: count,
    generationActualPoints: points,
    generationPointsBalance: balance,
    generationRequestId: done.operationId,
    mediaTask: done,
  });
  if (task.creditReservationId) host.credits?.settleCredits(task.creditReservationId, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
}

/** A run's placeholder left in the node (a reload mid-run) gives way to what it held before. */
function restoreContentBefore(host: RecoveryHost, task: MediaTask) {
  if (isGeneratingPlaceholder(host.node().content)) host.setContent(task.contentBefore ?? '');
}

function failTask(host: RecoveryHost, task: MediaTask, text: string, shown = text) {
  if (task.creditReservationId) host.credits?.refundCredits(task.creditReservationId, text);
  restoreContentBefore(host, task);
  host.update({ generationStatus: 'failed', generationError: shown, mediaTask: markTaskFailed(task, text) });
}

/** What a window's end asks of the view: take the task up again after 10 s. */
type WatcherEnd = 'done' | 'rearm';

/** The task is still running, or could not be asked about until signed in again:
 * attention once its window is used up, else it stays in flight as `held` and is
 * taken up again after 10 s. */
function holdInFlight(host: RecoveryHost, task: MediaTask, held: MediaTask): WatcherEnd {
  if (isTaskExpired(task)) {
    const text = recoveryTexts.attention[task.kind];
    host.update({ generationStatus: 'attention', generationError: text, mediaTask: markTaskAttention(task, text) });
    return 'done';
  }
  host.update({ generationStatus: held.phase, generationError: undefined, mediaTask: held });
  return 'rearm';
}

/**
 * The shared course of the three media watchers (video resume, image, audio) for a
 * task the view took up. Answers "rearm" when the window ended before the kind's expiry.
 */
export async function continueMediaTask(host: RecoveryHost, task: MediaTask, start: WatcherStart): Promise<WatcherEnd> {
  const requests = requestsOf(host);
  const model = modelForTask(host, task, task.kind === 'video');
  let current = task;
  const write = (patch: Record<string, unknown>) => {
    if (!start.cancelled()) host.update(patch);
  };
  let route: RelayResolution | null = null;
  if (!start.cancelled()) restoreContentBefore(host, task);
  try {
    route = await routeOf(requests, host, model);
    const onRelay = route.usesCustomRelay || task.routeMode === 'custom';
    if (task.kind !== 'image' || onRelay) assertSameRoute(task, describeRoute(route));
    if (start.cancelled()) return 'done';
    const onProgress = (percent: number) => {
      current = withTaskProgress(current, percent);
      write({ generationStatus: 'processing', mediaTask: current });
    };
    let outcome: Outcome;
    if (task.kind === 'video') {
      const directApi = route.usesCustomRelay ? { protocol: route.relayProtocol, model: route.requestModelId } : undefined;
      outcome = { kind: 'video', result: await requests.resumeVideoTask(route.apiBase, route.apiKey, task.requestModel, task.taskId!, { onProgress, ...(directApi ? { directApi } : {}) }) };
    } else if (task.kind === 'image') {
      if (onRelay) {
        if (!task.taskId) throw new Error(recoveryTexts.relayImageWithoutId);
        outcome = { kind: 'image', result: await requests.resumeImageTask(route.apiBase, route.apiKey, task.requestModel, task.taskId, undefined, onProgress) };
      } else {
        outcome = { kind: 'image', result: await requests.recoverImageRequest(task.requestModel, task.operationId, undefined, unknownGraceUntil(task)) };
      }
    } else if (onRelay) {
      if (!isSunoModel(task.requestModel) || !task.taskId) throw new Error(recoveryTexts.relayAudioWithoutId);
      outcome = { kind: 'audio', result: await requests.pollMusicTask(route.apiBase, route.apiKey, task.requestModel, task.taskId, onProgress) };
    } else {
      outcome = { kind: 'audio', result: await requests.recoverAudioRequest(task.requestModel, task.operationId, undefined, unknownGraceUntil(task)) };
    }
    if (start.cancelled()) return 'done';
    writeSuccess(host, requests, current, route, model, outcome);
    return 'done';
  } catch (error) {
    if (start.cancelled()) return 'done';
    if (error instanceof MediaTaskStillProcessingError) return holdInFlight(host, current, markTaskPolled(current));
    // No word from the service on the task (the network, a time-out, a busy service): it
    // keeps running and stays charged, so it is asked after again.
    if (isTransientQueryFailure(error) || isSessionRefusal(error)) return holdInFlight(host, current, markTaskPolled(current));
    const text = officialRouteErrorText(error);
    // A changed route keeps the task in flight: it continues once the route is back.
    if (error instanceof MediaTaskRouteMismatchError || !route) {
      host.update({ generationStatus: 'failed', generationError: text, mediaTask: withTaskError(current, text) });
      return 'done';
    }
    failTask(host, current, text);
    return 'done';
  }
}

/** The official video task that has no task id yet: found by its operation id, never submitted again.
 * Asked at least six times, 5 s apart, and while its submit may still arrive (an unknown
 * answer within the grace, or the service holding the request before its task exists);
 * a lookup refused for the session's sake says nothing of the task: it keeps its phase. */
export async function lookupVideoTask(host: RecoveryHost, task: MediaTask, start: WatcherStart): Promise<WatcherEnd> {
  const requests = requestsOf(host);
  if (!start.cancelled()) restoreContentBefore(host, task);
  const graceUntil = unknownGraceUntil(task);
  let lastError: unknown;
  let failures = 0;
  for (let attempt = 1; ; attempt += 1) {
    try {
      const found = await requests.findVideoTaskByOperation(task.operationId);
      if (start.cancelled()) return 'done';
      const next: MediaTask = { ...markTaskSubmitted(task, found.taskId), ...(found.billing?.requestId ? { billingRequestId: found.billing.requestId } : {}), ...(found.actualModel ? { providerModel: found.actualModel } : {}) };
      host.update({ generationStatus: 'processing', generationError: undefined, generationRequestId: next.operationId, mediaTask: next });
      return 'done';
    } catch (error) {
      if (start.cancelled()) return 'done';
      if (isSessionRefusal(error)) return holdInFlight(host, task, { ...markTaskPolled(task), phase: task.phase });
      // Arrived, not yet a task: it is the service's, so it is followed like a running one.
      if (error instanceof MediaTaskStillProcessingError) return holdInFlight(host, task, markTaskPolled(task));
      if (error instanceof RequestNotReceivedError) {
        failTask(host, task, error.message);
        return 'done';
      }
      lastError = error;
      failures += 1;
    }
    await requests.sleep(videoLookupWaitMs);
    if (start.cancelled()) return 'done';
    const withinGrace = isUnknownOperation(lastError) && lookupStepAfter(lastError, failures, Date.now(), graceUntil).next === 'again';
    if (attempt >= videoLookupAttempts && !withinGrace) break;
  }
  // Only the service's own answer says the task is not there; lost lookups leave it in flight.
  if (isTransientQueryFailure(lastError)) return holdInFlight(host, task, { ...markTaskPolled(task), phase: task.phase });
  const message = lastError instanceof Error ? lastError.message : lastError ? String(lastError) : 'video_task_not_found';
  failTask(host, task, message, recoveryTexts.videoNotFound);
  return 'done';
}

/** A relay video task without a task id cannot be asked about: it fails, nothing is sent again. */
export function failRelayVideoWithoutId(host: RecoveryHost, task: MediaTask) {
  failTask(host, task, recoveryTexts.relayVideoWithoutId);
}

// ---- Nodes saved by earlier versions ----

const legacyErrorId = /任务\s*ID\s*[:：]\s*([A-Za-z0-9][A-Za-z0-9._:-]{7,})/i;
const bareTaskId = /^[A-Za-z0-9][A-Za-z0-9._:-]{7,}$/;

/** The request model of a node: the stored ids first, then the chosen model. */
export function nodeRequestModel(node: NodeRecordLike, chosen: ModelConfig | null | undefined): string {
  return str(node.generationRequestModelId) || str(node.generationModelId) || (chosen ? requestModelIdOf(chosen) : '');
}

/** The task id an earlier version left in the error text or request id, else ''. */
export function legacyTaskCandidate(node: NodeRecordLike): string {
  const fromError = legacyErrorId.exec(str(node.generationError));
  if (fromError) return fromError[1];
  const status = node.generationStatus;
  const requestId = str(node.generationRequestId);
  if ((status === 'pending' || status === 'processing') && requestId && !requestId.startsWith('mivo-media-')) return requestId;
  return '';
}

export function adoptLegacyTask(host: RecoveryHost, candidate: string) {
  const node = host.node();
  const kind = node.type as MediaTaskKind;
  const task = markTaskSubmitted(createMediaTask(kind, nodeRequestModel(node, host.chosenModel)), candidate);
  host.update({ generationStatus: 'processing', generationError: undefined, generationRequestId: task.operationId, mediaTask: task });
}

export const isBareTaskId = (content: unknown) => bareTaskId.test(str(content).trim());

export async function recoverLegacySuno(host: RecoveryHost, taskId: string): Promise<void> {
  const requests = requestsOf(host);
  const node = host.node();
  const requestModel = nodeRequestModel(node, host.chosenModel);
  try {
    const model = host.models.find((m) => m.id === requestModel || requestModelIdOf(m) === requestModel) ?? bareModel(requestModel, 'music');
    const route = await routeOf(requests, host, model);
    const result = await requests.pollMusicTask(route.apiBase, route.apiKey, route.usesCustomRelay ? route.requestModelId : requestModel, taskId);
    host.setContent(result.url);
    host.update({ generationStatus: 'success', generationError: undefined, generationActualModelId: result.actualModel || requestModel });
  } catch (error) {
    console.warn('Unable to recover legacy Suno music task result:', error);
  }
}

/** The Suno task whose tracks the node should list, else ''. */
export function sunoTrackListTaskId(node: NodeRecordLike, chosen: ModelConfig | null | undefined, hasIncomingAudio: boolean): string {
  if (!kindRunOf(node.type)?.recovery.sunoTasks || !isSunoModel(nodeRequestModel(node, chosen))) return '';
  const task = taskOf(node);
  // The source song's id belongs to the upstream node of a transform, never to this one.
  const id = str(task?.taskId).trim() || (hasIncomingAudio ? '' : str(node.audioSourceTaskId).trim());
  if (!id || playableTracks(node.audioTracks).length > 1) return '';
  return id;
}

export async function completeSunoTracks(host: RecoveryHost, taskId: string, start: WatcherStart): Promise<void> {
  const requests = requestsOf(host);
  try {
    const model = host.chosenModel;
    if (!model) return;
    const route = await routeOf(requests, host, model);
    const result = await requests.pollMusicTask(route.apiBase, route.apiKey, route.usesCustomRelay ? route.requestModelId : requestModelIdOf(model), taskId);
    if (start.cancelled() || !result.tracks?.length) return;
    const action = str(host.node().audioTransformAction);
    host.update({ ...buildAudioTrackList(result, action ? { action, ...(action === 'stems' ? { stemType: 'lead_vocal' } : {}) } : undefined) });
  } catch {
    // the list stays as it is
  }
}

// Video generation: check, prepare references, submit once, then poll the task.
// A task is submitted at most once: later waits go through resumeVideoTask (by
// task id) or findVideoTaskByOperation (official, by operation id).
import { accountRequest } from '../account/accountClient';
import {
  findActualModel,
  findCostNumber,
  findFailureReason,
  findProgress,
  findReportedResolution,
  findSubmittedTaskId,
  findTaskStatus,
  findTaskVideoUrl,
  readBilling,
  type BillingInfo,
} from './answerReaders';
import {
  abandonedRequestCode,
  emptyPromptError,
  isOfficialEndpoint,
  isSessionRefusal,
  isTransientVideoPollError,
  MediaTaskStillProcessingError,
  officialJsonHeaders,
  relayRequestHeaders,
  RequestNotReceivedError,
  requireModel,
  sleep,
  throwIfMaybeSubmitted,
  videoPollIntervalMs,
  videoPollRequestTimeoutMs,
  videoSubmitTimeoutMs,
  videoWaitWindowMs,
  withCapacityRetry,
} from './requestBase';
import { joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal, toNetworkError } from '../transport/transport';
import { buildVideoRequestBody, type VideoRequestSettings } from './videoRequestBody';
import {
  checkRouteCapabilities,
  checkVideoReferenceLimits,
  inlineLocalReferences,
  inlineVideoReferences,
  uploadVideoReferences,
  type PreparedReference,
  type ReferenceMedia,
} from './videoReferences';

export interface DirectVideoApi {
  protocol?: string;
  model?: string;
}

export interface VideoGenerationOptions extends VideoRequestSettings {
  referenceMedia?: ReferenceMedia[];
  referenceImages?: string[];
  directApi?: DirectVideoApi;
  operationId?: string;
  onTaskSubmitted?: (taskId: string) => void;
  onProgress?: (percent: number) => void;
}

export interface VideoResumeOptions {
  directApi?: DirectVideoApi;
  onProgress?: (percent: number) => void;
  totalTimeoutMs?: number;
}

export interface VideoResult {
  url: string;
  taskId: string;
  status: string;
  requestedModel: string;
  actualModel?: string;
  reportedResolution?: string;
  actualCost?: number;
  billing?: BillingInfo;
}

export interface VideoTaskLookup {
  taskId: string;
  status: string;
  requestedModel?: string;
  actualModel?: string;
  billing?: BillingInfo;
}

const relayTestTimeoutMs = 15_000;
const connectionTestId = '__mivo_connection_test__';

interface VideoRelayPaths {
  submit: string;
  poll: (taskId: string) => string;
}

const relayPaths: Record<string, VideoRelayPaths> = {
  'openai-v1': { submit: '/v1/videos/generations', poll: (id) => `/v1/videos/${encodeURIComponent(id)}` },
  'zizi-v8': { submit: '/v8/videos/generations', poll: (id) => `/v8/videos/generations/${encodeURIComponent(id)}` },
  'wetoken-seedance-v3': {
    submit: '/api/v3/contents/generations/tasks',
    poll: (id) => `/api/v3/contents/generations/tasks/${encodeURIComponent(id)}`,
  },
};
const pathsOf = (protocol: string) => relayPaths[protocol] ?? relayPaths['openai-v1'];

const doneStates = new Set(['completed', 'done', 'succeeded', 'success']);
const failedStates = new Set(['failure', 'failed', 'error', 'expired', 'canceled', 'cancelled']);

interface Route {
  official: boolean;
  apiBase: string;
  apiKey: string;
  protocol: string;
  requestedModel: string;
}

function routeOf(apiBase: string, apiKey: string, model: string, directApi?: DirectVideoApi): Route {
  const official = isOfficialEndpoint(apiBase);
  const relayModel = directApi?.model?.trim() ?? '';
  return {
    official,
    apiBase,
    apiKey,
    protocol: directApi?.protocol || 'openai-v1',
    requestedModel: !official && relayModel ? relayModel : model,
  };
}

function referencesOf(options: VideoGenerationOptions): ReferenceMedia[] {
  if (options.referenceMedia && options.referenceMedia.length > 0) return options.referenceMedia;
  return (options.referenceImages ?? []).map((url, index) => ({ type: 'image', url, name: `reference-${index + 1}` }));
}

function resultOf(answer: unknown, route: Route, taskId: string, status: string, fallback?: unknown): VideoResult {
  const actualModel = findActualModel(answer);
  const reportedResolution = findReportedResolution(answer);
  const actualCost = findCostNumber(answer) ?? (fallback === undefined ? undefined : findCostNumber(fallback));
  const billing = readBilling(answer) ?? (fallback === undefined ? undefined : readBilling(fallback));
  return {
    url: findTaskVideoUrl(answer),
    taskId,
    status,
    requestedModel: route.requestedModel,
    ...(actualModel !== undefined ? { actualModel } : {}),
    ...(reportedResolution !== undefined ? { reportedResolution } : {}),
    ...(actualCost !== undefined ? { actualCost } : {}),
    ...(billing !== undefined ? { billing } : {}),
  };
}

async function submit(route: Route, body: unknown, operationId: string | undefined): Promise<unknown> {
  const json = JSON.stringify(body);
  if (route.official) {
    const headers = officialJsonHeaders(operationId);
    return withCapacityRetry(
      () =>
        accountRequest(
          '/api/ai/videos/generations',
          { method: 'POST', headers, body: json, signal: requestTimeoutSignal(videoSubmitTimeoutMs) },
          '提交视频生成任务',
        ),
      videoWaitWindowMs,
    );
  }
  const response = await relayFetch(joinApiPath(route.apiBase, pathsOf(route.protocol).submit), {
    method: 'POST',
    headers: relayRequestHeaders(route.apiKey, operationId),
    body: json,
    signal: requestTimeoutSignal(videoSubmitTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '提交视频生成任务');
  return response.json();
}

async function poll(route: Route, taskId: string): Promise<unknown> {
  if (route.official) {
    return accountRequest(
      `/api/ai/videos/${encodeURIComponent(taskId)}`,
      { method: 'GET', signal: requestTimeoutSignal(videoPollRequestTimeoutMs) },
      '查询云端视频任务',
    );
  }
  const response = await relayFetch(joinApiPath(route.apiBase, pathsOf(route.protocol).poll(taskId)), {
    method: 'GET',
    headers: { Authorization: `Bearer ${route.apiKey}` },
    signal: requestTimeoutSignal(videoPollRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '查询视频任务');
  return response.json();
}

type PollOutcome = { done: VideoResult } | { next: true };

/** One poll answer: progress, a finished result, a failure, or go on. */
function readPollAnswer(answer: unknown, route: Route, taskId: string, onProgress?: (p: number) => void, submitAnswer?: unknown): PollOutcome {
  const progress = findProgress(answer, 0);
  if (progress !== undefined) onProgress?.(progress);
  const status = findTaskStatus(answer);
  if (doneStates.has(status) && findTaskVideoUrl(answer)) return { done: resultOf(answer, route, taskId, status, submitAnswer) };
  if (failedStates.has(status)) {
    const reason = findFailureReason(answer);
    throw new Error(`视频生成失败${reason ? `：${reason}` : `：任务状态为 ${status}`}（任务 ID：${taskId}）`);
  }
  return { next: true };
}

export async function generateVideo(
  apiBase: string,
  apiKey: string,
  model: string,
  prompt: string,
  options: VideoGenerationOptions = {},
): Promise<VideoResult> {
  requireModel('视频生成', model);
  const references = referencesOf(options);
  const route = routeOf(apiBase, apiKey, model, options.directApi);
  const wetoken = !route.official && route.protocol === 'wetoken-seedance-v3';
  if (!prompt?.trim() && !(wetoken && references.length > 0)) throw emptyPromptError('视频生成');
  const { promptMaxChars } = checkVideoReferenceLimits(model, references);
  if (promptMaxChars > 0 && (prompt ?? '').length > promptMaxChars) throw new Error(`当前模型的提示词最多为 ${promptMaxChars} 个字符。`);
  if (route.official) await checkRouteCapabilities(model, references, options.generateAudio, options.moderationStrategy ?? 'default');

  let prepared: PreparedReference[];
  if (route.official) prepared = await uploadVideoReferences(model, references);
  else if (wetoken) prepared = await inlineVideoReferences(model, references);
  else prepared = await inlineLocalReferences(references);
  if (!route.official && route.protocol === 'zizi-v8' && prepared.length > 0) {
    throw new Error('当前 ZiZi /v8 文档没有公开多参素材字段，请先断开图片、视频或音频引用后使用文生视频。');
  }

  const body = buildVideoRequestBody({
    useCloudRoute: route.official,
    directProtocol: route.protocol,
    requestModel: route.requestedModel,
    prompt: prompt ?? '',
    aspectRatio: options.aspectRatio,
    size: options.size,
    resolution: options.resolution,
    duration: options.duration,
    generateAudio: options.generateAudio,
    moderationStrategy: options.moderationStrategy ?? 'default',
    preparedReferences: prepared,
  });

  try {
    const submitted = await submit(route, body, options.operationId);
    const taskId = findSubmittedTaskId(submitted);
    if (!taskId) throw new Error('视频生成失败：接口没有返回任务 ID。');
    options.onTaskSubmitted?.(taskId);
    if (findTaskVideoUrl(submitted)) return resultOf(submitted, route, taskId, findTaskStatus(submitted) || 'completed');

    const deadline = Date.now() + videoWaitWindowMs;
    let transientFailures = 0;
    const stillProcessing = () => {
      const interruptions = transientFailures > 0 ? `期间网络连接中断 ${transientFailures} 次，已持续查询原任务，未重复提交。` : '';
      return new MediaTaskStillProcessingError(`视频仍在后台生成，已保存任务 ID：${taskId}。关闭或重开项目后会继续查询。${interruptions}`, taskId);
    };
    while (Date.now() < deadline) {
      await sleep(videoPollIntervalMs);
      let answer: unknown;
      try {
        answer = await poll(route, taskId);
      } catch (error) {
        // The submitted task is kept, to be queried again once signed in.
        if (route.official && isSessionRefusal(error)) throw stillProcessing();
        if (!isTransientVideoPollError(error)) throw error;
        transientFailures += 1;
        continue;
      }
      const outcome = readPollAnswer(answer, route, taskId, options.onProgress, submitted);
      if ('done' in outcome) return outcome.done;
    }
    throw stillProcessing();
  } catch (error) {
    if (route.official) throwIfMaybeSubmitted(error, options.operationId, '视频生成', videoSubmitTimeoutMs);
    throw toNetworkError(error, '视频生成');
  }
}

export async function resumeVideoTask(
  apiBase: string,
  apiKey: string,
  model: string,
  taskId: string,
  options: VideoResumeOptions = {},
): Promise<VideoResult> {
  const id = taskId?.trim() ?? '';
  if (!id) throw new Error('恢复视频任务失败：缺少任务 ID。');
  const route = routeOf(apiBase, apiKey, model, options.directApi);
  const deadline = Date.now() + Math.max(options.totalTimeoutMs ?? videoWaitWindowMs, videoPollIntervalMs);
  let transientFailures = 0;
  const stillProcessing = () => {
    const interruptions = transientFailures > 0 ? `期间网络连接中断 ${transientFailures} 次，已继续查询原任务。` : '';
    return new MediaTaskStillProcessingError(`视频仍在后台生成，已保存任务 ID：${id}。${interruptions}`, id);
  };
  try {
    while (Date.now() < deadline) {
      let answer: unknown;
      try {
        answer = await poll(route, id);
      } catch (error) {
        if (route.official && isSessionRefusal(error)) throw stillProcessing();
        if (!isTransientVideoPollError(error)) throw error;
        transientFailures += 1;
        await sleep(videoPollIntervalMs);
        continue;
      }
      const outcome = readPollAnswer(answer, route, id, options.onProgress);
      if ('done' in outcome) return outcome.done;
      await sleep(videoPollIntervalMs);
    }
  } catch (error) {
    throw toNetworkError(error, '恢复视频任务');
  }
  throw stillProcessing();
}

export async function findVideoTaskByOperation(operationId: string): Promise<VideoTaskLookup> {
  const id = operationId?.trim() ?? '';
  if (!id) throw new Error('恢复视频任务失败：缺少操作 ID。');
  const answer = await accountRequest(
    `/api/ai/videos/requests/${encodeURIComponent(id)}`,
    { method: 'GET', signal: requestTimeoutSignal(videoPollRequestTimeoutMs) },
    '查找已提交的视频任务',
  );
  const taskId = findSubmittedTaskId(answer);
  if (!taskId) {
    // The service has the request but no task for it yet, or refused it without one.
    const record = (answer && typeof answer === 'object' ? answer : {}) as { status?: unknown; errorCode?: unknown; message?: unknown };
    const status = typeof record.status === 'string' ? record.status.trim().toLowerCase() : '';
    if (status === 'pending' || status === 'processing') throw new MediaTaskStillProcessingError('视频生成请求已到达服务，正在等待执行，不会重复提交或扣点。');
    if (status === 'failed') {
      if (record.errorCode === abandonedRequestCode) throw new RequestNotReceivedError('视频生成');
      if (typeof record.message === 'string' && record.message) throw new Error(`视频生成失败：${record.message}`);
    }
    throw new Error('恢复视频任务失败：服务端没有返回任务 ID。');
  }
  const model = findActualModel(answer);
  const billing = readBilling(answer);
  return {
    taskId,
    status: findTaskStatus(answer),
    ...(model !== undefined ? { requestedModel: model, actualModel: model } : {}),
    ...(billing !== undefined ? { billing } : {}),
  };
}

export async function testVideoRelay(apiBase: string, apiKey: string, protocol: string): Promise<void> {
  const testPath = pathsOf(protocol).poll(connectionTestId);
  const response = await relayFetch(joinApiPath(apiBase, testPath), {
    method: 'GET',
    headers: { Authorization: `Bearer ${apiKey}` },
    signal: requestTimeoutSignal(relayTestTimeoutMs),
  });
  if (response.status === 401 || response.status === 403 || response.status >= 500) throw await relayHttpError(response, '测试视频中转');
}

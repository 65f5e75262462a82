// Image generation and editing on the official channel and on relays, with the
// relay's asynchronous task path, its synchronous fallback and model fallbacks.
import { accountRequest } from '../account/accountClient';
import {
  extractImageUrls,
  findCost,
  findImageTaskId,
  findProgress,
  mergeRouteFailures,
  readBilling,
  type BillingInfo,
  type RouteAttempt,
} from './answerReaders';
import {
  applyImagePromptConventions,
  AsyncImageUnsupportedError,
  imageAspectRatioFor,
  imageSizeTier,
  ImageTaskFailedError,
  isNanoBananaModel,
  relayImageModelId,
} from './imageConventions';
import {
  emptyPromptError,
  imageRequestTimeoutMs,
  imageTaskRecoveryWindowMs,
  isOfficialEndpoint,
  isPointsError,
  isTransientStatus,
  mediaPollIntervalMs,
  mediaPollRequestTimeoutMs,
  MediaTaskStillProcessingError,
  officialJsonHeaders,
  relayImageSubmitTimeoutMs,
  relayRequestHeaders,
  requireModel,
  sleep,
  throwIfMaybeSubmitted,
  transientBackoffMs,
  withCapacityRetry,
} from './requestBase';
import { joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal, toNetworkError } from '../transport/transport';
import { readReferenceImage, uploadImageReferences } from './trustedAssets';

export interface ImageRequestOptions {
  aspectRatio?: string;
  quality?: string;
  projectId?: string;
  operationId?: string;
  fallbackModels?: string[];
  onTaskSubmitted?: (taskId: string) => void;
  onProgress?: (percent: number) => void;
}

export interface ImageResult {
  urls: string[];
  requestedModel: string;
  actualModel?: string;
  actualCost?: number | string;
  executionMode: 'sync' | 'async';
  taskId?: string;
  billing?: BillingInfo;
}

type Answer = Record<string, unknown>;

const isPlainObject = (value: unknown): value is Answer => !!value && typeof value === 'object' && !Array.isArray(value);
const asObject = (value: unknown): Answer => (isPlainObject(value) ? value : {});
const clampCount = (count: number) => Math.min(4, Math.max(1, Math.round(Number(count) || 1)));
const isPixelSize = (size: string) => /^\d+x\d+$/.test(size ?? '');
const stringOf = (value: unknown) => (typeof value === 'string' && value ? value : undefined);

interface BodyPlan {
  /** The model id as the receiver gets it. */
  sentModel: string;
  /** Whether the prompt gets the model's prompt conventions. */
  conventions: boolean;
}

function imageFields(model: string, prompt: string, size: string, count: number, options: ImageRequestOptions, plan: BodyPlan): Answer {
  const nano = isNanoBananaModel(model);
  const ratio = imageAspectRatioFor(model, options.aspectRatio ?? '');
  return {
    model: plan.sentModel,
    prompt: plan.conventions ? applyImagePromptConventions(prompt, model, ratio) : prompt,
    n: count,
    ...(nano ? { image_size: imageSizeTier(size) } : { size }),
    ...(ratio ? { aspect_ratio: ratio } : {}),
    ...(options.quality && !nano ? { quality: options.quality } : {}),
    response_format: 'url',
  };
}

function resultOf(answer: unknown, requestedModel: string, executionMode: 'sync' | 'async', urls: string[], extra: Partial<ImageResult> = {}): ImageResult {
  const actualModel = stringOf(asObject(answer).model);
  const actualCost = findCost(answer);
  const billing = readBilling(answer);
  return {
    urls,
    requestedModel,
    ...(actualModel !== undefined ? { actualModel } : {}),
    ...(actualCost !== undefined ? { actualCost } : {}),
    executionMode,
    ...(billing !== undefined ? { billing } : {}),
    ...extra,
  };
}

/** The relay candidates: the model, then its fallbacks, without blanks or repeats. */
export function imageCandidates(model: string, fallbackModels: readonly string[] = []): string[] {
  const seen = new Set<string>();
  const candidates: string[] = [];
  for (const raw of [model, ...fallbackModels]) {
    const id = typeof raw === 'string' ? raw.trim() : '';
    if (!id || seen.has(id)) continue;
    seen.add(id);
    candidates.push(id);
  }
  return candidates;
}

/** Candidate n ≥ 1 gets its own key, so a relay honouring keys never answers
 * another model's request with the first model's failure. */
export function candidateIdempotencyKey(operationId: string | undefined, index: number): string | undefined {
  if (!operationId) return undefined;
  return index === 0 ? operationId : `${operationId}-${index}`;
}

// ---- Relay task polling ----

async function queryImageTask(apiBase: string, apiKey: string, taskId: string): Promise<Answer> {
  const response = await relayFetch(joinApiPath(apiBase, `/v1/images/tasks/${encodeURIComponent(taskId)}`), {
    method: 'GET',
    headers: relayRequestHeaders(apiKey),
    signal: requestTimeoutSignal(mediaPollRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '查询图像生成任务');
  return asObject(await response.json());
}

/** One task answer: the result when it succeeded, nothing while it runs. */
function readImageTaskAnswer(
  answer: Answer,
  taskId: string,
  requestedModel: string,
  onProgress: ((p: number) => void) | undefined,
  submitAnswer?: unknown,
): ImageResult | undefined {
  const progress = findProgress(answer, 0);
  if (progress !== undefined) onProgress?.(progress);
  const data = asObject(answer.data);
  const status = String(data.status ?? '').toUpperCase();
  if (status === 'FAILURE') {
    const reason = stringOf(data.fail_reason);
    throw new ImageTaskFailedError(`图像生成失败：${reason ?? '中转任务执行失败。'}`);
  }
  if (status !== 'SUCCESS') return undefined;
  const rawInner = data.data;
  const inner = Array.isArray(rawInner) ? { data: rawInner } : asObject(rawInner);
  const urls = extractImageUrls(inner);
  if (urls.length === 0) throw new ImageTaskFailedError('图像生成失败：任务成功但没有返回图片数据。');
  const actualModel = stringOf(inner.model);
  const actualCost = findCost(answer) ?? findCost(inner);
  const billing = readBilling(answer) ?? readBilling(inner) ?? (submitAnswer === undefined ? undefined : readBilling(submitAnswer));
  return {
    urls,
    requestedModel,
    ...(actualModel !== undefined ? { actualModel } : {}),
    ...(actualCost !== undefined ? { actualCost } : {}),
    executionMode: 'async',
    taskId,
    ...(billing !== undefined ? { billing } : {}),
  };
}

/** The relay's own word that the task failed or is unknown; anything else is asked again. */
const endsTaskWait = (error: unknown) => {
  if (error instanceof ImageTaskFailedError) return true;
  const status = (error as { status?: unknown } | null)?.status;
  return typeof status === 'number' && !isTransientStatus(status);
};

async function generateImageAsync(
  apiBase: string,
  apiKey: string,
  candidate: string,
  body: Answer,
  idempotencyKey: string | undefined,
  options: ImageRequestOptions,
): Promise<ImageResult> {
  const response = await relayFetch(`${joinApiPath(apiBase, '/v1/images/generations')}?async=true`, {
    method: 'POST',
    headers: relayRequestHeaders(apiKey, idempotencyKey),
    body: JSON.stringify(body),
    signal: requestTimeoutSignal(relayImageSubmitTimeoutMs),
  });
  if (response.status === 404 || response.status === 405) throw new AsyncImageUnsupportedError();
  if (!response.ok) throw await relayHttpError(response, '提交图像生成任务');
  const submitted = asObject(await response.json());
  const rawId = submitted.task_id ?? asObject(submitted.data).task_id;
  const taskId = typeof rawId === 'string' || typeof rawId === 'number' ? String(rawId).trim() : '';
  if (!taskId) throw new Error('提交图像生成任务失败：接口没有返回 task_id。');
  options.onTaskSubmitted?.(taskId);
  const deadline = Date.now() + imageRequestTimeoutMs;
  while (Date.now() < deadline) {
    await sleep(mediaPollIntervalMs);
    try {
      const result = readImageTaskAnswer(await queryImageTask(apiBase, apiKey, taskId), taskId, candidate, options.onProgress, submitted);
      if (result) return result;
    } catch (error) {
      if (endsTaskWait(error)) throw error;
      // A lost or unreadable round: the task keeps running, ask again.
    }
  }
  throw new MediaTaskStillProcessingError(`图像生成任务仍在后台运行，任务 ID：${taskId}。已保存原任务，避免重复提交。`, taskId);
}

async function generateImageSync(apiBase: string, apiKey: string, candidate: string, body: Answer): Promise<ImageResult> {
  const response = await relayFetch(joinApiPath(apiBase, '/v1/images/generations'), {
    method: 'POST',
    headers: relayRequestHeaders(apiKey),
    body: JSON.stringify(body),
    signal: requestTimeoutSignal(imageRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '图像生成');
  const answer = asObject(await response.json());
  const urls = extractImageUrls(answer);
  if (urls.length === 0) throw new Error('图像生成失败：接口没有返回图片数据。');
  return resultOf(answer, candidate, 'sync', urls);
}

// ---- Official requests ----

async function officialImageRequest(
  path: string,
  label: string,
  failureLabel: '图像生成' | '图像编辑',
  model: string,
  body: Answer,
  options: ImageRequestOptions,
): Promise<ImageResult> {
  const headers = officialJsonHeaders(options.operationId);
  try {
    const answer = asObject(
      await withCapacityRetry(
        () => accountRequest(path, { method: 'POST', headers, body: JSON.stringify(body), signal: requestTimeoutSignal(imageRequestTimeoutMs) }, label),
        imageRequestTimeoutMs,
      ),
    );
    const taskId = findImageTaskId(answer);
    if (taskId) {
      // The service runs it as a task: the caller recovers it by operation id.
      options.onTaskSubmitted?.(taskId);
      const kind = failureLabel === '图像编辑' ? '图像编辑' : '图像';
      throw new MediaTaskStillProcessingError(`${kind}任务已提交，客户端将继续恢复原任务，不会重复生成或扣点。`, taskId);
    }
    const urls = extractImageUrls(answer);
    if (urls.length === 0) throw new Error(`${failureLabel}失败：接口没有返回图片数据。`);
    return resultOf(answer, model, 'sync', urls, { actualModel: stringOf(answer.model) ?? model });
  } catch (error) {
    if (error instanceof MediaTaskStillProcessingError || isPointsError(error)) throw error;
    throwIfMaybeSubmitted(error, options.operationId, failureLabel, imageRequestTimeoutMs);
    throw mergeRouteFailures(failureLabel, [{ model, error }], { fixedCloudRoute: true });
  }
}

// ---- Operations ----

/** Tries the model and its fallbacks on the relay in turn; an error that `stops` ends
 * the round at once, the others are merged into one failure when every candidate failed. */
async function onRelayCandidates(
  label: '图像生成' | '图像编辑',
  model: string,
  options: ImageRequestOptions,
  stops: (error: unknown) => boolean,
  attempt: (candidate: string, idempotencyKey: string | undefined) => Promise<ImageResult>,
): Promise<ImageResult> {
  const attempts: RouteAttempt[] = [];
  for (const [index, candidate] of imageCandidates(model, options.fallbackModels).entries()) {
    try {
      return await attempt(candidate, candidateIdempotencyKey(options.operationId, index));
    } catch (error) {
      if (stops(error)) throw error;
      attempts.push({ model: candidate, error });
    }
  }
  throw mergeRouteFailures(label, attempts, { fixedCloudRoute: false });
}

/** What a generation or an edit checks before it sends anything, in this order; an edit
 * also needs its references. */
function checkImageInput(
  label: '图像生成' | '图像编辑', model: string, prompt: string, size: string, edit?: { references: readonly string[] | null | undefined },
): void {
  requireModel(label, model);
  if (!prompt?.trim()) throw emptyPromptError(label);
  if (edit && (!edit.references || edit.references.length === 0)) throw new Error(`${label}失败：没有上游参考图片。`);
  if (!isPixelSize(size)) throw new Error(`${label}失败：图片尺寸格式无效。`);
}

export async function generateImages(
  apiBase: string,
  apiKey: string,
  model: string,
  prompt: string,
  size: string,
  count = 1,
  options: ImageRequestOptions = {},
): Promise<ImageResult> {
  const n = clampCount(count);
  checkImageInput('图像生成', model, prompt, size);
  try {
    if (isOfficialEndpoint(apiBase)) {
      const body = imageFields(model, prompt, size, n, options, { sentModel: model, conventions: false });
      return await officialImageRequest('/api/ai/images/generations', '云端图像生成', '图像生成', model, body, options);
    }
    const stops = (error: unknown) => isPointsError(error) || error instanceof MediaTaskStillProcessingError;
    return await onRelayCandidates('图像生成', model, options, stops, async (candidate, idempotencyKey) => {
      const body = imageFields(candidate, prompt, size, n, options, { sentModel: relayImageModelId(candidate), conventions: true });
      try {
        return await generateImageAsync(apiBase, apiKey, candidate, body, idempotencyKey, options);
      } catch (error) {
        if (!(error instanceof AsyncImageUnsupportedError)) throw error;
      }
      return generateImageSync(apiBase, apiKey, candidate, body);
    });
  } catch (error) {
    throw toNetworkError(error, '图像生成');
  }
}

export async function generateImageUrls(
  apiBase: string,
  apiKey: string,
  model: string,
  prompt: string,
  size: string,
  count = 1,
  options: ImageRequestOptions = {},
): Promise<string[]> {
  return (await generateImages(apiBase, apiKey, model, prompt, size, count, options)).urls;
}

/** One image for a storyboard layer: no media task, operation id or charge report. */
export async function generateSingleImage(apiBase: string, apiKey: string, model: string, prompt: string, size: string, options: ImageRequestOptions = {}): Promise<string> {
  return (await generateImageUrls(apiBase, apiKey, model, prompt, size, 1, options))[0];
}

async function editOnRelay(
  apiBase: string,
  apiKey: string,
  candidate: string,
  prompt: string,
  references: readonly string[],
  size: string,
  count: number,
  options: ImageRequestOptions,
  idempotencyKey: string | undefined,
): Promise<ImageResult> {
  const fields = imageFields(candidate, prompt, size, count, options, { sentModel: candidate, conventions: true });
  const form = new FormData();
  for (const [name, value] of Object.entries(fields)) form.append(name, String(value));
  for (const [index, reference] of references.entries()) {
    const blob = await readReferenceImage(reference, options.projectId);
    form.append(index === 0 ? 'image' : 'image[]', blob, `reference-${index + 1}.png`);
  }
  const response = await relayFetch(joinApiPath(apiBase, '/v1/images/edits'), {
    method: 'POST',
    headers: relayRequestHeaders(apiKey, idempotencyKey, false),
    body: form,
    signal: requestTimeoutSignal(imageRequestTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '图像编辑');
  const answer = asObject(await response.json());
  const urls = extractImageUrls(answer);
  if (urls.length === 0) throw new Error('图像编辑失败：接口没有返回图片数据。');
  return resultOf(answer, candidate, 'sync', urls);
}

export async function editImages(
  apiBase: string,
  apiKey: string,
  model: string,
  prompt: string,
  references: readonly string[],
  size: string,
  count = 1,
  options: ImageRequestOptions = {},
): Promise<ImageResult> {
  const n = clampCount(count);
  checkImageInput('图像编辑', model, prompt, size, { references });

  if (isOfficialEndpoint(apiBase)) {
    let imageUrls: string[];
    try {
      imageUrls = await uploadImageReferences(model, [...references], options.projectId);
    } catch (error) {
      throw toNetworkError(error, '图像编辑');
    }
    try {
      const body = { ...imageFields(model, prompt, size, n, options, { sentModel: model, conventions: true }), image_urls: imageUrls };
      return await officialImageRequest('/api/ai/images/edits', '云端图像编辑', '图像编辑', model, body, options);
    } catch (error) {
      throw toNetworkError(error, '图像编辑');
    }
  }
  try {
    return await onRelayCandidates('图像编辑', model, options, () => false, (candidate, idempotencyKey) =>
      editOnRelay(apiBase, apiKey, candidate, prompt, references, size, n, options, idempotencyKey));
  } catch (error) {
    throw toNetworkError(error, '图像编辑');
  }
}

export async function resumeImageTask(
  apiBase: string,
  apiKey: string,
  model: string,
  taskId: string,
  waitMs: number = imageTaskRecoveryWindowMs,
  onProgress?: (percent: number) => void,
): Promise<ImageResult> {
  const id = taskId?.trim() ?? '';
  if (!id) throw new Error('恢复图像任务失败：缺少任务 ID。');
  const deadline = Date.now() + Math.max(waitMs, mediaPollIntervalMs);
  let failures = 0;
  while (Date.now() < deadline) {
    let answer: Answer;
    try {
      answer = await queryImageTask(apiBase, apiKey, id);
      failures = 0;
    } catch (error) {
      if (endsTaskWait(error)) throw error;
      failures += 1;
      await sleep(Math.min(transientBackoffMs(failures), Math.max(0, deadline - Date.now())));
      continue;
    }
    const result = readImageTaskAnswer(answer, id, model, onProgress);
    if (result) return result;
    await sleep(mediaPollIntervalMs);
  }
  throw new MediaTaskStillProcessingError(`图像仍在后台生成，已保存任务 ID：${id}。`, id);
}

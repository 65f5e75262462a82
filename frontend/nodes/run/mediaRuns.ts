// The video and audio runs of a node, inside the run frame of runNode.ts: the task
// is created and stored before anything is sent, the result written like the image
// run's, the charge reported once.
import type { emitStarCharge } from '../../generation/account/accountClient';
import { audioCapabilityFor, clampSpeechSpeed } from '../../generation/audioWorkbench/audioPresets';
import { costToPoints } from '../../generation/models/imageModels';
import { createMediaTask, markBillingReported, markTaskSubmitted, markTaskSucceeded, withTaskProgress, type MediaTask } from '../../generation/requests/mediaTask';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { isSunoModel, type generateMusic } from '../../generation/requests/music';
import { describeRoute, type RelayResolution } from '../../generation/models/relaySettings';
import { readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import type { generateSpeech } from '../../generation/requests/speech';
import type { generateVideo } from '../../generation/requests/video';
import { resolveVideoDuration, resolveVideoResolution, videoRequestModelId, videoRequestSize } from '../../generation/models/videoCapability';
import type { ReferenceMedia } from '../../generation/requests/videoReferences';
import type { NodeRecordLike } from '../api/fields';
import { audioEstimatedPoints, buildAudioTrackList } from '../audio/tracks';
import { effectiveVideoCapability, multiReferenceLimitError, multiReferenceLimits } from '../promptBar/referenceLimits';
import type { EdgeEnds, PromptSegment } from '../promptBar/segments';
import type { SunoActionRequest } from './audioActions';
import { buildGenerationInput } from './generationInput';
import type { NodeRouteCapabilities } from './modelChoice';
import type { CreditOperations, HistoryEntryInput } from './runNode';
import { videoReferencesForMode, type UpstreamInputs, type VideoGenerationMode } from './upstreamInputs';

export const mediaRunTexts = Object.freeze({
  firstFrameMissing: '首帧模式至少需要连接 1 张图片；第二张尾帧可选。',
});

/** The effective video settings of the prompt bar. */
export interface VideoRunSettings {
  mode: VideoGenerationMode;
  aspectRatio: string;
  generateAudio: boolean;
  moderation: 'default' | 'skip';
}

export const lowerResolutionToast = (reported: string, requested: string) => `中转实际返回 ${reported}，低于请求的 ${requested}。`;

export const taskIdSuffix = (text: string, taskId: string | undefined) => (taskId && !text.includes(taskId) ? `${text}（任务 ID：${taskId}）` : text);

export interface MediaRunRequests {
  generateVideo: typeof generateVideo;
  generateSpeech: typeof generateSpeech;
  generateMusic: typeof generateMusic;
  emitStarCharge: typeof emitStarCharge;
}

/** What a media run gets from the frame. */
export interface MediaRunContext {
  node: NodeRecordLike;
  liveNodes: readonly NodeRecordLike[];
  edges: readonly EdgeEnds[];
  model: ModelConfig;
  route: RelayResolution;
  prompt: string;
  segments: PromptSegment[];
  upstream: UpstreamInputs;
  projectId: string;
  t: (key: string) => string;
  firstFrameNodeId?: string;
  lastFrameNodeId?: string;
  videoSettings?: VideoRunSettings;
  routeCapabilities?: NodeRouteCapabilities;
  requests: MediaRunRequests;
  update: (patch: Record<string, unknown>) => void;
  setContent: (text: string) => void;
  addHistory?: (entry: HistoryEntryInput) => void;
  addAsset?: (asset: { type: string; data: string; name: string; prompt?: string }) => void;
  toast?: (text: string) => void;
  credits?: CreditOperations;
  /** The task of the run, kept in step for the failure path. */
  setTask: (task: MediaTask) => MediaTask;
  getTask: () => MediaTask | null;
  /** The content to put back when the run fails. */
  rememberContent: (content: string) => void;
  /** The provider's task id, for the failure text. */
  rememberTaskId: (taskId: string) => void;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;

export const generatingPlaceholder = (t: (key: string) => string, modelName: string) => `[${t('generating')}${modelName}]`;

const placeholderPattern = /^\[(?:正在生成中\.\.\. 模型: |Generating\.\.\. Model: )[^\]]*\]$/;

/** The pending run's placeholder (in either language), not a result. */
export const isGeneratingPlaceholder = (content: unknown) => typeof content === 'string' && placeholderPattern.test(content.trim());

/** The placeholder gives way to what the node held before the run. */
function showPlaceholder(ctx: MediaRunContext, modelName: string) {
  const before = str(ctx.node.content);
  ctx.rememberContent(before);
  ctx.setTask({ ...ctx.getTask()!, contentBefore: before });
  ctx.setContent(generatingPlaceholder(ctx.t, modelName));
}

function taskCallbacks(ctx: MediaRunContext, onSubmitted?: () => void) {
  return {
    onTaskSubmitted: (taskId: string) => {
      const next = ctx.setTask(markTaskSubmitted(ctx.getTask()!, taskId));
      onSubmitted?.();
      ctx.rememberTaskId(taskId);
      ctx.update({ generationStatus: 'processing', generationRequestId: next.operationId, mediaTask: next });
    },
    onProgress: (percent: number) => {
      const next = ctx.setTask(withTaskProgress(ctx.getTask()!, percent));
      ctx.update({ generationStatus: 'processing', mediaTask: next });
    },
  };
}

const isOfficial = (route: RelayResolution) => !route.usesCustomRelay && !route.apiBase.trim();

interface BilledResult {
  url: string;
  requestedModel: string;
  actualModel?: string;
  actualCost?: unknown;
  billing?: { routeId?: string; requestId?: string };
}

/** Points and balance of a result: 0 and none on a relay; billed, else costed, else unknown. */
export function resultPoints(route: RelayResolution, result: BilledResult): { points: number | undefined; balance: number | undefined; actual: string } {
  const actual = result.actualModel || result.requestedModel;
  if (route.usesCustomRelay) return { points: 0, balance: undefined, actual };
  return { points: readPointsConsumed(result.billing) ?? costToPoints(result.actualCost), balance: readPointsBalance(result.billing), actual };
}

export const succeeded = (task: MediaTask, result: BilledResult, actual: string) =>
  markTaskSucceeded(task, { resultUrl: result.url, providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId });

export async function videoRun(ctx: MediaRunContext): Promise<void> {
  const { node, model, route } = ctx;
  const modelId = requestModelIdOf(model);
  const settings = ctx.videoSettings ?? { mode: 'omni-reference', aspectRatio: '16:9', generateAudio: false, moderation: 'default' };
  const resolution = resolveVideoResolution(modelId, typeof node.videoResolution === 'string' ? node.videoResolution : undefined);
  const duration = resolveVideoDuration(modelId, typeof node.videoDuration === 'number' ? node.videoDuration : undefined, resolution);
  const firstLast = settings.mode === 'first-last-frame';
  const input = buildGenerationInput({
    target: node,
    nodes: ctx.liveNodes,
    edges: ctx.edges,
    model: modelId,
    mode: firstLast ? 'first-last-frame' : ctx.upstream.upstreamMedia.length ? 'multi-reference' : 'text',
    promptSegments: ctx.segments,
    editorPromptText: ctx.prompt,
    parameters: { aspectRatio: settings.aspectRatio, resolution, duration, generateAudio: settings.generateAudio, count: 1 },
    firstFrameNodeId: ctx.firstFrameNodeId,
    lastFrameNodeId: ctx.lastFrameNodeId,
  });
  const finalPrompt = input.prompt.finalText;
  if (!finalPrompt.trim()) return;
  const references = videoReferencesForMode(ctx.upstream.upstreamMedia, settings.mode, { firstFrameNodeId: ctx.firstFrameNodeId, lastFrameNodeId: ctx.lastFrameNodeId });
  if (firstLast && !references.length) throw new Error(mediaRunTexts.firstFrameMissing);
  if (!firstLast) {
    const limitError = multiReferenceLimitError(
      multiReferenceLimits(effectiveVideoCapability(modelId, ctx.routeCapabilities)),
      ctx.upstream.upstreamMedia.map((m) => m.type),
    );
    if (limitError) throw new Error(limitError);
  }
  const requestModel = route.usesCustomRelay ? modelId : videoRequestModelId(modelId, duration, resolution);
  ctx.setTask(createMediaTask('video', requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route)));
  if (!str(node.content).trim()) showPlaceholder(ctx, model.name);
  const task = ctx.getTask()!;
  ctx.update({
    generationStatus: 'pending',
    generationError: undefined,
    generationModelId: modelId,
    generationRequestModelId: requestModel,
    generationActualPoints: undefined,
    generationPointsBalance: undefined,
    generationRequestId: undefined,
    mediaTask: task,
  });
  const referenceMedia: ReferenceMedia[] = references.map((r) => ({
    type: r.type,
    url: r.url,
    role: r.role,
    name: r.name,
    ...(r.mimeType ? { mimeType: r.mimeType } : {}),
    sourceContent: r.sourceContent,
    projectId: r.projectId,
    sourceNodeId: r.sourceNodeId,
  }));
  const result = await ctx.requests.generateVideo(route.apiBase, route.apiKey, requestModel, finalPrompt, {
    aspectRatio: settings.aspectRatio,
    size: videoRequestSize(modelId, resolution, settings.aspectRatio),
    resolution,
    duration,
    generateAudio: settings.generateAudio,
    moderationStrategy: settings.moderation,
    referenceMedia,
    operationId: task.operationId,
    ...taskCallbacks(ctx),
    ...(route.usesCustomRelay ? { directApi: { protocol: route.relayProtocol, model: route.requestModelId } } : {}),
  });
  if (!result.url) throw new Error('视频生成失败：接口没有返回视频地址。');
  const { points, balance, actual } = resultPoints(route, result);
  let done = ctx.setTask(succeeded(ctx.getTask()!, result, actual));
  ctx.setContent(result.url);
  const name = str(node.name) || ctx.t('videoNode');
  ctx.addHistory?.({ type: 'video', content: result.url, nodeName: name, promptText: trimmedOrNone(ctx.prompt), modelId, requestModelId: result.requestedModel, actualModelId: actual, modelName: model.name });
  ctx.addAsset?.({ type: 'video', data: result.url, name, prompt: trimmedOrNone(ctx.prompt) });
  ctx.update({
    generationStatus: 'success',
    generationError: undefined,
    generationModelId: modelId,
    generationRequestModelId: result.requestedModel,
    generationActualModelId: actual,
    generationCount: 1,
    generationActualPoints: points,
    generationPointsBalance: balance,
    generationRequestId: done.operationId,
    mediaTask: done,
  });
  const reported = str(result.reportedResolution).trim().toUpperCase();
  if (route.usesCustomRelay && reported && reported !== resolution.toUpperCase()) ctx.toast?.(lowerResolutionToast(reported, resolution.toUpperCase()));
  if (isOfficial(route) && points !== undefined) {
    ctx.requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
    done = ctx.setTask(markBillingReported(done));
    ctx.update({ mediaTask: done });
  }
}

export interface AudioRunExtras {
  /** The run hands a transform to the node's follow-up action. */
  isTransform: boolean;
  runSunoAdvancedAction?: (request: SunoActionRequest) => Promise<void>;
}

export async function audioRun(ctx: MediaRunContext, extras: AudioRunExtras): Promise<void> {
  const { node, model, route } = ctx;
  if (extras.isTransform) {
    const action = node.audioTransformAction as SunoActionRequest['action'];
    const continueAt = typeof node.audioContinueAt === 'number' && Number.isFinite(node.audioContinueAt) ? Math.max(1, node.audioContinueAt) : 30;
    if (!extras.runSunoAdvancedAction) throw new Error('高级音乐处理仅在 Suno 音乐模型中可用。');
    await extras.runSunoAdvancedAction({
      action,
      prompt: trimmedOrNone(ctx.prompt),
      ...(action === 'extend' ? { continueAt } : {}),
      ...(action === 'stems' ? { stemType: 'lead_vocal' } : {}),
    });
    return;
  }
  const modelId = requestModelIdOf(model);
  const requestModel = route.usesCustomRelay ? route.requestModelId : modelId;
  const capability = audioCapabilityFor(requestModel);
  const voice = str(node.audioCustomVoiceId).trim() || str(node.audioVoiceId) || capability.defaultVoiceId || '';
  const speed = clampSpeechSpeed(requestModel, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined);
  const title = str(node.audioTitle).trim();
  const tags = str(node.audioStyle).trim();
  const negativeTags = str(node.audioNegativeStyle).trim();
  const instrumental = typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental;
  const customMode = typeof node.audioCustomMode === 'boolean' ? node.audioCustomMode : false;
  const input = buildGenerationInput({
    target: node,
    nodes: ctx.liveNodes,
    edges: ctx.edges,
    model: requestModel,
    mode: ctx.upstream.upstreamMedia.length ? 'multi-reference' : 'text',
    promptSegments: ctx.segments,
    editorPromptText: ctx.prompt,
    parameters: { count: 1, voice, speed, title: title || undefined, style: tags || undefined, negativeStyle: negativeTags || undefined, instrumental, customMode },
  });
  const finalPrompt = input.prompt.finalText.trim();
  if (!finalPrompt) return;
  const official = isOfficial(route);
  let task = createMediaTask('audio', requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route));
  const estimated = route.usesCustomRelay ? 0 : audioEstimatedPoints;
  if (official && ctx.credits) {
    const reservationId = ctx.credits.reserveCredits({ label: str(node.name) || '音频', model: requestModel, summary: model.name, requestModel, estimatedPoints: estimated });
    task = { ...task, creditReservationId: reservationId };
  }
  ctx.setTask(task);
  showPlaceholder(ctx, model.name);
  task = ctx.getTask()!;
  ctx.update({
    generationStatus: 'pending',
    generationError: undefined,
    generationModelId: requestModel,
    generationRequestModelId: requestModel,
    generationEstimatedPoints: estimated,
    generationActualPoints: undefined,
    generationPointsBalance: undefined,
    generationRequestId: task.operationId,
    mediaTask: task,
  });
  const result = isSunoModel(requestModel)
    ? await ctx.requests.generateMusic(route.apiBase, route.apiKey, requestModel, finalPrompt, {
        ...(title ? { title } : {}),
        tags,
        negativeTags,
        instrumental,
        customMode,
        operationId: task.operationId,
        ...taskCallbacks(ctx, () => ctx.update({ generationError: undefined })),
      })
    : await ctx.requests.generateSpeech(route.apiBase, route.apiKey, requestModel, finalPrompt, { voice, speed, operationId: task.operationId });
  if (!result.url) throw new Error('音频生成失败：接口没有返回音频地址。');
  const tracks = buildAudioTrackList(result);
  const charged = resultPoints(route, result);
  const { balance, actual } = charged;
  const points = charged.points ?? audioEstimatedPoints;
  let done = ctx.setTask(succeeded(ctx.getTask()!, result, actual));
  ctx.setContent(result.url);
  writeAudioHistory(ctx, tracks.audioTracks, { modelId: requestModel, requestedModel: result.requestedModel, actualModel: actual });
  ctx.update({
    ...tracks,
    generationStatus: 'success',
    generationError: undefined,
    generationModelId: requestModel,
    generationRequestModelId: result.requestedModel,
    generationActualModelId: actual,
    generationCount: tracks.audioTracks.length,
    generationActualPoints: points,
    generationPointsBalance: balance,
    generationRequestId: done.operationId,
    mediaTask: done,
  });
  if (done.creditReservationId) ctx.credits?.settleCredits(done.creditReservationId, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
  if (official) {
    ctx.requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
    done = ctx.setTask(markBillingReported(done));
    ctx.update({ mediaTask: done });
  }
}

/** One history entry and asset per track; several tracks get " · 第N首". */
export function writeAudioHistory(
  ctx: Pick<MediaRunContext, 'node' | 'prompt' | 'model' | 'addHistory' | 'addAsset'>,
  tracks: readonly { url: string }[],
  ids: { modelId: string; requestedModel: string; actualModel: string },
) {
  const base = str(ctx.node.name) || '音频';
  tracks.forEach((track, i) => {
    const name = tracks.length > 1 ? `${base} · 第${i + 1}首` : base;
    ctx.addHistory?.({ type: 'audio', content: track.url, nodeName: name, promptText: trimmedOrNone(ctx.prompt), modelId: ids.modelId, requestModelId: ids.requestedModel, actualModelId: ids.actualModel, modelName: ctx.model.name });
    ctx.addAsset?.({ type: 'audio', data: track.url, name, prompt: trimmedOrNone(ctx.prompt) });
  });
}

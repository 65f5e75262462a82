// How a video node runs: its references by the prompt bar's mode, the task stored
// (a placeholder shown on an empty node) before the request, the result into its
// content, the history and the library, the charge reported once.
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import { buildVideoRequestBody } from '../../generation/requests/videoRequestBody';
import { createMediaTask, markBillingReported, markTaskSubmitted, unknownGraceUntil } from '../../generation/requests/mediaTask';
import { describeRoute } from '../../generation/models/relaySettings';
import type { VideoResult } from '../../generation/requests/video';
import { isUnknownOperation, MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import type { ReferenceMedia } from '../../generation/requests/videoReferences';
import {
  getVideoCapability,
  resolveVideoAudioMode,
  resolveVideoDuration,
  resolveVideoRatio,
  resolveVideoResolution,
  videoRequestModelId,
  videoRequestSize,
} from '../../generation/models/videoCapability';
import { effectiveVideoCapability, multiReferenceLimitError, multiReferenceLimits } from './referenceLimits';
import { buildGenerationInput } from '../run/generationInput';
import { previewReferences, relayModelId } from '../run/requestPreview';
import { isOfficial, lowerResolutionToast, mediaRunTexts, resultPoints, showPlaceholder, succeeded, taskCallbacks, taskIdSuffix, writeMediaResults } from '../run/mediaRuns';
import type { AgentRunFrame, AgentRunSession, KindRunSteps, NodeRunContext } from '../run/runSteps';
import { videoReferencesForMode } from '../run/upstreamInputs';

const str = (v: unknown) => (typeof v === 'string' ? v : '');

const videoAgentTexts = Object.freeze({
  videoEmpty: 'Video 节点没有提示词或上游参考内容',
  relayVideoWithoutId: '自有中转没有返回可恢复的视频任务 ID，本次不会自动重新提交。',
});

/** The parameters of a video request, for the run and for its preview. */
const videoRequestParameters = (s: { aspectRatio: string; resolution: string; duration: number; generateAudio: boolean; moderation?: string }) => ({
  aspectRatio: s.aspectRatio,
  resolution: s.resolution,
  duration: s.duration,
  generateAudio: s.generateAudio,
  moderationStrategy: s.moderation,
  count: 1,
});

async function videoNodeRun(ctx: NodeRunContext): Promise<void> {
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
    parameters: videoRequestParameters({ aspectRatio: settings.aspectRatio, resolution, duration, generateAudio: settings.generateAudio }),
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
  writeMediaResults(ctx, 'video', [{ url: result.url, name }], { modelId, requestedModel: result.requestedModel, actualModel: actual });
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


async function videoAgentRun(f: AgentRunFrame, s: AgentRunSession): Promise<string> {
  if (!f.fullPrompt.trim()) throw new Error(videoAgentTexts.videoEmpty);
  const { node, model, route } = f;
  const resolution = resolveVideoResolution(model.id, str(node.videoResolution) || undefined);
  const duration = resolveVideoDuration(model.id, typeof node.videoDuration === 'number' ? node.videoDuration : undefined, resolution);
  const ratio = resolveVideoRatio(model.id, str(node.aspectRatio) || undefined);
  const generateAudio = resolveVideoAudioMode(model.id, typeof node.videoGenerateAudio === 'boolean' ? node.videoGenerateAudio : undefined);
  const requestModel = route.usesCustomRelay ? requestModelIdOf(model) : videoRequestModelId(model.id, duration, resolution);
  const directApi = route.usesCustomRelay ? { directApi: { protocol: route.relayProtocol, model: route.requestModelId } } : {};

  let resumed = s.resumable('video');
  if (!resumed) {
    const fresh = s.newTask('video', requestModel);
    s.patch({
      generationStatus: 'pending',
      generationError: undefined,
      generationModelId: model.id,
      generationRequestModelId: requestModel,
      generationRequestId: fresh.operationId,
      mediaTask: fresh,
    });
  } else if (!resumed.taskId) {
    if (route.usesCustomRelay) throw new Error(videoAgentTexts.relayVideoWithoutId);
    const lookedUp = resumed;
    const found = await s.requests.findVideoTaskByOperation(lookedUp.operationId).catch((error: unknown) => {
      // Unknown while its submit may still arrive: the node's recovery asks again.
      if (isUnknownOperation(error) && Date.now() < unknownGraceUntil(lookedUp)) throw new MediaTaskStillProcessingError(error instanceof Error ? error.message : String(error));
      throw error;
    });
    resumed = s.holdTask({
      ...markTaskSubmitted(resumed, found.taskId),
      ...(found.billing?.requestId ? { billingRequestId: found.billing.requestId } : {}),
      ...(found.actualModel ? { providerModel: found.actualModel } : {}),
    });
    s.patch({ generationStatus: 'processing', generationRequestId: resumed.operationId, mediaTask: resumed });
  }

  const result: VideoResult = resumed
    ? await s.requests.resumeVideoTask(route.apiBase, route.apiKey, resumed.requestModel || requestModel, resumed.taskId!, { ...directApi })
    : await s.requests.generateVideo(route.apiBase, route.apiKey, requestModel, f.fullPrompt, {
        aspectRatio: ratio,
        size: videoRequestSize(model.id, resolution, ratio),
        resolution,
        duration,
        generateAudio,
        operationId: s.task()!.operationId,
        onTaskSubmitted: s.submitted(false),
        ...directApi,
      });
  if (!result.url) throw new Error('视频生成失败：接口没有返回视频地址。');
  const settled = s.settle(result, result.url, undefined);
  const modelId = requestModelIdOf(model);
  s.writeMedia('video', [result.url], { result, ...settled }, { generationModelId: modelId, historyModelId: modelId });
  return s.doneText('视频', settled.points, settled.balance);
}

export const videoRunSteps: KindRunSteps = {
  node: {
    pendingAtStart: false,
    run: videoNodeRun,
    // The provider's task id lets support find a failed task.
    failureText: taskIdSuffix,
  },
  agent: videoAgentRun,
  recovery: { watcher: 'video', adoptsLegacyTasks: true },
  modelChoice: {
    modelChange: (_node, requestModelId) => {
      const cap = getVideoCapability(requestModelId);
      return {
        aspectRatio: cap.defaultRatio,
        videoDuration: cap.defaultDuration,
        videoResolution: cap.defaultResolution,
        videoGenerateAudio: cap.defaultAudio,
        videoGenerateAudioExplicit: false,
        videoModerationStrategy: 'default',
      };
    },
    workbenchModel: (requestModelId, current) => {
      const cap = getVideoCapability(requestModelId);
      const resolution = cap.resolutions.includes(current.resolution) ? current.resolution : cap.defaultResolution;
      return {
        generationModelId: requestModelId,
        aspectRatio: cap.ratios.includes(current.aspectRatio) ? current.aspectRatio : cap.defaultRatio,
        videoResolution: resolution,
        videoDuration: resolveVideoDuration(requestModelId, current.duration, resolution),
        videoGenerateAudio: cap.defaultAudio,
        videoGenerateAudioExplicit: false,
        videoModerationStrategy: 'default',
      };
    },
  },
  preview: {
    mode: ({ video }) => (video?.mode === 'first-last-frame' ? 'first-last-frame' : undefined),
    model: ({ video }, id) => video && videoRequestModelId(id, video.duration, video.resolution),
    parameters: ({ video }) => video && videoRequestParameters(video),
    body: ({ model, video }, input) =>
      video &&
      buildVideoRequestBody({
        useCloudRoute: model?.customRelayEnabled !== true,
        directProtocol: str(model?.customRelayProtocol) || 'openai-v1',
        requestModel: relayModelId(model) || input.target.model,
        prompt: input.prompt.finalText,
        aspectRatio: video.aspectRatio,
        size: videoRequestSize(requestModelIdOf(model), video.resolution, video.aspectRatio),
        resolution: video.resolution,
        duration: video.duration,
        generateAudio: video.generateAudio,
        moderationStrategy: video.moderation,
        preparedReferences: previewReferences(input),
      }),
    quote: (_ctx, { previewText }) => ({ endpointKind: 'video', request: JSON.parse(previewText) }),
  },
};

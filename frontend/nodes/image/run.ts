// How an image node runs: a generation or an edit of its current picture, its task
// stored and its points reserved before the request, the result into its content,
// the history and the library, the charge reported once.
import { costToPoints, getImageModelConfig, imageRequestSize, planImageRequest } from '../../generation/models/imageModels';
import type { ImageResult } from '../../generation/requests/images';
import { createMediaTask, markBillingReported, markTaskSubmitted, markTaskSucceeded, unknownGraceUntil, withTaskProgress } from '../../generation/requests/mediaTask';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import { describeRoute } from '../../generation/models/relaySettings';
import { readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import { buildGenerationInput } from '../run/generationInput';
import { shapeRatioOf } from '../run/imageSettings';
import { writeMediaResults } from '../run/mediaRuns';
import type { AgentRunFrame, AgentRunSession, KindRunSteps, NodeRunContext } from '../run/runSteps';
import { runTexts } from '../run/runTexts';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;

const resultCountToast = (requested: number, returned: number) => `模型请求生成 ${requested} 张，实际返回 ${returned} 张。`;

const imageAgentTexts = Object.freeze({
  imageEmpty: 'Image 节点没有提示词或上游参考内容',
  relayImageWithoutId: '自有中转没有返回可恢复的图像任务 ID，本次不会自动重新提交。',
  noImageResult: '图像生成失败：接口没有返回图片。',
});

/** The parameters of an image request, for the run and for its preview; the size follows `sizeModelId`'s sizes. */
const imageRequestParameters = (s: { aspectRatio: string; resolution: string; quality?: string }, sizeModelId: string) => ({
  aspectRatio: s.aspectRatio,
  size: imageRequestSize(s.resolution, s.aspectRatio, sizeModelId),
  resolution: s.resolution,
  quality: s.quality,
  count: 1,
});

async function imageNodeRun(ctx: NodeRunContext): Promise<void> {
  const { node, route, model, modelId, prompt, upstream, referenceImages, editImage } = ctx;
  const settings = ctx.imageSettings ?? { aspectRatio: '1:1', resolution: '1K' };
  const plan = planImageRequest(modelId, settings.resolution);
  const requestModel = route.usesCustomRelay ? route.requestModelId : plan.requestModelId;
  const isEdit = ctx.entryMode === 'edit-current';
  if ((isEdit || referenceImages.length) && !plan.supportsEdit) throw new Error(runTexts.editUnsupported);
  const parameters = imageRequestParameters(settings, plan.logicalModelId);
  const { size } = parameters;
  const input = buildGenerationInput({
    target: isEdit ? { ...node, content: editImage } : node,
    nodes: ctx.liveNodes,
    edges: ctx.edges,
    model: requestModel,
    mode: isEdit ? 'edit' : upstream.upstreamMedia.length ? 'multi-reference' : 'text',
    promptSegments: ctx.segments,
    editorPromptText: prompt,
    parameters,
    includeCurrentAsset: isEdit,
    firstFrameNodeId: ctx.firstFrameNodeId,
    lastFrameNodeId: ctx.lastFrameNodeId,
  });
  const finalPrompt = input.prompt.finalText;
  if (!finalPrompt.trim()) throw new Error(runTexts.noImagePrompt);

  const official = !route.usesCustomRelay && !route.apiBase.trim();
  ctx.setTask(createMediaTask('image', requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route)));
  const estimated = route.usesCustomRelay ? 0 : plan.estimatedPoints;
  if (official && ctx.credits) {
    const reservationId = ctx.credits.reserveCredits({
      label: str(node.name) || ctx.t('imageNode'),
      model: plan.logicalModelId,
      summary: [model.name, settings.aspectRatio, settings.resolution].filter(Boolean).join(' · '),
      requestModel,
      estimatedPoints: estimated,
    });
    ctx.setTask({ ...ctx.getTask()!, creditReservationId: reservationId });
  }
  const images = isEdit
    ? [...new Set([editImage, ...(getImageModelConfig(plan.logicalModelId).supportsMultiImageReference ? referenceImages : [])].filter(Boolean))]
    : referenceImages;

  ctx.update({
    generationRequestModelId: requestModel,
    generationEstimatedPoints: estimated,
    generationActualModelId: undefined,
    generationActualPoints: undefined,
    generationPointsBalance: undefined,
    generationRequestId: ctx.getTask()!.operationId,
    mediaTask: ctx.getTask(),
  });
  const options = {
    aspectRatio: settings.aspectRatio,
    quality: settings.quality,
    projectId: ctx.projectId,
    operationId: ctx.getTask()!.operationId,
    fallbackModels: route.usesCustomRelay ? [] : plan.fallbackModelIds,
    onTaskSubmitted: (taskId: string) => {
      const next = ctx.setTask(markTaskSubmitted(ctx.getTask()!, taskId));
      ctx.update({ generationStatus: 'processing', generationRequestId: next.operationId, mediaTask: next });
    },
    onProgress: (percent: number) => {
      const next = ctx.setTask(withTaskProgress(ctx.getTask()!, percent));
      ctx.update({ generationStatus: 'processing', mediaTask: next });
    },
  };
  const result: ImageResult = images.length
    ? await ctx.requests.editImages(route.apiBase, route.apiKey, requestModel, finalPrompt, images, size, 1, options)
    : await ctx.requests.generateImages(route.apiBase, route.apiKey, requestModel, finalPrompt, size, 1, options);

  const urls = result.urls.filter(Boolean);
  if (!urls.length) throw new Error('图像生成失败：接口没有返回图片。');
  const points = route.usesCustomRelay ? 0 : readPointsConsumed(result.billing) ?? costToPoints(result.actualCost) ?? plan.estimatedPoints;
  const balance = route.usesCustomRelay ? undefined : readPointsBalance(result.billing);
  const actual = result.actualModel || result.requestedModel;
  const task = ctx.setTask(markTaskSucceeded(ctx.getTask()!, { resultUrl: urls[0], providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId }));

  const before = str(node.content).trim();
  const baseName = str(node.name) || ctx.t('imageNode');
  if (isEdit && before && before !== urls[0]) {
    ctx.addHistory?.({
      type: 'image',
      content: before,
      nodeName: `${baseName} · 编辑前`,
      promptText: trimmedOrNone(str(node.promptText)),
      modelId: str(node.generationModelId) || undefined,
      requestModelId: str(node.generationRequestModelId) || undefined,
      actualModelId: str(node.generationActualModelId) || undefined,
      modelName: model.name,
    });
  }
  ctx.setContent(urls[0]);
  const names = urls.map((url, i) => ({ url, name: urls.length > 1 ? `${baseName} ${i + 1}` : baseName }));
  writeMediaResults(ctx, 'image', names, { modelId, requestedModel: result.requestedModel, actualModel: actual });
  ctx.applyAspectRatio?.(settings.aspectRatio, true);
  ctx.update({
    generationStatus: 'success',
    generationError: undefined,
    generationModelId: modelId,
    generationRequestModelId: result.requestedModel,
    generationActualModelId: actual,
    generationCount: urls.length,
    generationEstimatedPoints: estimated,
    generationActualPoints: points,
    generationPointsBalance: balance,
    generationRequestId: task.operationId,
    mediaTask: task,
    autoFitImageOnLoad: undefined,
  });
  if (task.creditReservationId) ctx.credits?.settleCredits(task.creditReservationId, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
  if (official) {
    ctx.requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
    ctx.update({ mediaTask: ctx.setTask(markBillingReported(ctx.getTask()!)) });
  }
  if (urls.length !== 1) ctx.toast?.(resultCountToast(1, urls.length));
}

async function imageAgentRun(f: AgentRunFrame, s: AgentRunSession): Promise<string> {
  if (!f.fullPrompt.trim() && !f.upstream.images.length) throw new Error(imageAgentTexts.imageEmpty);
  const { node, route } = f;
  const modelId = requestModelIdOf(f.model);
  const config = getImageModelConfig(modelId);
  const resolution = config.resolutions.includes(str(node.resolution)) ? str(node.resolution) : config.defaultResolution;
  const ratio = config.ratios.includes(str(node.aspectRatio)) ? str(node.aspectRatio) : config.defaultRatio;
  const quality = str(node.imageQuality) || config.defaultQuality;
  const plan = planImageRequest(modelId, resolution);
  const size = imageRequestSize(resolution, ratio, plan.logicalModelId);
  const official = !route.usesCustomRelay && !route.apiBase.trim();
  const requestModel = official ? plan.requestModelId : route.requestModelId;
  const estimate = route.usesCustomRelay ? 0 : plan.estimatedPoints * f.count;

  const resumed = s.resumable('image');
  if (!resumed) s.newTask('image', requestModel);
  if (!s.reservation() && official) {
    const reservation = s.reserve({
      label: s.name,
      model: plan.logicalModelId,
      summary: [f.model.name, ratio, resolution].join(' · '),
      requestModel: plan.requestModelId,
      estimatedPoints: plan.estimatedPoints * f.count,
    });
    s.holdTask({ ...s.task()!, creditReservationId: reservation, updatedAt: Date.now() });
  }
  const task = s.task()!;
  s.patch({
    generationRequestModelId: requestModel,
    generationEstimatedPoints: estimate,
    generationActualModelId: undefined,
    generationActualPoints: undefined,
    generationPointsBalance: undefined,
    generationRequestId: task.operationId,
    mediaTask: task,
  });

  const options = {
    aspectRatio: ratio,
    quality,
    // A relay is asked for the model the user chose there, never for the catalog's fallbacks.
    fallbackModels: route.usesCustomRelay ? [] : plan.fallbackModelIds,
    operationId: task.operationId,
    projectId: s.projectId(),
    onTaskSubmitted: s.submitted(false),
  };
  let result: ImageResult;
  if (resumed && route.usesCustomRelay) {
    if (!resumed.taskId) throw new Error(imageAgentTexts.relayImageWithoutId);
    result = await s.requests.resumeImageTask(route.apiBase, route.apiKey, resumed.requestModel || requestModel, resumed.taskId);
  } else if (resumed) {
    result = await s.requests.recoverImageRequest(resumed.requestModel || requestModel, resumed.operationId, undefined, unknownGraceUntil(resumed));
  } else if (f.upstream.images.length) {
    result = await s.requests.editImages(route.apiBase, route.apiKey, requestModel, f.fullPrompt, f.upstream.images, size, f.count, options);
  } else {
    result = await s.requests.generateImages(route.apiBase, route.apiKey, requestModel, f.fullPrompt, size, f.count, options);
  }
  const urls = result.urls.filter(Boolean);
  if (!urls.length) throw new Error(imageAgentTexts.noImageResult);

  const settled = s.settle(result, urls[0], plan.estimatedPoints * f.count);
  s.writeMedia('image', urls, { result, ...settled }, { generationModelId: modelId, historyModelId: modelId, estimate, extra: { autoFitImageOnLoad: true } });
  return s.doneText('', settled.points, settled.balance);
}

export const imageRunSteps: KindRunSteps = {
  node: {
    inputMissing: runTexts.imagePromptMissing,
    noModel: runTexts.noImageModel,
    refuse: ({ entryMode, editImage }) => (entryMode === 'edit-current' && !editImage ? runTexts.imageLoading : undefined),
    pendingAtStart: true,
    run: imageNodeRun,
  },
  agent: imageAgentRun,
  recovery: { watcher: 'image', adoptsLegacyTasks: true },
  modelChoice: {
    modelChange: (node, requestModelId, currentRequestModelId, sizes) => {
      const next = getImageModelConfig(requestModelId);
      const currentOptions = getImageModelConfig(currentRequestModelId).ratios.filter((r) => r !== 'auto');
      const nextOptions = next.ratios.filter((r) => r !== 'auto');
      const shape = shapeRatioOf(node, currentOptions, sizes);
      return {
        resolution: next.defaultResolution,
        aspectRatio: nextOptions.includes(shape) ? shape : nextOptions.includes('16:9') ? '16:9' : nextOptions[0] ?? '1:1',
        imageQuality: next.defaultQuality,
      };
    },
  },
  preview: {
    model: ({ image }, id) => image && planImageRequest(id, image.resolution).requestModelId,
    parameters: ({ image }) => image && imageRequestParameters(image, image.config.modelId),
    quote: ({ image }, { modelId, isImageEdit }) =>
      image && {
        endpointKind: isImageEdit ? 'imageEdit' : 'image',
        request: { model: modelId, n: 1, image_size: image.resolution, size: imageRequestSize(image.resolution, image.aspectRatio, image.config.modelId) },
      },
  },
};

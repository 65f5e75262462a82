// The run action of a node: guards, preparation, route, the text and image runs and
// the failure path. Everything it changes goes through the host's callbacks; the
// request functions are the generation layer's (replaceable for tests).
import { chatCompletion, visionChatCompletion, type ChatMessage } from '../../generation/requests/chat';
import { editImages, generateImages, type ImageResult } from '../../generation/requests/images';
import { costToPoints, getImageModelConfig, imageRequestSize, planImageRequest } from '../../generation/models/imageModels';
import { emitStarCharge } from '../../generation/account/accountClient';
import { createMediaTask, markBillingReported, markTaskFailed, markTaskPolled, markTaskSubmitted, markTaskSucceeded, withTaskProgress, type MediaTask } from '../../generation/requests/mediaTask';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { describeRoute, resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import { MediaTaskStillProcessingError, readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import type { CreditReservationRequest } from '../../generation/account/creditLedger';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import { isTaskLeased, leaseTask, textRunLeaseId } from '../../generation/requests/taskLeases';
import type { HistoryItem } from '../../core/records';
import type { NodeRecordLike } from '../api/fields';
import { findNodeTextArea } from '../text/textArea';
import type { EdgeEnds, PromptSegment } from '../promptBar/segments';
import { normalizePromptSegments } from '../promptBar/segments';
import { buildGenerationInput, promptTextFromSegments } from './generationInput';
import { collectUpstreamInputs, type UpstreamInputs } from './upstreamInputs';
import { generateVideo } from '../../generation/requests/video';
import { generateSpeech } from '../../generation/requests/speech';
import { generateMusic } from '../../generation/requests/music';
import { upstreamNodesOf } from '../promptBar/segments';
import { hasAudioTransformSource } from '../audio/audioSettings';
import { audioRun, taskIdSuffix, videoRun, type VideoRunSettings } from './mediaRuns';
import type { SunoActionRequest } from './audioActions';
import type { NodeRouteCapabilities } from './modelChoice';

export type RunEntryMode = 'default' | 'edit-current';

export const runTexts = Object.freeze({
  imagePromptMissing: '请填写图片提示词或连接上游参考内容。',
  noImageModel: '没有可用的图片模型，请先在设置中配置模型。',
  noModel: '没有可用的模型，请先在设置中配置模型。',
  imageLoading: '当前图片仍在加载，请稍后再试。',
  editUnsupported: '当前模型不支持图片编辑，请切换到支持编辑的模型。',
  noImagePrompt: '没有可提交的图片提示词或有效引用。',
  officialNotConfigured: '当前模型的官方线路尚未配置，任务未提交到上游。请切换已验证线路，或为该模型启用自有中转。',
});

export const runGuardMs = 800;

/** The double-run guard of one node: refuses while a run is in flight, while the node is busy, and within 800 ms of the last start. */
export function createRunGuard(now: () => number = Date.now) {
  let inFlight = false;
  let lastStart = Number.NEGATIVE_INFINITY;
  return {
    get inFlight() {
      return inFlight;
    },
    async run(generationStatus: unknown, start: () => Promise<void>): Promise<boolean> {
      if (inFlight || generationStatus === 'pending' || generationStatus === 'processing' || now() - lastStart < runGuardMs) return false;
      inFlight = true;
      lastStart = now();
      try {
        await start();
      } finally {
        inFlight = false;
      }
      return true;
    },
  };
}

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function officialRouteErrorText(error: unknown): string {
  const text = messageOf(error);
  return /ai_proxy_not_configured/i.test(text) ? runTexts.officialNotConfigured : text;
}

/** The first system message of a text run: today's date in the interface language. */
export function dateLine(lang: string, now: Date = new Date()): string {
  const zh = lang === 'zh';
  const date = new Intl.DateTimeFormat(zh ? 'zh-CN' : 'en-US', { dateStyle: 'full' }).format(now);
  return zh
    ? `当前日期是 ${date}。回答日期、时间或时效性问题时以这个日期为准；不要声称自己无法知道当前日期。`
    : `The current date is ${date}. Use it for date and time-sensitive questions; do not claim that you cannot know today's date.`;
}

export function textRunMessages(input: { dateLine: string; t: (key: string) => string; upstreamTexts: readonly string[]; nodeText: string; prompt: string }): ChatMessage[] {
  const messages: ChatMessage[] = [{ role: 'system', content: input.dateLine }];
  if (input.upstreamTexts.length) messages.push({ role: 'system', content: input.t('refContent') + input.upstreamTexts.join('\n\n---\n\n') });
  if (input.nodeText.trim()) messages.push({ role: 'system', content: input.t('nodeContent') + input.nodeText });
  messages.push({ role: 'user', content: input.prompt.trim() ? input.prompt : input.t('continueGen') });
  return messages;
}

export const resultCountToast = (requested: number, returned: number) => `模型请求生成 ${requested} 张，实际返回 ${returned} 张。`;

export type HistoryEntryInput = Omit<HistoryItem, 'id' | 'timestamp'>;

export interface CreditOperations {
  reserveCredits: (request: CreditReservationRequest) => string;
  settleCredits: (id: string, outcome: { actualPoints?: number; requestModel?: string; providerModel?: string }) => void;
  refundCredits: (id: string, message: string) => void;
}

export interface RunRequests {
  chatCompletion: typeof chatCompletion;
  visionChatCompletion: typeof visionChatCompletion;
  generateImages: typeof generateImages;
  editImages: typeof editImages;
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: typeof resolveRelay;
  emitStarCharge: typeof emitStarCharge;
  generateVideo: typeof generateVideo;
  generateSpeech: typeof generateSpeech;
  generateMusic: typeof generateMusic;
}

const defaultRequests: RunRequests = { chatCompletion, visionChatCompletion, generateImages, editImages, getGlobalApiKey, resolveRelay, emitStarCharge, generateVideo, generateSpeech, generateMusic };

/** The callbacks a run, a handler or a watcher changes its node, the history, the library and the ledger with. */
export interface NodeWrites {
  update: (patch: Record<string, unknown>) => void;
  setContent: (text: string) => void;
  addHistory?: (entry: HistoryEntryInput) => void;
  addAsset?: (asset: { type: string; data: string; name: string; prompt?: string }) => void;
  credits?: CreditOperations;
  /** False once another project is open than the one the work began in. */
  isProjectOpen?: () => boolean;
}

/**
 * The writes of work begun in one project, dropped once another project is open: the
 * node there is named by the same id, and its result, history, library entry and
 * charge report belong to the first project. Its stored task is left to that project's
 * recovery, which writes the result and reports the charge when it is opened again.
 */
export function projectBoundWrites<W extends NodeWrites>(writes: W): W {
  const open = writes.isProjectOpen;
  if (!open) return writes;
  const bound = <A extends unknown[], R>(f: (...args: A) => R, closed: R) => (...args: A): R => (open() ? f(...args) : closed);
  const { credits } = writes;
  return {
    ...writes,
    update: bound(writes.update, undefined),
    setContent: bound(writes.setContent, undefined),
    addHistory: writes.addHistory && bound(writes.addHistory, undefined),
    addAsset: writes.addAsset && bound(writes.addAsset, undefined),
    credits: credits && { reserveCredits: bound(credits.reserveCredits, ''), settleCredits: bound(credits.settleCredits, undefined), refundCredits: bound(credits.refundCredits, undefined) },
  };
}

/** True while the project open when it was called is still the open one. */
export function projectStillOpen(api: { getProjectId: () => string }): () => boolean {
  const startedIn = api.getProjectId();
  return () => api.getProjectId() === startedIn;
}

/** The charge report of work begun in one project, dropped once another project is open (its recovery reports it). */
export const projectBoundCharge = (emit: RunRequests['emitStarCharge'], writes: NodeWrites): RunRequests['emitStarCharge'] =>
  writes.isProjectOpen ? (charge) => void (writes.isProjectOpen!() && emit(charge)) : emit;

/** What a run reads of its node and the workspace, and the callbacks it changes them with. */
export interface RunHost extends NodeWrites {
  /** The node as it is now (read once when the run starts). */
  node: () => NodeRecordLike;
  nodes: () => readonly NodeRecordLike[];
  edges: () => readonly EdgeEnds[];
  projectId: string;
  models: readonly ModelConfig[];
  chosenModel: ModelConfig | null;
  selectedRouteId?: string;
  globalApiEndpoint?: string;
  lang: string;
  t: (key: string) => string;
  /** The mounted prompt editor, if any. */
  editor?: { getSegments(): PromptSegment[]; getPlainText(): string } | null;
  /** The image an edit run edits when none is given. */
  currentImageRef?: string;
  /** Effective image settings of the node for its chosen model. */
  imageSettings?: { aspectRatio: string; resolution: string; quality?: string };
  /** Effective video settings of the node for its chosen model and route. */
  videoSettings?: VideoRunSettings;
  routeCapabilities?: NodeRouteCapabilities;
  /** The node's follow-up music action, which a transform run hands over to. */
  runSunoAdvancedAction?: (request: SunoActionRequest) => Promise<void>;
  firstFrameNodeId?: string;
  lastFrameNodeId?: string;
  getRuntimePreviewUrl: (reference: string) => string | null | undefined;
  toast?: (text: string) => void;
  applyAspectRatio?: (ratio: string, busyImage: boolean) => void;
  requests?: Partial<RunRequests>;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;

function isBlockingTask(task: unknown): boolean {
  if (!task || typeof task !== 'object') return false;
  const t = task as Partial<MediaTask>;
  // A canvas agent run drives a leased task; the node's own run waits for its release.
  if (t.phase === 'pending' || t.phase === 'attention' || isTaskLeased(t.operationId)) return true;
  return !!t.operationId && t.phase === 'processing';
}

/** The run itself; never throws, every outcome ends in node fields. */
export async function runNodeGeneration(runHost: RunHost, entryMode: RunEntryMode = 'default', currentImage = ''): Promise<void> {
  const projectOpen = runHost.isProjectOpen ?? (() => true);
  const whileOpen = <A extends unknown[]>(f: ((...args: A) => void) | undefined) => f && ((...args: A) => void (projectOpen() && f(...args)));
  const host: RunHost = { ...projectBoundWrites(runHost), toast: whileOpen(runHost.toast), applyAspectRatio: whileOpen(runHost.applyAspectRatio) };
  const merged: RunRequests = { ...defaultRequests, ...host.requests };
  const requests: RunRequests = { ...merged, emitStarCharge: projectBoundCharge(merged.emitStarCharge, host) };
  const node = host.node();
  const fail = (text: string) => host.update({ generationStatus: 'failed', generationError: text });
  if (isBlockingTask(node.mediaTask)) return;

  const storedSegments = normalizePromptSegments(node.promptSegments);
  const segments = host.editor ? host.editor.getSegments() : storedSegments;
  const prompt = host.editor ? host.editor.getPlainText() : promptTextFromSegments(segments, str(node.promptText));

  let upstream: UpstreamInputs;
  try {
    upstream = await collectUpstreamInputs({
      node,
      nodes: host.nodes(),
      edges: host.edges(),
      projectId: host.projectId,
      selectedRouteId: host.selectedRouteId,
      getRuntimePreviewUrl: host.getRuntimePreviewUrl,
    });
  } catch (error) {
    fail(messageOf(error));
    return;
  }
  const model = host.chosenModel && host.models.some((m) => m.id === host.chosenModel?.id) ? host.chosenModel : null;
  let releaseLease: () => void = () => undefined;
  const upstreamTypes = upstreamNodesOf(node.id, host.nodes(), host.edges()).map((n) => n.type);
  const isTransform = hasAudioTransformSource(node, upstreamTypes) && !!str(node.audioTransformAction);
  try {
    const referenceImages = [...new Set(upstream.upstreamImages.filter(Boolean))];
    const nodeText = (node.type === 'text' ? findNodeTextArea(node.id)?.value : undefined) ?? str(node.content);
    const hasUpstreamText = upstream.upstreamContents.length > 0;
    if (node.type === 'image' && !prompt.trim() && !hasUpstreamText && !referenceImages.length) return fail(runTexts.imagePromptMissing);
    if (!isTransform && !prompt.trim() && !hasUpstreamText && !referenceImages.length && !nodeText.trim()) return;
    if (!model) return fail(node.type === 'image' ? runTexts.noImageModel : runTexts.noModel);
    if (node.type !== 'text' && node.type !== 'image' && node.type !== 'video' && node.type !== 'audio') return;
    const editImage = currentImage || host.currentImageRef || '';
    if (entryMode === 'edit-current' && node.type === 'image' && !editImage) return fail(runTexts.imageLoading);

    // The record's node list holds the live text of on-screen text editors.
    const liveNodes = host.nodes().map((n) => {
      if (n.type !== 'text') return n;
      const area = findNodeTextArea(n.id);
      return area ? { ...n, content: area.value } : n;
    });

    let route: RelayResolution;
    try {
      const key = await requests.getGlobalApiKey();
      route = requests.resolveRelay(model, host.globalApiEndpoint ?? '', key);
    } catch (error) {
      return fail(messageOf(error));
    }
    // Nothing is sent for a project closed while the run got ready.
    if (!projectOpen()) return;
    const modelId = requestModelIdOf(model);

    // Video and audio go pending only once their task is stored.
    if (node.type === 'text' || node.type === 'image') host.update({ generationStatus: 'pending', generationError: undefined, generationModelId: modelId, generationCount: 1 });
    let task: MediaTask | null = null;
    const setTask = (next: MediaTask) => {
      // The run holds its task: a view of this node mounted afresh (scrolled back into
      // view) must not resume it beside the request that is still out.
      if (next.operationId !== (task as MediaTask | null)?.operationId) {
        releaseLease();
        releaseLease = leaseTask(next.operationId);
      }
      task = next;
      return next;
    };
    let previousContent: string | undefined;
    let knownTaskId: string | undefined;
    try {
      if (node.type === 'image') {
        await imageRun();
      } else if (node.type === 'video' || node.type === 'audio') {
        const ctx = {
          node,
          liveNodes,
          edges: host.edges(),
          model,
          route,
          prompt,
          segments,
          upstream,
          projectId: host.projectId,
          t: host.t,
          firstFrameNodeId: host.firstFrameNodeId,
          lastFrameNodeId: host.lastFrameNodeId,
          videoSettings: host.videoSettings,
          routeCapabilities: host.routeCapabilities,
          requests,
          update: host.update,
          setContent: host.setContent,
          addHistory: host.addHistory,
          addAsset: host.addAsset,
          toast: host.toast,
          credits: host.credits,
          setTask,
          getTask: () => task,
          rememberContent: (content: string) => (previousContent = content),
          rememberTaskId: (taskId: string) => (knownTaskId = taskId),
        };
        if (node.type === 'video') await videoRun(ctx);
        else await audioRun(ctx, { isTransform, runSunoAdvancedAction: host.runSunoAdvancedAction });
      } else {
        releaseLease = leaseTask(textRunLeaseId(node.id));
        await textRun();
      }
    } catch (error) {
      failurePath(error);
    }

    async function textRun() {
      const messages = textRunMessages({ dateLine: dateLine(host.lang), t: host.t, upstreamTexts: upstream.upstreamContents, nodeText, prompt });
      const options = node.textWebSearchEnabled === true ? { webSearch: true } : undefined;
      const answer = referenceImages.length
        ? await requests.visionChatCompletion(route.apiBase, route.apiKey, route.requestModelId, messages, referenceImages, host.projectId, options)
        : await requests.chatCompletion(route.apiBase, route.apiKey, route.requestModelId, messages, options);
      host.setContent(answer);
      host.addHistory?.({
        type: 'text',
        content: answer,
        nodeName: str(node.name) || host.t('textNode'),
        promptText: trimmedOrNone(prompt),
        modelId,
        requestModelId: route.requestModelId,
        actualModelId: route.requestModelId,
        modelName: model!.name,
      });
      host.update({
        generationStatus: 'success',
        generationError: undefined,
        generationModelId: modelId,
        generationRequestModelId: route.requestModelId,
        generationActualModelId: route.requestModelId,
        generationCount: 1,
      });
    }

    async function imageRun() {
      const settings = host.imageSettings ?? { aspectRatio: '1:1', resolution: '1K' };
      const plan = planImageRequest(modelId, settings.resolution);
      const requestModel = route.usesCustomRelay ? route.requestModelId : plan.requestModelId;
      const isEdit = entryMode === 'edit-current';
      if ((isEdit || referenceImages.length) && !plan.supportsEdit) throw new Error(runTexts.editUnsupported);
      const size = imageRequestSize(settings.resolution, settings.aspectRatio, plan.logicalModelId);
      const input = buildGenerationInput({
        target: isEdit ? { ...node, content: editImage } : node,
        nodes: liveNodes,
        edges: host.edges(),
        model: requestModel,
        mode: isEdit ? 'edit' : upstream.upstreamMedia.length ? 'multi-reference' : 'text',
        promptSegments: segments,
        editorPromptText: prompt,
        parameters: { aspectRatio: settings.aspectRatio, size, resolution: settings.resolution, quality: settings.quality, count: 1 },
        includeCurrentAsset: isEdit,
        firstFrameNodeId: host.firstFrameNodeId,
        lastFrameNodeId: host.lastFrameNodeId,
      });
      const finalPrompt = input.prompt.finalText;
      if (!finalPrompt.trim()) throw new Error(runTexts.noImagePrompt);

      const official = !route.usesCustomRelay && !route.apiBase.trim();
      setTask(createMediaTask('image', requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route)));
      const estimated = route.usesCustomRelay ? 0 : plan.estimatedPoints;
      if (official && host.credits) {
        const reservationId = host.credits.reserveCredits({
          label: str(node.name) || host.t('imageNode'),
          model: plan.logicalModelId,
          summary: [model!.name, settings.aspectRatio, settings.resolution].filter(Boolean).join(' · '),
          requestModel,
          estimatedPoints: estimated,
        });
        setTask({ ...task!, creditReservationId: reservationId });
      }
      const images = isEdit
        ? [...new Set([editImage, ...(getImageModelConfig(plan.logicalModelId).supportsMultiImageReference ? referenceImages : [])].filter(Boolean))]
        : referenceImages;

      host.update({
        generationRequestModelId: requestModel,
        generationEstimatedPoints: estimated,
        generationActualModelId: undefined,
        generationActualPoints: undefined,
        generationPointsBalance: undefined,
        generationRequestId: task!.operationId,
        mediaTask: task,
      });
      const options = {
        aspectRatio: settings.aspectRatio,
        quality: settings.quality,
        projectId: host.projectId,
        operationId: task!.operationId,
        fallbackModels: route.usesCustomRelay ? [] : plan.fallbackModelIds,
        onTaskSubmitted: (taskId: string) => {
          const next = setTask(markTaskSubmitted(task!, taskId));
          host.update({ generationStatus: 'processing', generationRequestId: next.operationId, mediaTask: next });
        },
        onProgress: (percent: number) => {
          const next = setTask(withTaskProgress(task!, percent));
          host.update({ generationStatus: 'processing', mediaTask: next });
        },
      };
      const result: ImageResult = images.length
        ? await requests.editImages(route.apiBase, route.apiKey, requestModel, finalPrompt, images, size, 1, options)
        : await requests.generateImages(route.apiBase, route.apiKey, requestModel, finalPrompt, size, 1, options);

      const urls = result.urls.filter(Boolean);
      if (!urls.length) throw new Error('图像生成失败：接口没有返回图片。');
      const points = route.usesCustomRelay ? 0 : readPointsConsumed(result.billing) ?? costToPoints(result.actualCost) ?? plan.estimatedPoints;
      const balance = route.usesCustomRelay ? undefined : readPointsBalance(result.billing);
      const actual = result.actualModel || result.requestedModel;
      setTask(markTaskSucceeded(task!, { resultUrl: urls[0], providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId }));

      const before = str(node.content).trim();
      const baseName = str(node.name) || host.t('imageNode');
      if (isEdit && before && before !== urls[0]) {
        host.addHistory?.({
          type: 'image',
          content: before,
          nodeName: `${baseName} · 编辑前`,
          promptText: trimmedOrNone(str(node.promptText)),
          modelId: str(node.generationModelId) || undefined,
          requestModelId: str(node.generationRequestModelId) || undefined,
          actualModelId: str(node.generationActualModelId) || undefined,
          modelName: model!.name,
        });
      }
      host.setContent(urls[0]);
      urls.forEach((url, i) => {
        const name = urls.length > 1 ? `${baseName} ${i + 1}` : baseName;
        host.addHistory?.({ type: 'image', content: url, nodeName: name, promptText: trimmedOrNone(prompt), modelId, requestModelId: result.requestedModel, actualModelId: actual, modelName: model!.name });
        host.addAsset?.({ type: 'image', data: url, name, prompt: trimmedOrNone(prompt) });
      });
      host.applyAspectRatio?.(settings.aspectRatio, true);
      host.update({
        generationStatus: 'success',
        generationError: undefined,
        generationModelId: modelId,
        generationRequestModelId: result.requestedModel,
        generationActualModelId: actual,
        generationCount: urls.length,
        generationEstimatedPoints: estimated,
        generationActualPoints: points,
        generationPointsBalance: balance,
        generationRequestId: task!.operationId,
        mediaTask: task,
        autoFitImageOnLoad: undefined,
      });
      if (task!.creditReservationId) host.credits?.settleCredits(task!.creditReservationId, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
      if (official) {
        requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
        host.update({ mediaTask: setTask(markBillingReported(task!)) });
      }
      if (urls.length !== 1) host.toast?.(resultCountToast(1, urls.length));
    }

    function failurePath(error: unknown) {
      const current = task as MediaTask | null;
      const base = officialRouteErrorText(error);
      const text = node.type === 'video' ? taskIdSuffix(base, knownTaskId ?? current?.taskId) : base;
      // The placeholder gives way to what the node held before the run, whatever its end.
      const restore = previousContent !== undefined ? { content: previousContent } : {};
      if (current && error instanceof MediaTaskStillProcessingError) {
        const next = current.taskId || !error.taskId ? markTaskPolled(current) : markTaskSubmitted(current, error.taskId);
        host.update({ ...restore, generationStatus: 'processing', generationError: undefined, generationModelId: modelId, generationRequestId: next.operationId, mediaTask: next });
        return;
      }
      if (current?.creditReservationId) host.credits?.refundCredits(current.creditReservationId, text);
      const patch: Record<string, unknown> = { generationStatus: 'failed', generationError: text, generationModelId: modelId, generationCount: 1 };
      if (current) patch.mediaTask = markTaskFailed(current, text);
      host.update({ ...patch, ...restore });
    }
  } finally {
    releaseLease();
    upstream.cleanupTemporaryReferenceUrls();
  }
}

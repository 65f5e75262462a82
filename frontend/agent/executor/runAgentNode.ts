// The agent's `node.run`: generation on one node without its run button, through the
// same request layer, media tasks, history, library and points as the node's own run.
// The task is stored on the node before anything is sent and leased while the run
// drives it, so the node's recovery takes it up only once the run is done with it.
import type { CanvasEdgeRecord, CanvasNodeRecord, HistoryItem } from '../../core/records';
import { emitStarCharge } from '../../generation/account/accountClient';
import { audioCapabilityFor, clampSpeechSpeed } from '../../generation/audioWorkbench/audioPresets';
import { chatCompletion, visionChatCompletion, type ChatMessage } from '../../generation/requests/chat';
import { costToPoints, getImageModelConfig, imageRequestSize, planImageRequest } from '../../generation/models/imageModels';
import { editImages, generateImages, resumeImageTask, type ImageResult } from '../../generation/requests/images';
import {
  createMediaTask,
  isTaskInFlight,
  markBillingReported,
  markTaskFailed,
  markTaskPolled,
  markTaskResumed,
  markTaskSubmitted,
  markTaskSucceeded,
  type MediaTask,
  type MediaTaskKind,
} from '../../generation/requests/mediaTask';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { generateMusic, isSunoModel, pollMusicTask, type AudioResult } from '../../generation/requests/music';
import { recoverAudioRequest, recoverImageRequest } from '../../generation/requests/recovery';
import { describeRoute, resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import { isSessionRefusal, isTransientQueryFailure, MediaTaskStillProcessingError, readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import { generateSpeech } from '../../generation/requests/speech';
import { isTaskLeased, leaseTask, textRunLeaseId } from '../../generation/requests/taskLeases';
import { findVideoTaskByOperation, generateVideo, resumeVideoTask, type VideoResult } from '../../generation/requests/video';
import {
  resolveVideoAudioMode,
  resolveVideoDuration,
  resolveVideoRatio,
  resolveVideoResolution,
  videoRequestModelId,
  videoRequestSize,
} from '../../generation/models/videoCapability';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import type { AgentCommand } from '../commands/agentCommands';
import { agentReferenceTexts, findAgentModel, modelCategoryOfNodeType, resolveAgentNode } from './references';
import type { AgentCommandResult, AgentExecutorProps } from './types';

export interface AgentRunRequests {
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: typeof resolveRelay;
  chatCompletion: typeof chatCompletion;
  visionChatCompletion: typeof visionChatCompletion;
  generateImages: typeof generateImages;
  editImages: typeof editImages;
  resumeImageTask: typeof resumeImageTask;
  recoverImageRequest: typeof recoverImageRequest;
  generateVideo: typeof generateVideo;
  resumeVideoTask: typeof resumeVideoTask;
  findVideoTaskByOperation: typeof findVideoTaskByOperation;
  generateSpeech: typeof generateSpeech;
  generateMusic: typeof generateMusic;
  pollMusicTask: typeof pollMusicTask;
  recoverAudioRequest: typeof recoverAudioRequest;
  emitStarCharge: typeof emitStarCharge;
}

const defaultRequests: AgentRunRequests = {
  getGlobalApiKey,
  resolveRelay,
  chatCompletion,
  visionChatCompletion,
  generateImages,
  editImages,
  resumeImageTask,
  recoverImageRequest,
  generateVideo,
  resumeVideoTask,
  findVideoTaskByOperation,
  generateSpeech,
  generateMusic,
  pollMusicTask,
  recoverAudioRequest,
  emitStarCharge,
};

/** What a run gets of the executor: its props, its working lists and the node patch. */
export interface AgentRunContext {
  props: AgentExecutorProps;
  nodes: () => readonly CanvasNodeRecord[];
  edges: () => readonly CanvasEdgeRecord[];
  /** Merges a patch into the workspace's node, and into the working list when `alsoWorking`. */
  patchNode: (id: string, patch: Record<string, unknown>, alsoWorking: boolean) => void;
}

const kindWords: Readonly<Record<string, string>> = Object.freeze({ text: '文字', image: '图片', video: '视频', audio: '音频' });

export const agentRunTexts = Object.freeze({
  unsupportedType: '首版仅支持运行 Text、Image、Video 或 Audio 节点',
  noModel: (type: string) => `没有可用的${kindWords[type] ?? ''}模型`,
  textEmpty: 'Text 节点没有提示词、内容或上游参考',
  imageEmpty: 'Image 节点没有提示词或上游参考内容',
  videoEmpty: 'Video 节点没有提示词或上游参考内容',
  audioEmpty: 'Audio 节点没有提示词或上游参考内容',
  relayImageWithoutId: '自有中转没有返回可恢复的图像任务 ID，本次不会自动重新提交。',
  relayVideoWithoutId: '自有中转没有返回可恢复的视频任务 ID，本次不会自动重新提交。',
  relayAudioWithoutId: '自有中转没有返回可恢复的音频任务 ID，本次不会自动重新提交。',
  noImageResult: '图像生成失败：接口没有返回图片。',
  busy: (name: string) => `节点“${name}”正在生成，请等当前这次生成结束后再运行。`,
  stillRunning: (name: string) => `节点“${name}”仍在后台生成，已保存任务并继续查询，不会重复提交或扣点。`,
  textDone: (name: string) => `节点“${name}”文字生成完成。`,
  textLeftBehind: (name: string) => `已切换到其他项目，节点“${name}”的文字结果没有写入。`,
  relayDone: (name: string, what: string) => `节点“${name}”${what}生成完成，自有中转不扣星辰点。`,
  officialDone: (name: string, what: string, points: number | undefined, balance: number | undefined) =>
    `节点“${name}”${what}生成完成${points !== undefined ? `，消耗 ${points} 点` : ''}${balance !== undefined ? `，剩余 ${balance} 点` : ''}。`,
});

const mediaFallbackNames: Readonly<Record<MediaTaskKind, string>> = Object.freeze({ image: 'Image', video: 'Video', audio: 'Audio' });

/** The default estimate of an audio run, in points. */
export const audioRunEstimate = 5;

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
const nameOrId = (node: CanvasNodeRecord) => str(node.name) || node.id;
const taskOfNode = (node: CanvasNodeRecord): MediaTask | null => (node.mediaTask && typeof node.mediaTask === 'object' ? (node.mediaTask as MediaTask) : null);
const isOfficial = (route: RelayResolution) => !route.usesCustomRelay && !route.apiBase.trim();

/** The upstream texts and images of a node: its edges' sources in edge order, blank contents left out. */
export function upstreamOf(nodeId: string, nodes: readonly CanvasNodeRecord[], edges: readonly CanvasEdgeRecord[]): { texts: string[]; images: string[] } {
  const byId = new Map(nodes.map((n) => [n.id, n] as const));
  const texts: string[] = [];
  const images: string[] = [];
  for (const e of edges) {
    if (e.target !== nodeId) continue;
    const source = byId.get(e.source);
    const content = str(source?.content).trim();
    if (!source || !content) continue;
    if (source.type === 'text') texts.push(content);
    else if (source.type === 'image' || source.type === 'doodle') images.push(content);
  }
  return { texts, images };
}

/** The messages of a text run: upstream texts, the node's own content, then the prompt. */
export function agentTextMessages(upstreamTexts: readonly string[], content: string, prompt: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  if (upstreamTexts.length) messages.push({ role: 'system', content: `上游参考内容：\n${upstreamTexts.join('\n\n---\n\n')}` });
  if (content.trim()) messages.push({ role: 'system', content: `当前节点内容：\n${content.trim()}` });
  messages.push({ role: 'user', content: prompt || '继续生成' });
  return messages;
}

export const fullPromptOf = (upstreamTexts: readonly string[], prompt: string) => [...upstreamTexts, prompt].filter(Boolean).join('\n\n');

interface BilledResult {
  requestedModel: string;
  actualModel?: string;
  actualCost?: unknown;
  billing?: { pointsConsumed?: unknown; pointsBalance?: unknown; routeId?: string; requestId?: string };
}

/** One node run; every failure becomes the result (and, past preparation, the node's failed state). */
export async function runAgentNode(command: Extract<AgentCommand, { action: 'node.run' }>, ctx: AgentRunContext): Promise<AgentCommandResult> {
  const { props } = ctx;
  const requests: AgentRunRequests = { ...defaultRequests, ...props.requests };
  const startedIn = props.getProjectId?.();
  // Work begun in one project writes nothing into another: its stored task is that project's to resume.
  const open = () => startedIn === undefined || props.getProjectId?.() === startedIn;
  const whileOpen = <A extends unknown[]>(f: (...args: A) => void) => (...args: A) => void (open() && f(...args));
  const patch = (id: string, fields: Record<string, unknown>, alsoWorking = true) => open() && ctx.patchNode(id, fields, alsoWorking);
  const addHistory = whileOpen((entries: HistoryItem[]) => props.setHistoryItems((prev) => [...entries, ...prev].slice(0, 100)));
  const addAsset = whileOpen(props.onAssetAdd);
  const settle = whileOpen(props.settleCredits);
  const refund = whileOpen(props.refundCredits);
  const charge = whileOpen(requests.emitStarCharge);

  let task: MediaTask | null = null;
  let reservation: string | undefined;
  let release: () => void = () => undefined;
  const holdTask = (next: MediaTask) => {
    if (next.operationId !== task?.operationId) {
      release();
      release = leaseTask(next.operationId);
    }
    task = next;
    return next;
  };
  let nodeId = '';
  let name = '';
  /** The run continues a stored task rather than submitting one. */
  let resuming = false;

  async function body(): Promise<string | AgentCommandResult> {
    const node = resolveAgentNode(ctx.nodes(), command.node);
    nodeId = node.id;
    name = nameOrId(node);
    const current = taskOfNode(node);
    // Another run (the node's own, or an earlier agent run) still drives this node.
    if (isTaskLeased(current?.operationId) || isTaskLeased(textRunLeaseId(node.id))) {
      nodeId = '';
      return { ok: false, action: command.action, message: agentRunTexts.busy(name) };
    }
    const type = node.type;
    if (type !== 'text' && type !== 'image' && type !== 'video' && type !== 'audio') throw new Error(agentRunTexts.unsupportedType);
    const category = modelCategoryOfNodeType(type)!;
    const query = str(node.generationModelId).trim();
    const model = findAgentModel(props.models, category, query);
    if (!model) throw new Error(query ? agentReferenceTexts.modelMissing(query) : agentRunTexts.noModel(type));
    const prompt = str(node.promptText).trim();
    const key = props.globalApiKey.trim() || (await requests.getGlobalApiKey());
    const route = requests.resolveRelay(model, props.globalApiEndpoint, key);
    patch(node.id, { generationStatus: 'pending', generationError: undefined }, false);
    const upstream = upstreamOf(node.id, ctx.nodes(), ctx.edges());
    const run: RunFrame = { node, model, route, prompt, upstream, fullPrompt: fullPromptOf(upstream.texts, prompt), count: command.count };
    if (type === 'text') return textRun(run);
    if (type === 'image') return imageRun(run);
    if (type === 'video') return videoRun(run);
    return audioRun(run);
  }

  interface RunFrame {
    node: CanvasNodeRecord;
    model: ModelConfig;
    route: RelayResolution;
    prompt: string;
    upstream: { texts: string[]; images: string[] };
    fullPrompt: string;
    count: number;
  }

  /** Points, balance, the succeeded task and its one charge report. */
  function settleResult(f: RunFrame, result: BilledResult, resultUrl: string, fallbackPoints: number | undefined) {
    const official = isOfficial(f.route);
    const points = f.route.usesCustomRelay ? 0 : readPointsConsumed(result.billing) ?? costToPoints(result.actualCost) ?? fallbackPoints;
    const actual = result.actualModel || result.requestedModel;
    if (reservation) {
      settle(reservation, { actualPoints: points, requestModel: result.requestedModel, providerModel: actual });
      reservation = undefined;
    }
    const balance = official ? readPointsBalance(result.billing) : undefined;
    let done = holdTask(markTaskSucceeded(task!, { resultUrl, providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId }));
    if (official && points !== undefined && !done.billingReported) {
      charge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
      done = holdTask(markBillingReported(done));
    }
    return { points, balance, actual, done };
  }

  const doneText = (f: RunFrame, what: string, points: number | undefined, balance: number | undefined) =>
    f.route.usesCustomRelay ? agentRunTexts.relayDone(name, what) : agentRunTexts.officialDone(name, what, points, balance);

  /** The node's success fields, one history entry and one library asset per result address. */
  function writeMedia(
    f: RunFrame,
    kind: MediaTaskKind,
    urls: readonly string[],
    outcome: { result: BilledResult } & ReturnType<typeof settleResult>,
    ids: { generationModelId: string; historyModelId: string; estimate?: number; extra?: Record<string, unknown> },
  ) {
    const { result, points, balance, actual, done } = outcome;
    patch(f.node.id, {
      content: urls[0],
      generationStatus: 'success',
      generationError: undefined,
      generationModelId: ids.generationModelId,
      generationRequestModelId: result.requestedModel,
      generationActualModelId: actual,
      generationCount: urls.length,
      ...(ids.estimate !== undefined ? { generationEstimatedPoints: ids.estimate } : {}),
      generationActualPoints: points,
      generationPointsBalance: balance,
      generationRequestId: done.operationId,
      mediaTask: done,
      ...ids.extra,
    });
    const baseName = str(f.node.name) || mediaFallbackNames[kind];
    const entryName = (i: number) => (urls.length > 1 ? `${baseName} ${i + 1}` : baseName);
    const now = Date.now();
    addHistory(
      urls.map((url, i) => ({
        id: kind === 'image' ? `${now}-${i}` : String(now),
        type: kind,
        content: url,
        nodeName: entryName(i),
        promptText: f.fullPrompt,
        modelId: ids.historyModelId,
        requestModelId: result.requestedModel,
        actualModelId: actual,
        modelName: f.model.name,
        timestamp: now,
      })),
    );
    urls.forEach((url, i) => addAsset({ type: kind, data: url, name: entryName(i), prompt: f.fullPrompt }));
  }

  const submitted = (clearError: boolean) => (taskId: string) => {
    const next = holdTask(markTaskSubmitted(task!, taskId));
    patch(nodeId, { generationStatus: 'processing', generationRequestId: next.operationId, mediaTask: next, ...(clearError ? { generationError: undefined } : {}) });
  };

  const newTask = (kind: MediaTaskKind, requestModel: string, route: RelayResolution) =>
    holdTask(createMediaTask(kind, requestModel, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route)));

  /**
   * Resumes the node's in-flight task of this kind (holding its reservation), else answers
   * null. A task whose automatic polling ended ("attention") may still finish on the
   * service: it is asked about again, never submitted a second time.
   */
  const resumable = (node: CanvasNodeRecord, kind: MediaTaskKind): MediaTask | null => {
    const stored = taskOfNode(node);
    const waiting = !!stored && stored.phase === 'attention' && !!stored.operationId;
    if (!stored || stored.kind !== kind || !(waiting || isTaskInFlight(stored))) return null;
    resuming = true;
    if (stored.phase !== 'attention') {
      reservation = stored.creditReservationId;
      return holdTask(stored);
    }
    const held = holdTask(markTaskResumed(stored));
    reservation = held.creditReservationId;
    patch(node.id, { generationStatus: held.phase, generationError: undefined, mediaTask: held });
    return held;
  };

  async function textRun(f: RunFrame): Promise<string> {
    const content = str(f.node.content);
    if (!f.prompt && !content.trim() && !f.upstream.texts.length && !f.upstream.images.length) throw new Error(agentRunTexts.textEmpty);
    // A text run has no task; the lease keeps the node's view from taking it for an interrupted one.
    release = leaseTask(textRunLeaseId(f.node.id));
    const messages = agentTextMessages(f.upstream.texts, content, f.prompt);
    const { apiBase, apiKey, requestModelId } = f.route;
    const answer = f.upstream.images.length
      ? await requests.visionChatCompletion(apiBase, apiKey, requestModelId, messages, f.upstream.images, props.getProjectId?.())
      : await requests.chatCompletion(apiBase, apiKey, requestModelId, messages);
    // A text answer has no task to be taken up later: said, not reported as written.
    if (!open()) throw new Error(agentRunTexts.textLeftBehind(name));
    const modelId = requestModelIdOf(f.model);
    patch(f.node.id, { content: answer, generationStatus: 'success', generationError: undefined, generationModelId: modelId, generationCount: 1 });
    const now = Date.now();
    addHistory([
      {
        id: String(now),
        type: 'text',
        content: answer,
        nodeName: str(f.node.name) || 'Text',
        promptText: f.prompt,
        modelId,
        requestModelId,
        actualModelId: requestModelId,
        modelName: f.model.name,
        timestamp: now,
      },
    ]);
    return agentRunTexts.textDone(name);
  }

  async function imageRun(f: RunFrame): Promise<string> {
    if (!f.fullPrompt.trim() && !f.upstream.images.length) throw new Error(agentRunTexts.imageEmpty);
    const { node, route } = f;
    const modelId = requestModelIdOf(f.model);
    const config = getImageModelConfig(modelId);
    const resolution = config.resolutions.includes(str(node.resolution)) ? str(node.resolution) : config.defaultResolution;
    const ratio = config.ratios.includes(str(node.aspectRatio)) ? str(node.aspectRatio) : config.defaultRatio;
    const quality = str(node.imageQuality) || config.defaultQuality;
    const plan = planImageRequest(modelId, resolution);
    const size = imageRequestSize(resolution, ratio, plan.logicalModelId);
    const official = isOfficial(route);
    const requestModel = official ? plan.requestModelId : route.requestModelId;
    const estimate = route.usesCustomRelay ? 0 : plan.estimatedPoints * f.count;

    const resumed = resumable(node, 'image');
    if (!resumed) newTask('image', requestModel, route);
    if (!reservation && official) {
      reservation = props.reserveCredits({
        label: name,
        model: plan.logicalModelId,
        summary: [f.model.name, ratio, resolution].join(' · '),
        requestModel: plan.requestModelId,
        estimatedPoints: plan.estimatedPoints * f.count,
      });
      holdTask({ ...task!, creditReservationId: reservation, updatedAt: Date.now() });
    }
    patch(node.id, {
      generationRequestModelId: requestModel,
      generationEstimatedPoints: estimate,
      generationActualModelId: undefined,
      generationActualPoints: undefined,
      generationPointsBalance: undefined,
      generationRequestId: task!.operationId,
      mediaTask: task,
    });

    const options = {
      aspectRatio: ratio,
      quality,
      // A relay is asked for the model the user chose there, never for the catalog's fallbacks.
      fallbackModels: route.usesCustomRelay ? [] : plan.fallbackModelIds,
      operationId: task!.operationId,
      projectId: props.getProjectId?.(),
      onTaskSubmitted: submitted(false),
    };
    let result: ImageResult;
    if (resumed && route.usesCustomRelay) {
      if (!resumed.taskId) throw new Error(agentRunTexts.relayImageWithoutId);
      result = await requests.resumeImageTask(route.apiBase, route.apiKey, resumed.requestModel || requestModel, resumed.taskId);
    } else if (resumed) {
      result = await requests.recoverImageRequest(resumed.requestModel || requestModel, resumed.operationId);
    } else if (f.upstream.images.length) {
      result = await requests.editImages(route.apiBase, route.apiKey, requestModel, f.fullPrompt, f.upstream.images, size, f.count, options);
    } else {
      result = await requests.generateImages(route.apiBase, route.apiKey, requestModel, f.fullPrompt, size, f.count, options);
    }
    const urls = result.urls.filter(Boolean);
    if (!urls.length) throw new Error(agentRunTexts.noImageResult);

    const settled = settleResult(f, result, urls[0], plan.estimatedPoints * f.count);
    writeMedia(f, 'image', urls, { result, ...settled }, { generationModelId: modelId, historyModelId: modelId, estimate, extra: { autoFitImageOnLoad: true } });
    return doneText(f, '', settled.points, settled.balance);
  }

  async function videoRun(f: RunFrame): Promise<string> {
    if (!f.fullPrompt.trim()) throw new Error(agentRunTexts.videoEmpty);
    const { node, model, route } = f;
    const resolution = resolveVideoResolution(model.id, str(node.videoResolution) || undefined);
    const duration = resolveVideoDuration(model.id, typeof node.videoDuration === 'number' ? node.videoDuration : undefined, resolution);
    const ratio = resolveVideoRatio(model.id, str(node.aspectRatio) || undefined);
    const generateAudio = resolveVideoAudioMode(model.id, typeof node.videoGenerateAudio === 'boolean' ? node.videoGenerateAudio : undefined);
    const requestModel = route.usesCustomRelay ? requestModelIdOf(model) : videoRequestModelId(model.id, duration, resolution);
    const directApi = route.usesCustomRelay ? { directApi: { protocol: route.relayProtocol, model: route.requestModelId } } : {};

    let resumed = resumable(node, 'video');
    if (!resumed) {
      const fresh = newTask('video', requestModel, route);
      patch(node.id, {
        generationStatus: 'pending',
        generationError: undefined,
        generationModelId: model.id,
        generationRequestModelId: requestModel,
        generationRequestId: fresh.operationId,
        mediaTask: fresh,
      });
    } else if (!resumed.taskId) {
      if (route.usesCustomRelay) throw new Error(agentRunTexts.relayVideoWithoutId);
      const found = await requests.findVideoTaskByOperation(resumed.operationId);
      resumed = holdTask({
        ...markTaskSubmitted(resumed, found.taskId),
        ...(found.billing?.requestId ? { billingRequestId: found.billing.requestId } : {}),
        ...(found.actualModel ? { providerModel: found.actualModel } : {}),
      });
      patch(node.id, { generationStatus: 'processing', generationRequestId: resumed.operationId, mediaTask: resumed });
    }

    const result: VideoResult = resumed
      ? await requests.resumeVideoTask(route.apiBase, route.apiKey, resumed.requestModel || requestModel, resumed.taskId!, { ...directApi })
      : await requests.generateVideo(route.apiBase, route.apiKey, requestModel, f.fullPrompt, {
          aspectRatio: ratio,
          size: videoRequestSize(model.id, resolution, ratio),
          resolution,
          duration,
          generateAudio,
          operationId: task!.operationId,
          onTaskSubmitted: submitted(false),
          ...directApi,
        });
    if (!result.url) throw new Error('视频生成失败：接口没有返回视频地址。');
    const settled = settleResult(f, result, result.url, undefined);
    const modelId = requestModelIdOf(model);
    writeMedia(f, 'video', [result.url], { result, ...settled }, { generationModelId: modelId, historyModelId: modelId });
    return doneText(f, '视频', settled.points, settled.balance);
  }

  async function audioRun(f: RunFrame): Promise<string> {
    if (!f.fullPrompt.trim()) throw new Error(agentRunTexts.audioEmpty);
    const { node, route } = f;
    const m = route.requestModelId;
    const capability = audioCapabilityFor(m);
    const suno = isSunoModel(m);
    const estimate = route.usesCustomRelay ? 0 : audioRunEstimate;

    const resumed = resumable(node, 'audio');
    if (!resumed) {
      const fresh = newTask('audio', m, route);
      patch(node.id, {
        generationStatus: 'pending',
        generationError: undefined,
        generationModelId: m,
        generationRequestModelId: m,
        generationEstimatedPoints: estimate,
        generationActualPoints: undefined,
        generationPointsBalance: undefined,
        generationRequestId: fresh.operationId,
        mediaTask: fresh,
      });
    }

    let result: AudioResult;
    if (resumed && route.usesCustomRelay) {
      if (!isSunoModel(resumed.requestModel || m) || !resumed.taskId) throw new Error(agentRunTexts.relayAudioWithoutId);
      result = await requests.pollMusicTask(route.apiBase, route.apiKey, resumed.requestModel || m, resumed.taskId);
    } else if (resumed) {
      result = await requests.recoverAudioRequest(resumed.requestModel || m, resumed.operationId);
    } else if (suno) {
      const title = str(node.audioTitle).trim();
      const tags = str(node.audioStyle).trim();
      const negativeTags = str(node.audioNegativeStyle).trim();
      result = await requests.generateMusic(route.apiBase, route.apiKey, m, f.fullPrompt, {
        ...(title ? { title } : {}),
        ...(tags ? { tags } : {}),
        ...(negativeTags ? { negativeTags } : {}),
        instrumental: typeof node.audioInstrumental === 'boolean' ? node.audioInstrumental : capability.defaultInstrumental,
        customMode: typeof node.audioCustomMode === 'boolean' ? node.audioCustomMode : false,
        operationId: task!.operationId,
        onTaskSubmitted: submitted(true),
      });
    } else {
      result = await requests.generateSpeech(route.apiBase, route.apiKey, m, f.fullPrompt, {
        voice: str(node.audioVoiceId) || capability.defaultVoiceId,
        speed: clampSpeechSpeed(m, typeof node.audioSpeed === 'number' ? node.audioSpeed : undefined),
        operationId: task!.operationId,
      });
    }
    if (!result.url) throw new Error('音频生成失败：接口没有返回音频地址。');
    const settled = settleResult(f, result, result.url, audioRunEstimate);
    writeMedia(f, 'audio', [result.url], { result, ...settled }, { generationModelId: m, historyModelId: m, estimate });
    return doneText(f, '语音', settled.points, settled.balance);
  }

  function failure(error: unknown): AgentCommandResult {
    const message = messageOf(error);
    const fail = { ok: false, action: command.action, message };
    let node: CanvasNodeRecord;
    try {
      node = resolveAgentNode(ctx.nodes(), nodeId || command.node);
    } catch {
      return fail;
    }
    const current = task as MediaTask | null;
    if (current && error instanceof MediaTaskStillProcessingError) {
      const next = current.taskId || !error.taskId ? markTaskPolled(current) : markTaskSubmitted(current, error.taskId);
      patch(node.id, { generationStatus: 'processing', generationError: undefined, generationRequestId: next.operationId, mediaTask: next });
      return { ok: true, action: command.action, message: agentRunTexts.stillRunning(nameOrId(node)) };
    }
    // A continued task whose query got no word from the service (the network, a busy
    // service, the sign-in) still runs and stays charged: the node's recovery asks again.
    if (current && resuming && (isTransientQueryFailure(error) || isSessionRefusal(error))) {
      const next = { ...markTaskPolled(current), phase: current.phase };
      patch(node.id, { generationStatus: next.phase, generationError: undefined, generationRequestId: next.operationId, mediaTask: next });
      return { ok: true, action: command.action, message: agentRunTexts.stillRunning(nameOrId(node)) };
    }
    if (reservation) refund(reservation, message);
    patch(node.id, { generationStatus: 'failed', generationError: message, ...(current ? { mediaTask: markTaskFailed(current, message) } : {}) }, false);
    return fail;
  }

  try {
    const outcome = await body();
    return typeof outcome === 'string' ? { ok: true, action: command.action, message: outcome } : outcome;
  } catch (error) {
    return failure(error);
  } finally {
    release();
  }
}

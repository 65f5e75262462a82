// What an audio node does behind its workbench: the writing assistant, the Suno
// follow-up actions (extend, cover, stems) run as tasks of their own, and the voice
// clone. It also fills the workbench's props from the node, its model and route.
import { emitStarCharge } from '../../generation/account/accountClient';
import { audioCapabilityFor, type AudioCapability } from '../../generation/audioWorkbench/audioPresets';
import { chatCompletion } from '../../generation/requests/chat';
import { costToPoints } from '../../generation/models/imageModels';
import { createMediaTask, markTaskFailed, markTaskStillProcessing, markTaskSubmitted, markTaskSucceeded, withTaskProgress, type MediaTask } from '../../generation/requests/mediaTask';
import { chatModels, requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import type { AdvancedAction } from '../../generation/models/modelRoutes';
import { generateMusic, isSunoModel, type AudioResult } from '../../generation/requests/music';
import { describeRoute, resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import { isNetworkFailure, MediaTaskStillProcessingError, readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import { isTaskLeased, leaseTask } from '../../generation/requests/taskLeases';
import { createVoiceClone, uploadVoiceCloneSample, type VoiceCloneResult } from '../../generation/requests/speech';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import type { NodeRecordLike } from '../api/fields';
import { audioEstimatedPoints, buildAudioTrackList } from '../media/audioTracks';
import { historyModelUnavailableLabel, type NodeRouteCapabilities } from './modelChoice';
import { officialRouteErrorText, projectBoundCharge, projectBoundWrites, type NodeWrites } from './runNode';

export type SunoAction = AdvancedAction;
type TextAssistantMode = 'lyrics' | 'sound-design';

export interface SunoActionRequest {
  action: SunoAction;
  prompt?: string;
  continueAt?: number;
  stemType?: string;
}

interface VoiceCloneRequest {
  file?: File | null;
  voiceId: string;
  previewText?: string;
  noiseReduction?: boolean;
  volumeNormalization?: boolean;
}

export const audioActionTexts = Object.freeze({
  noAssistantModel: '没有可用的文字模型，请先在模型设置中启用一个文字模型。',
  sunoOnly: '高级音乐处理仅在 Suno 音乐模型中可用。',
  stillRunning: '当前音乐任务仍在处理中，请完成后再执行高级操作。',
  noSource: '当前音频没有 Suno 源任务 ID。请先在这个节点完成一次 Suno 生成，再执行续写、翻唱或分轨。',
  noFileId: '克隆样本没有有效的 file_id，请重新选择样本。',
  cloneRunning: '克隆音色仍在创建中，请完成后再试。',
  relayCloneBilling: '自有中转由上游计费，不扣星辰点',
  officialCloneBilling: '官方线路预计 150 星辰点，以服务端结算为准',
});

const sunoActionLabels: Readonly<Record<SunoAction, string>> = Object.freeze({ extend: '续写', cover: '风格翻唱', stems: '人声分轨' });

const lyricsPrompt =
  '你是专业中文歌曲作词与结构设计助手。' +
  '根据用户主题输出可直接交给音乐生成模型的完整歌词。' +
  '使用 [Verse]、[Pre-Chorus]、[Chorus]、[Bridge] 等英文段落标记。' +
  '歌词要有清晰叙事、押韵自然、避免解释和 Markdown 代码块。';
const soundDesignPrompt =
  '你是专业影视声音设计提示词助手。' +
  '把用户想法整理成可直接交给声音生成模型的中文描述。' +
  '写清场景、声音来源、材质、远近、强弱变化和时长；除非用户要求，否则不要音乐和人声。' +
  '只输出最终声音描述，不要解释和 Markdown。';
const speechPrompt =
  '你是专业台词与口播表演助手。' +
  '根据用户的人物、情绪、语速、停顿和使用场景，改写出可直接进行 TTS 的台词。' +
  '不要把音色设计说明混入要被朗读的台词；只输出最终台词，不要解释。';
// A music node's description mode: the answer replaces the prompt of the non-custom mode.
const musicDescriptionPrompt =
  '你是专业音乐制作与编曲描述助手。' +
  '把用户想法整理成可直接交给音乐生成模型的中文编曲描述。' +
  '写清主题、情绪、曲风、速度、主要乐器、段落变化和使用场景；不要写完整歌词。' +
  '只输出一段最终描述，不超过 400 字，不要解释和 Markdown。';

/** The system prompt of the writing assistant for a mode and the node's audio mode. */
export function textAssistantSystemPrompt(mode: TextAssistantMode, audioMode: AudioCapability['mode']): string {
  if (mode === 'lyrics') return lyricsPrompt;
  if (audioMode === 'sound-design') return soundDesignPrompt;
  if (audioMode === 'music') return musicDescriptionPrompt;
  return speechPrompt;
}

/** The node's chat models, and the one the assistant uses. */
export function assistantModelOf(node: NodeRecordLike, models: readonly ModelConfig[]): { chatModels: ModelConfig[]; assistant: ModelConfig | null } {
  const own = models.filter((m) => m.category === 'llm');
  const wanted = typeof node.audioAssistantModelId === 'string' ? node.audioAssistantModelId : '';
  const assistant = own.find((m) => m.id === wanted) ?? own[0] ?? chatModels[0] ?? null;
  return { chatModels: own, assistant };
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmed = (v: unknown) => str(v).trim();

interface AudioWorkbenchInput {
  node: NodeRecordLike;
  models: readonly ModelConfig[];
  chosenModel: ModelConfig | null;
  routeCapabilities: NodeRouteCapabilities | null | undefined;
}

/** The data props of the audio workbench; the handlers are bound by the node. */
interface AudioWorkbenchData {
  modelName: string;
  modelId: string;
  textAssistantModelName: string;
  textAssistantModels: { id: string; name: string }[];
  selectedTextAssistantModelId: string;
  capabilities: AudioCapability;
  sunoAdvancedActions: SunoAction[];
  voiceCloneBillingLabel: string;
}

export function audioWorkbenchProps({ node, models, chosenModel, routeCapabilities }: AudioWorkbenchInput): AudioWorkbenchData {
  const modelId = chosenModel ? requestModelIdOf(chosenModel) : '';
  const { chatModels: own, assistant } = assistantModelOf(node, models);
  const relayId = assistant?.customRelayEnabled ? trimmed(assistant.customRelayModelId) : '';
  const onRelay = !!chosenModel?.customRelayEnabled;
  const actions = !onRelay && isSunoModel(modelId) ? (routeCapabilities?.sunoAdvancedActions ?? []).filter((a) => a === 'extend' || a === 'cover' || a === 'stems') : [];
  return {
    modelName: node.historyModelUnavailable === true ? historyModelUnavailableLabel : chosenModel?.name ?? '',
    modelId,
    textAssistantModelName: assistant ? `${assistant.name} · ${relayId || requestModelIdOf(assistant)}` : '',
    textAssistantModels: own.map((m) => ({ id: m.id, name: m.name })),
    selectedTextAssistantModelId: assistant?.id ?? '',
    capabilities: audioCapabilityFor(modelId),
    sunoAdvancedActions: [...actions],
    voiceCloneBillingLabel: onRelay ? audioActionTexts.relayCloneBilling : audioActionTexts.officialCloneBilling,
  };
}

interface AudioActionRequests {
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: typeof resolveRelay;
  chatCompletion: typeof chatCompletion;
  generateMusic: typeof generateMusic;
  uploadVoiceCloneSample: typeof uploadVoiceCloneSample;
  createVoiceClone: typeof createVoiceClone;
  emitStarCharge: typeof emitStarCharge;
}

const defaultRequests: AudioActionRequests = { getGlobalApiKey, resolveRelay, chatCompletion, generateMusic, uploadVoiceCloneSample, createVoiceClone, emitStarCharge };

/** What the handlers read of the node and workspace, and the callbacks they write with. */
export interface AudioActionHost extends NodeWrites {
  /** The node as it is now. */
  node: () => NodeRecordLike;
  models: readonly ModelConfig[];
  chosenModel: ModelConfig | null;
  globalApiEndpoint?: string;
  requests?: Partial<AudioActionRequests>;
}

const requestsOf = (host: AudioActionHost): AudioActionRequests => ({ ...defaultRequests, ...host.requests });

async function routeFor(requests: AudioActionRequests, model: ModelConfig, endpoint: string | undefined): Promise<RelayResolution> {
  const key = await requests.getGlobalApiKey();
  return requests.resolveRelay(model, endpoint ?? '', key);
}

const isOfficial = (route: RelayResolution) => !route.usesCustomRelay && !route.apiBase.trim();

export async function runTextAssistant(host: AudioActionHost, input: string, mode: TextAssistantMode): Promise<string> {
  const requests = requestsOf(host);
  const node = host.node();
  const { assistant } = assistantModelOf(node, host.models);
  if (!assistant) throw new Error(audioActionTexts.noAssistantModel);
  const route = await routeFor(requests, assistant, host.globalApiEndpoint);
  const audioMode = audioCapabilityFor(host.chosenModel ? requestModelIdOf(host.chosenModel) : '').mode;
  const messages = [
    { role: 'system' as const, content: textAssistantSystemPrompt(mode, audioMode) },
    { role: 'user' as const, content: input },
  ];
  return requests.chatCompletion(route.apiBase, route.apiKey, route.requestModelId, messages);
}

/** The source task and track of a follow-up action. */
export function sunoActionSource(node: NodeRecordLike): { sourceTaskId: string; track: number } {
  const task = node.mediaTask as Partial<MediaTask> | undefined;
  const latest = trimmed(task?.taskId);
  const stored = trimmed(node.audioSourceTaskId);
  const useLatest = !!latest && (!stored || node.generationStatus === 'success');
  const raw = useLatest ? node.audioActiveTrackIndex : node.audioSourceTrackIndex;
  const track = typeof raw === 'number' && Number.isFinite(raw) ? Math.max(1, raw) : 1;
  return { sourceTaskId: useLatest ? latest : stored, track };
}

function sunoHistoryPrompt(node: NodeRecordLike, request: SunoActionRequest): string | undefined {
  const prompt = trimmed(request.prompt);
  if (request.action === 'stems') return `人声分轨：${request.stemType || 'lead_vocal'}`;
  if (request.action === 'cover') return prompt || `风格翻唱：${trimmed(node.audioStyle) || '沿用当前风格'}`;
  return prompt || trimmed(node.promptText) || undefined;
}

export async function runSunoAdvancedAction(actionHost: AudioActionHost, request: SunoActionRequest): Promise<void> {
  const host = projectBoundWrites(actionHost);
  const merged = requestsOf(host);
  const requests = { ...merged, emitStarCharge: projectBoundCharge(merged.emitStarCharge, host) };
  const node = host.node();
  const model = host.chosenModel;
  const modelId = model ? requestModelIdOf(model) : '';
  if (!model || !isSunoModel(modelId)) throw new Error(audioActionTexts.sunoOnly);
  if (node.generationStatus === 'pending' || node.generationStatus === 'processing') throw new Error(audioActionTexts.stillRunning);
  const { sourceTaskId, track } = sunoActionSource(node);
  if (!sourceTaskId) throw new Error(audioActionTexts.noSource);
  const route = await routeFor(requests, model, host.globalApiEndpoint);
  if (host.isProjectOpen && !host.isProjectOpen()) return;
  // Nothing in the node has changed before this point.
  const official = isOfficial(route);
  const stemType = request.action === 'stems' ? request.stemType || 'lead_vocal' : request.stemType;
  const historyPrompt = sunoHistoryPrompt(node, request);
  let task = createMediaTask('audio', modelId, route.usesCustomRelay ? route.relayProtocol : undefined, describeRoute(route));
  const estimated = route.usesCustomRelay ? 0 : audioEstimatedPoints;
  const label = sunoActionLabels[request.action];
  if (official && host.credits) {
    const id = host.credits.reserveCredits({ label: str(node.name) || '音频', model: modelId, summary: `${model.name} · ${label}`, requestModel: modelId, estimatedPoints: estimated });
    task = { ...task, creditReservationId: id };
  }
  // Held while the request is out, so a view of the node mounted afresh does not resume it too.
  const release = leaseTask(task.operationId);
  try {
    host.update({
      audioSourceTaskId: sourceTaskId,
      audioSourceTrackIndex: track,
      audioTransformAction: request.action,
      generationStatus: 'pending',
      generationError: undefined,
      generationModelId: modelId,
      generationRequestModelId: modelId,
      generationEstimatedPoints: estimated,
      generationActualPoints: undefined,
      generationPointsBalance: undefined,
      generationRequestId: task.operationId,
      mediaTask: task,
    });
    let result: AudioResult;
    try {
      result = await requests.generateMusic(route.apiBase, route.apiKey, route.usesCustomRelay ? route.requestModelId : modelId, trimmed(request.prompt), {
        action: request.action,
        sourceTaskId,
        audioIndex: track,
        continueAt: request.continueAt,
        stemType: stemType || 'lead_vocal',
        ...(trimmed(node.audioTitle) ? { title: trimmed(node.audioTitle) } : {}),
        ...(trimmed(node.audioStyle) ? { tags: trimmed(node.audioStyle) } : {}),
        ...(trimmed(node.audioNegativeStyle) ? { negativeTags: trimmed(node.audioNegativeStyle) } : {}),
        customMode: node.audioCustomMode === true,
        operationId: task.operationId,
        onTaskSubmitted: (taskId) => {
          task = markTaskSubmitted(task, taskId);
          host.update({ generationStatus: 'processing', generationRequestId: task.operationId, mediaTask: task });
        },
        onProgress: (percent) => {
          task = withTaskProgress(task, percent);
          host.update({ generationStatus: 'processing', mediaTask: task });
        },
      });
    } catch (error) {
      if (error instanceof MediaTaskStillProcessingError) {
        task = markTaskStillProcessing(task, error);
        host.update({ generationStatus: 'processing', generationError: undefined, generationRequestId: task.operationId, mediaTask: task });
        return;
      }
      const text = officialRouteErrorText(error);
      if (task.creditReservationId) host.credits?.refundCredits(task.creditReservationId, text);
      host.update({ generationStatus: 'failed', generationError: text, mediaTask: markTaskFailed(task, text) });
      throw error;
    }

    const points = route.usesCustomRelay ? 0 : readPointsConsumed(result.billing) ?? costToPoints(result.actualCost);
    const balance = route.usesCustomRelay ? undefined : readPointsBalance(result.billing);
    const actual = result.actualModel || result.requestedModel;
    task = markTaskSucceeded(task, { resultUrl: result.url, providerModel: actual, actualRouteId: result.billing?.routeId, billingRequestId: result.billing?.requestId });
    const tracks = buildAudioTrackList(result, { action: request.action, ...(request.action === 'stems' ? { stemType: stemType || 'lead_vocal' } : {}) });
    host.setContent(result.url);
    const baseName = `${str(node.name) || '音频'} · ${label}`;
    for (const t of tracks.audioTracks) {
      const name = `${baseName} · ${t.displayLabel}`;
      host.addHistory?.({ type: 'audio', content: t.url, nodeName: name, promptText: historyPrompt, modelId, requestModelId: result.requestedModel, actualModelId: actual, modelName: `${model.name} · ${label}` });
      host.addAsset?.({ type: 'audio', data: t.url, name, prompt: historyPrompt });
    }
    host.update({
      audioTracks: tracks.audioTracks,
      audioActiveTrackIndex: tracks.audioActiveTrackIndex,
      generationStatus: 'success',
      generationError: undefined,
      generationRequestModelId: result.requestedModel,
      generationActualModelId: actual,
      generationActualPoints: points,
      generationPointsBalance: balance,
      generationRequestId: task.operationId,
      mediaTask: task,
    });
    if (task.creditReservationId) host.credits?.settleCredits(task.creditReservationId, { actualPoints: points ?? estimated, requestModel: result.requestedModel, providerModel: actual });
    // No event for 0 points.
    if (official && points) requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: balance });
  } finally {
    release();
  }
}

function newVoiceCloneOperationId(): string {
  const uuid = globalThis.crypto?.randomUUID;
  if (typeof uuid === 'function') return `mivo-voice-clone-${uuid.call(globalThis.crypto)}`;
  return `mivo-voice-clone-${Date.now()}-${Math.random().toString(36).slice(2, 10).padEnd(8, '0')}`;
}

const cloneLeaseId = (nodeId: string) => `mivo-voice-clone-run:${nodeId}`;

export async function cloneVoice(host: AudioActionHost, request: VoiceCloneRequest): Promise<VoiceCloneResult> {
  // One clone per node at a time: a second would upload and charge again.
  const leaseId = cloneLeaseId(String(host.node().id));
  if (isTaskLeased(leaseId)) throw new Error(audioActionTexts.cloneRunning);
  const release = leaseTask(leaseId);
  try {
    return await cloneVoiceOnce(host, request);
  } finally {
    release();
  }
}

async function cloneVoiceOnce(host: AudioActionHost, request: VoiceCloneRequest): Promise<VoiceCloneResult> {
  const requests = requestsOf(host);
  const fail = (error: unknown) => {
    // Only a creation that ended for sure gives up its operation id.
    const unsettled = error instanceof MediaTaskStillProcessingError || isNetworkFailure(error);
    host.update({ audioCloneStatus: 'failed', audioCloneError: error instanceof Error ? error.message : String(error), ...(unsettled ? {} : { audioClonePending: undefined }) });
    return error;
  };
  try {
    const model = host.chosenModel;
    if (!model) throw new Error('没有可用的模型，请先在设置中配置模型。');
    const route = await routeFor(requests, model, host.globalApiEndpoint);
    const node = host.node();
    let fileId = trimmed(node.audioCloneFileId);
    let routeId = trimmed(node.audioCloneRouteId);
    // A creation whose answer never said how it ended is asked for again under its own
    // operation id, so the service charges it once.
    const voiceId = (request.voiceId ?? '').trim();
    const open = node.audioClonePending as { operationId?: string; fileId?: string; voiceId?: string } | undefined;
    const pendingFor = (file: string) => ({
      operationId: open?.operationId && open.fileId === file && open.voiceId === voiceId ? open.operationId : newVoiceCloneOperationId(),
      fileId: file,
      voiceId,
    });
    let pending: { operationId: string; fileId: string; voiceId: string };
    if (request.file) {
      host.update({ audioCloneStatus: 'uploading', audioCloneError: undefined, audioCloneSampleName: request.file.name });
      const upload = await requests.uploadVoiceCloneSample(route.apiBase, route.apiKey, route.requestModelId, request.file);
      fileId = trimmed(upload.fileId);
      routeId = trimmed(upload.routeId);
      pending = pendingFor(fileId);
      host.update({ audioCloneStatus: 'cloning', audioCloneFileId: fileId, audioCloneRouteId: routeId || undefined, audioCloneProvider: upload.provider, audioClonePending: pending });
    } else {
      pending = pendingFor(fileId);
      host.update({ audioCloneStatus: 'cloning', audioCloneError: undefined, audioClonePending: pending });
    }
    if (!fileId) throw new Error(audioActionTexts.noFileId);
    const operationId = pending.operationId;
    const result = await requests.createVoiceClone(route.apiBase, route.apiKey, route.requestModelId, fileId, {
      voiceId: request.voiceId,
      previewText: request.previewText,
      noiseReduction: request.noiseReduction,
      volumeNormalization: request.volumeNormalization,
      ...(routeId ? { routeId } : {}),
      operationId,
    });
    host.update({
      audioClonePending: undefined,
      audioCustomVoiceId: result.voiceId,
      audioCloneStatus: 'ready',
      audioCloneError: undefined,
      audioClonePreviewUrl: result.previewUrl,
      audioCloneRouteId: result.routeId || routeId || undefined,
      audioCloneActivatedAt: Date.now(),
    });
    const points = readPointsConsumed(result.billing);
    if (isOfficial(route) && points) requests.emitStarCharge({ requestId: result.billing?.requestId, points, balanceAfter: readPointsBalance(result.billing) });
    return result;
  } catch (error) {
    throw fail(error);
  }
}

/** The three workbench handlers bound to one node's host. */
export function audioWorkbenchHandlers(host: AudioActionHost) {
  return {
    onRunTextAssistant: (input: string, mode: TextAssistantMode) => runTextAssistant(host, input, mode),
    onRunSunoAdvancedAction: (request: SunoActionRequest) => runSunoAdvancedAction(host, request),
    onCloneVoice: (request: VoiceCloneRequest) => cloneVoice(host, request),
  };
}

// The run action of a node: guards, preparation, route, the task lease and the failure
// path around the run steps of the node's kind (nodes/<kind>/run.ts). Everything it
// changes goes through the host's callbacks; the request functions are the generation
// layer's (replaceable for tests).
import { chatCompletion, visionChatCompletion } from '../../generation/requests/chat';
import { editImages, generateImages } from '../../generation/requests/images';
import { emitStarCharge } from '../../generation/account/accountClient';
import { markTaskFailed, markTaskStillProcessing, type MediaTask } from '../../generation/requests/mediaTask';
import { requestModelIdOf, type ModelConfig } from '../../generation/models/modelCatalog';
import { resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import type { CreditReservationRequest } from '../../generation/account/creditLedger';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import { isTaskLeased, leaseTask } from '../../generation/requests/taskLeases';
import type { NodeApi, NodeCreditLedger } from '../../core/nodeApi';
import type { CanvasNodeRecord, HistoryItem } from '../../core/records';
import type { NodeRecordLike } from '../api/fields';
import type { EdgeEnds, PromptSegment } from '../prompt/segments';
import { normalizePromptSegments } from '../prompt/segments';
import { promptTextFromSegments } from './generationInput';
import { collectUpstreamInputs, type UpstreamInputs } from './upstreamInputs';
import { generateVideo } from '../../generation/requests/video';
import { generateSpeech } from '../../generation/requests/speech';
import { generateMusic } from '../../generation/requests/music';
import { upstreamNodesOf } from '../prompt/segments';
import type { VideoRunSettings } from './mediaRuns';
import type { SunoActionRequest } from './audioActions';
import type { NodeRouteCapabilities } from './modelChoice';
import { kindRunOf, type NodeRunContext } from './runSteps';
import { runTexts } from './runTexts';
import { userFacingMessage } from '../../shell/rawErrors';

export { runTexts } from './runTexts';

export type RunEntryMode = 'default' | 'edit-current';

const runGuardMs = 800;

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

/** The node's failure text: Chinese, with any raw engine or system text in it logged instead. */
export function officialRouteErrorText(error: unknown): string {
  const text = messageOf(error);
  return /ai_proxy_not_configured/i.test(text) ? runTexts.officialNotConfigured : userFacingMessage(text);
}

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

/** What the node writes go through: the workspace's node callbacks. */
type NodeWriteApi = Pick<NodeApi, 'onUpdateNode' | 'onContentChange'> & Partial<Pick<NodeApi, 'onHistoryAdd' | 'onAssetAdd'> & NodeCreditLedger>;

/**
 * The writes of one node through the workspace's callbacks: its fields and content go
 * through the api `current` answers when they are made; history, library and ledger are
 * the ones it answers now (no ledger unless all three of its calls are there).
 */
export function nodeWritesOf(current: () => NodeWriteApi, nodeId: string, isProjectOpen?: () => boolean): NodeWrites {
  const api = current();
  const { reserveCredits, settleCredits, refundCredits } = api;
  const writes: NodeWrites = {
    update: (patch) => current().onUpdateNode(nodeId, patch as Partial<CanvasNodeRecord>),
    setContent: (text) => current().onContentChange(nodeId, text),
    addHistory: api.onHistoryAdd,
    addAsset: api.onAssetAdd,
    credits: reserveCredits && settleCredits && refundCredits ? { reserveCredits, settleCredits, refundCredits } : undefined,
  };
  if (isProjectOpen) writes.isProjectOpen = isProjectOpen;
  return writes;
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
  const steps = kindRunOf(node.type)?.node;
  const isTransform = steps?.transforms?.(node, upstreamTypes) ?? false;
  try {
    const referenceImages = [...new Set(upstream.upstreamImages.filter(Boolean))];
    const nodeText = steps?.liveText?.(node) ?? str(node.content);
    const hasUpstreamText = upstream.upstreamContents.length > 0;
    if (steps?.inputMissing && !prompt.trim() && !hasUpstreamText && !referenceImages.length) return fail(steps.inputMissing);
    if (!isTransform && !prompt.trim() && !hasUpstreamText && !referenceImages.length && !nodeText.trim()) return;
    if (!model) return fail(steps?.noModel ?? runTexts.noModel);
    if (!steps) return;
    const editImage = currentImage || host.currentImageRef || '';
    const refusal = steps.refuse?.({ entryMode, editImage });
    if (refusal) return fail(refusal);

    // The record's node list holds the live text of on-screen editors.
    const liveNodes = host.nodes().map((n) => {
      const live = kindRunOf(n.type)?.node.liveText?.(n);
      return live !== undefined ? { ...n, content: live } : n;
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

    if (steps.pendingAtStart) host.update({ generationStatus: 'pending', generationError: undefined, generationModelId: modelId, generationCount: 1 });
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
    const ctx: NodeRunContext = {
      node,
      liveNodes,
      edges: host.edges(),
      model,
      modelId,
      route,
      prompt,
      segments,
      upstream,
      referenceImages,
      nodeText,
      entryMode,
      editImage,
      isTransform,
      projectId: host.projectId,
      lang: host.lang,
      t: host.t,
      firstFrameNodeId: host.firstFrameNodeId,
      lastFrameNodeId: host.lastFrameNodeId,
      imageSettings: host.imageSettings,
      videoSettings: host.videoSettings,
      routeCapabilities: host.routeCapabilities,
      runSunoAdvancedAction: host.runSunoAdvancedAction,
      requests,
      update: host.update,
      setContent: host.setContent,
      addHistory: host.addHistory,
      addAsset: host.addAsset,
      toast: host.toast,
      applyAspectRatio: host.applyAspectRatio,
      credits: host.credits,
      setTask,
      getTask: () => task,
      rememberContent: (content: string) => (previousContent = content),
      rememberTaskId: (taskId: string) => (knownTaskId = taskId),
      lease: (id: string) => {
        releaseLease();
        releaseLease = leaseTask(id);
      },
    };
    const { failureText } = steps;
    try {
      await steps.run(ctx);
    } catch (error) {
      failurePath(error);
    }

    function failurePath(error: unknown) {
      const current = task as MediaTask | null;
      const base = officialRouteErrorText(error);
      const text = failureText ? failureText(base, knownTaskId ?? current?.taskId) : base;
      // The placeholder gives way to what the node held before the run, whatever its end.
      const restore = previousContent !== undefined ? { content: previousContent } : {};
      if (current && error instanceof MediaTaskStillProcessingError) {
        const next = markTaskStillProcessing(current, error);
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

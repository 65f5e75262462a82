// The agent's `node.run`: generation on one node without its run button, through the
// same request layer, media tasks, history, library and points as the node's own run.
// The task is stored on the node before anything is sent and leased while the run
// drives it, so the node's recovery takes it up only once the run is done with it.
// The request and result of each kind are the kind's own agent run step (nodes/<kind>/run.ts).
import type { CanvasEdgeRecord, CanvasNodeRecord, HistoryItem } from '../../core/records';
import { emitStarCharge } from '../../generation/account/accountClient';
import { chatCompletion, visionChatCompletion } from '../../generation/requests/chat';
import { costToPoints } from '../../generation/models/imageModels';
import { editImages, generateImages, resumeImageTask } from '../../generation/requests/images';
import {
  createMediaTask,
  isTaskInFlight,
  markBillingReported,
  markTaskFailed,
  markTaskPolled,
  markTaskResumed,
  markTaskStillProcessing,
  markTaskSubmitted,
  markTaskSucceeded,
  type MediaTask,
  type MediaTaskKind,
} from '../../generation/requests/mediaTask';
import { generateMusic, pollMusicTask } from '../../generation/requests/music';
import { recoverAudioRequest, recoverImageRequest } from '../../generation/requests/recovery';
import { describeRoute, resolveRelay, type RelayResolution } from '../../generation/models/relaySettings';
import { isSessionRefusal, isTransientQueryFailure, MediaTaskStillProcessingError, readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import { generateSpeech } from '../../generation/requests/speech';
import { isTaskLeased, leaseTask, textRunLeaseId } from '../../generation/requests/taskLeases';
import { findVideoTaskByOperation, generateVideo, resumeVideoTask } from '../../generation/requests/video';
import { kindRunOf, type AgentRunFrame, type AgentRunRequests, type AgentRunSession, type BilledResult, type SettledResult } from '../../nodes/run/runSteps';
import { getGlobalApiKey } from '../../store/modelApiKeys';
import type { AgentCommand } from '../commands/agentCommands';
import { agentReferenceTexts, findAgentModel, modelCategoryOfNodeType, resolveAgentNode } from './references';
import type { AgentCommandResult, AgentExecutorProps } from './types';

export type { AgentRunRequests } from '../../nodes/run/runSteps';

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
  busy: (name: string) => `节点“${name}”正在生成，请等当前这次生成结束后再运行。`,
  stillRunning: (name: string) => `节点“${name}”仍在后台生成，已保存任务并继续查询，不会重复提交或扣点。`,
  relayDone: (name: string, what: string) => `节点“${name}”${what}生成完成，自有中转不扣星辰点。`,
  officialDone: (name: string, what: string, points: number | undefined, balance: number | undefined) =>
    `节点“${name}”${what}生成完成${points !== undefined ? `，消耗 ${points} 点` : ''}${balance !== undefined ? `，剩余 ${balance} 点` : ''}。`,
});

const mediaFallbackNames: Readonly<Record<MediaTaskKind, string>> = Object.freeze({ image: 'Image', video: 'Video', audio: 'Audio' });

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

export const fullPromptOf = (upstreamTexts: readonly string[], prompt: string) => [...upstreamTexts, prompt].filter(Boolean).join('\n\n');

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
    const agentRun = kindRunOf(node.type)?.agent;
    const category = modelCategoryOfNodeType(node.type);
    if (!agentRun || !category) throw new Error(agentRunTexts.unsupportedType);
    const query = str(node.generationModelId).trim();
    const model = findAgentModel(props.models, category, query);
    if (!model) throw new Error(query ? agentReferenceTexts.modelMissing(query) : agentRunTexts.noModel(node.type));
    const prompt = str(node.promptText).trim();
    const key = props.globalApiKey.trim() || (await requests.getGlobalApiKey());
    const route = requests.resolveRelay(model, props.globalApiEndpoint, key);
    patch(node.id, { generationStatus: 'pending', generationError: undefined }, false);
    const upstream = upstreamOf(node.id, ctx.nodes(), ctx.edges());
    const run: AgentRunFrame = { node, model, route, prompt, upstream, fullPrompt: fullPromptOf(upstream.texts, prompt), count: command.count };
    return agentRun(run, sessionOf(run));
  }

  /** Points, balance, the succeeded task and its one charge report. */
  function settleResult(f: AgentRunFrame, result: BilledResult, resultUrl: string, fallbackPoints: number | undefined): SettledResult {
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

  const doneText = (f: AgentRunFrame, what: string, points: number | undefined, balance: number | undefined) =>
    f.route.usesCustomRelay ? agentRunTexts.relayDone(name, what) : agentRunTexts.officialDone(name, what, points, balance);

  /** The node's success fields, one history entry and one library asset per result address. */
  function writeMedia(f: AgentRunFrame, ...[kind, urls, outcome, ids]: Parameters<AgentRunSession['writeMedia']>) {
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

  /** What the kind's run uses of this run: its task, reservation, lease and writes. */
  const sessionOf = (f: AgentRunFrame): AgentRunSession => ({
    name,
    requests,
    projectId: () => props.getProjectId?.(),
    isOpen: open,
    patch: (fields, alsoWorking = true) => patch(f.node.id, fields, alsoWorking),
    addHistory,
    lease: (id) => {
      release();
      release = leaseTask(id);
    },
    task: () => task,
    holdTask,
    newTask: (kind, requestModel) => newTask(kind, requestModel, f.route),
    resumable: (kind) => resumable(f.node, kind),
    reservation: () => reservation,
    reserve: (request) => (reservation = props.reserveCredits(request)),
    submitted,
    settle: (result, resultUrl, fallbackPoints) => settleResult(f, result, resultUrl, fallbackPoints),
    writeMedia: (...args) => writeMedia(f, ...args),
    doneText: (what, points, balance) => doneText(f, what, points, balance),
  });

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
      const next = markTaskStillProcessing(current, error);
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

// A node kind's run steps, carried by its definition: what the node's own run and the
// agent's run of a node call for that kind (its request, how its result lands). The
// frames around them (runNode.ts, the agent executor's runAgentNode.ts) hold the guards,
// the route, the task lease and the failure path.
import { nodeKindOf } from '../../core/nodeKinds';
import type { CanvasNodeRecord, HistoryItem, NodeSizeDefaults } from '../../core/records';
import type { emitStarCharge } from '../../generation/account/accountClient';
import type { CreditReservationRequest } from '../../generation/account/creditLedger';
import type { chatCompletion, visionChatCompletion } from '../../generation/requests/chat';
import type { editImages, generateImages, resumeImageTask } from '../../generation/requests/images';
import type { MediaTask, MediaTaskKind } from '../../generation/requests/mediaTask';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { generateMusic, pollMusicTask } from '../../generation/requests/music';
import type { recoverAudioRequest, recoverImageRequest } from '../../generation/requests/recovery';
import type { RelayResolution, resolveRelay } from '../../generation/models/relaySettings';
import type { generateSpeech } from '../../generation/requests/speech';
import type { findVideoTaskByOperation, generateVideo, resumeVideoTask } from '../../generation/requests/video';
import type { NodeRecordLike } from '../api/fields';
import type { SunoActionRequest } from './audioActions';
import type { GenerationInput, GenerationMode } from './generationInput';
import type { WorkbenchModelValues } from './imageSettings';
import type { MediaRunContext } from './mediaRuns';
import type { QuoteRequest, RequestPreviewContext } from './requestPreview';
import type { RunEntryMode, RunHost, RunRequests } from './runNode';

/** What the node's own run gives a kind's run: the frame's node, route, inputs and writes. */
export interface NodeRunContext extends MediaRunContext {
  requests: RunRequests;
  lang: string;
  /** The request model id of the chosen model. */
  modelId: string;
  /** The node's own text: its live editor's, else its content. */
  nodeText: string;
  referenceImages: string[];
  entryMode: RunEntryMode;
  /** The image an edit run edits. */
  editImage: string;
  imageSettings?: RunHost['imageSettings'];
  applyAspectRatio?: RunHost['applyAspectRatio'];
  /** The run hands a transform to the node's follow-up action. */
  isTransform: boolean;
  runSunoAdvancedAction?: (request: SunoActionRequest) => Promise<void>;
  /** Holds a lease (released when the run ends). */
  lease: (id: string) => void;
}

interface NodeRunSteps {
  /** The text a node of this kind holds now, when not its stored content (a text node's open editor). */
  liveText?(node: NodeRecordLike): string | undefined;
  /** Refused with this text when the run has no prompt, upstream text or reference image. */
  inputMissing?: string;
  /** The refusal when no model is chosen (default: the general one). */
  noModel?: string;
  /** A refusal before the route is asked, from the node's state. */
  refuse?(input: { entryMode: RunEntryMode; editImage: string }): string | undefined;
  /** The node transforms an upstream result, given the types of its upstream nodes (an audio node's extend, cover or stems). */
  transforms?(node: NodeRecordLike, upstreamTypes: readonly string[]): boolean;
  /** The node goes pending before the request (media task runs do so once their task is stored). */
  pendingAtStart: boolean;
  run(ctx: NodeRunContext): Promise<void>;
  /** The failure text of a run, given the provider's task id. */
  failureText?(text: string, taskId: string | undefined): string;
}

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

/** What the agent's run of one node has resolved before the kind's run. */
export interface AgentRunFrame {
  node: CanvasNodeRecord;
  model: ModelConfig;
  route: RelayResolution;
  prompt: string;
  upstream: { texts: string[]; images: string[] };
  fullPrompt: string;
  count: number;
}

export interface BilledResult {
  requestedModel: string;
  actualModel?: string;
  actualCost?: unknown;
  billing?: { pointsConsumed?: unknown; pointsBalance?: unknown; routeId?: string; requestId?: string };
}

export interface SettledResult {
  points: number | undefined;
  balance: number | undefined;
  actual: string;
  done: MediaTask;
}

/** The agent run's task, reservation and writes, as a kind's agent run uses them. */
export interface AgentRunSession {
  /** The node's name, else its id. */
  name: string;
  requests: AgentRunRequests;
  projectId: () => string | undefined;
  /** False once another project is open than the one the run began in. */
  isOpen: () => boolean;
  /** Patches the node (and the executor's working list unless `alsoWorking` is false). */
  patch: (fields: Record<string, unknown>, alsoWorking?: boolean) => void;
  addHistory: (entries: HistoryItem[]) => void;
  /** Holds a lease (released when the run ends). */
  lease: (id: string) => void;
  task: () => MediaTask | null;
  holdTask: (next: MediaTask) => MediaTask;
  newTask: (kind: MediaTaskKind, requestModel: string) => MediaTask;
  /** The node's in-flight task of this kind, held again with its reservation; else null. */
  resumable: (kind: MediaTaskKind) => MediaTask | null;
  reservation: () => string | undefined;
  reserve: (request: CreditReservationRequest) => string;
  /** The task-submitted callback of a request. */
  submitted: (clearError: boolean) => (taskId: string) => void;
  /** Points, balance, the succeeded task and its one charge report. */
  settle: (result: BilledResult, resultUrl: string, fallbackPoints: number | undefined) => SettledResult;
  /** The node's success fields, one history entry and one library asset per result address. */
  writeMedia: (
    kind: MediaTaskKind,
    urls: readonly string[],
    outcome: { result: BilledResult } & SettledResult,
    ids: { generationModelId: string; historyModelId: string; estimate?: number; extra?: Record<string, unknown> },
  ) => void;
  doneText: (what: string, points: number | undefined, balance: number | undefined) => string;
}

/** The agent's run of a node of this kind; answers the chat line of its success. */
type AgentRunStep = (f: AgentRunFrame, s: AgentRunSession) => Promise<string>;

/** What the request preview and the points quote take from the kind; each answers undefined for the general one. */
interface RequestPreviewSteps {
  mode?(ctx: RequestPreviewContext): GenerationMode | undefined;
  /** The request model, given the chosen model's request id. */
  model?(ctx: RequestPreviewContext, requestModelId: string): string | undefined;
  parameters?(ctx: RequestPreviewContext): Record<string, unknown> | undefined;
  /** The body the request sends, when not the generation input itself. */
  body?(ctx: RequestPreviewContext, input: GenerationInput): unknown;
  quote?(ctx: RequestPreviewContext, request: { modelId: string; previewText: string; isImageEdit: boolean }): QuoteRequest | undefined;
}

/** How a node's view takes up a run of the kind that outlived the page. */
interface RecoverySteps {
  /** The run ends with the page: a node still busy when its view mounts, with no run out, was cut off. */
  endsWithPage?: boolean;
  /** The watcher of the kind's stored tasks (a video task is first looked up by its operation). */
  watcher?: 'video' | 'image' | 'audio';
  /** Task ids left in the error text or request id by earlier versions are taken up. */
  adoptsLegacyTasks?: boolean;
  /** Suno tasks: a content that is only a task id, and a track list shown short. */
  sunoTasks?: boolean;
}

/** What a model choice writes besides the model id. */
interface ModelChoiceSteps {
  /** The prompt bar's model menu: the new model's defaults. */
  modelChange?(node: NodeRecordLike, requestModelId: string, currentRequestModelId: string, sizes: NodeSizeDefaults): Record<string, unknown>;
  /** The workbench's model choice: current values kept where the new model offers them. */
  workbenchModel?(requestModelId: string, current: WorkbenchModelValues): Record<string, unknown>;
}

export interface KindRunSteps {
  node: NodeRunSteps;
  agent: AgentRunStep;
  preview?: RequestPreviewSteps;
  recovery: RecoverySteps;
  modelChoice?: ModelChoiceSteps;
}

declare module '../../core/nodeKinds' {
  interface NodeKindDefinition {
    /** How a node of this kind runs; absent for kinds that do not. */
    run?: KindRunSteps;
  }
}

/** The run steps of a node type's own kind (a type another kind draws, such as a drawing, does not run). */
export function kindRunOf(type: string): KindRunSteps | undefined {
  const def = nodeKindOf(type);
  return def?.kind === type ? def.run : undefined;
}

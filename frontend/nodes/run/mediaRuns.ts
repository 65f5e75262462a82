// What the media task runs of the kinds share inside the run frame of runNode.ts: the
// placeholder, the task callbacks, the points of a result and the audio history.
import type { emitStarCharge } from '../../generation/account/accountClient';
import { costToPoints } from '../../generation/models/imageModels';
import { markTaskSubmitted, markTaskSucceeded, withTaskProgress, type MediaTask } from '../../generation/requests/mediaTask';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { generateMusic } from '../../generation/requests/music';
import type { RelayResolution } from '../../generation/models/relaySettings';
import { readPointsBalance, readPointsConsumed } from '../../generation/requests/requestBase';
import type { generateSpeech } from '../../generation/requests/speech';
import type { generateVideo } from '../../generation/requests/video';
import type { NodeRecordLike } from '../api/fields';
import type { EdgeEnds, PromptSegment } from '../prompt/segments';
import type { NodeRouteCapabilities } from './modelChoice';
import type { CreditOperations, HistoryEntryInput } from './runNode';
import type { UpstreamInputs, VideoGenerationMode } from './upstreamInputs';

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

interface MediaRunRequests {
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

const generatingPlaceholder = (t: (key: string) => string, modelName: string) => `[${t('generating')}${modelName}]`;

const placeholderPattern = /^\[(?:正在生成中\.\.\. 模型: |Generating\.\.\. Model: )[^\]]*\]$/;

/** The pending run's placeholder (in either language), not a result. */
export const isGeneratingPlaceholder = (content: unknown) => typeof content === 'string' && placeholderPattern.test(content.trim());

/** The placeholder gives way to what the node held before the run. */
export function showPlaceholder(ctx: MediaRunContext, modelName: string) {
  const before = str(ctx.node.content);
  ctx.rememberContent(before);
  ctx.setTask({ ...ctx.getTask()!, contentBefore: before });
  ctx.setContent(generatingPlaceholder(ctx.t, modelName));
}

export function taskCallbacks(ctx: MediaRunContext, onSubmitted?: () => void) {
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

export const isOfficial = (route: RelayResolution) => !route.usesCustomRelay && !route.apiBase.trim();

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

interface ResultIds {
  modelId: string;
  requestedModel: string;
  actualModel: string;
}

/** One history entry and one library asset per result, each under its name. */
export function writeMediaResults(
  ctx: Pick<MediaRunContext, 'prompt' | 'model' | 'addHistory' | 'addAsset'>,
  type: 'image' | 'video' | 'audio',
  results: readonly { url: string; name: string }[],
  ids: ResultIds,
) {
  for (const { url, name } of results) {
    ctx.addHistory?.({ type, content: url, nodeName: name, promptText: trimmedOrNone(ctx.prompt), modelId: ids.modelId, requestModelId: ids.requestedModel, actualModelId: ids.actualModel, modelName: ctx.model.name });
    ctx.addAsset?.({ type, data: url, name, prompt: trimmedOrNone(ctx.prompt) });
  }
}

/** One history entry and asset per track; several tracks get " · 第N首". */
export function writeAudioHistory(ctx: Pick<MediaRunContext, 'node' | 'prompt' | 'model' | 'addHistory' | 'addAsset'>, tracks: readonly { url: string }[], ids: ResultIds) {
  const base = str(ctx.node.name) || '音频';
  writeMediaResults(ctx, 'audio', tracks.map((track, i) => ({ url: track.url, name: tracks.length > 1 ? `${base} · 第${i + 1}首` : base })), ids);
}

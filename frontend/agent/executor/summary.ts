// The canvas as the agent's system prompt describes it: every node and edge, the five
// newest history entries and library assets, media shortened to a preview.
import type { CanvasEdgeRecord, CanvasNodeRecord, HistoryItem } from '../../core/records';

export interface AgentSummaryNode {
  id?: string;
  type?: string;
  name: string;
  x: number;
  y: number;
  prompt: string;
  contentPreview: string;
  model: string;
  aspectRatio: string;
  resolution: string;
  imageQuality: string;
  videoDuration?: unknown;
  videoResolution: string;
  videoGenerateAudio?: unknown;
  audioTitle: string;
  audioStyle: string;
  audioInstrumental?: unknown;
  audioCustomMode?: unknown;
  audioSourceTaskId: string;
  audioTrackCount: number;
  audioActiveTrackIndex?: unknown;
  mediaTaskId: string;
  generationActualPoints?: unknown;
  generationStatus?: unknown;
  generationError?: unknown;
}

export interface AgentSummaryEntry {
  type: string;
  name?: string;
  nodeName?: string;
  contentPreview: string;
  prompt: string;
}

export interface AgentCanvasSummary {
  nodeCount: number;
  edgeCount: number;
  nodes: AgentSummaryNode[];
  edges: { source: string; target: string }[];
  recentHistory: AgentSummaryEntry[];
  recentAssets: AgentSummaryEntry[];
}

/** An asset as the summary reads it. */
export interface AgentSummaryAsset {
  type?: string;
  name?: string;
  data?: unknown;
  prompt?: string;
}

const previewLength = 160;
const dataUrlPreviewLength = 48;
const recentCount = 5;

/** A data URL's first 48 characters, any other text's first 160 with white space folded. */
export function contentPreview(text: unknown): string {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  if (!trimmed) return '';
  if (trimmed.startsWith('data:')) return trimmed.slice(0, dataUrlPreviewLength);
  return trimmed.replace(/\s+/g, ' ').slice(0, previewLength);
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const taskIdOf = (task: unknown) => (task && typeof task === 'object' ? text((task as { taskId?: unknown }).taskId) : '');

// Members "as stored" are left out of the JSON when the node lacks them: JSON.stringify drops undefined.
function summaryNode(n: CanvasNodeRecord): AgentSummaryNode {
  return {
    id: n.id,
    type: n.type,
    name: text(n.name),
    x: Math.round(n.x),
    y: Math.round(n.y),
    prompt: text(n.promptText),
    contentPreview: contentPreview(n.content),
    model: text(n.generationModelId),
    aspectRatio: text(n.aspectRatio),
    resolution: text(n.resolution),
    imageQuality: text(n.imageQuality),
    videoDuration: n.videoDuration,
    videoResolution: text(n.videoResolution),
    videoGenerateAudio: n.videoGenerateAudio,
    audioTitle: text(n.audioTitle),
    audioStyle: text(n.audioStyle),
    audioInstrumental: n.audioInstrumental,
    audioCustomMode: n.audioCustomMode,
    audioSourceTaskId: text(n.audioSourceTaskId),
    audioTrackCount: Array.isArray(n.audioTracks) ? n.audioTracks.length : 0,
    audioActiveTrackIndex: n.audioActiveTrackIndex,
    mediaTaskId: taskIdOf(n.mediaTask),
    generationActualPoints: n.generationActualPoints,
    generationStatus: n.generationStatus,
    generationError: n.generationError,
  };
}

export function buildAgentCanvasSummary(
  nodes: readonly CanvasNodeRecord[],
  edges: readonly CanvasEdgeRecord[],
  history: readonly HistoryItem[],
  assets: readonly AgentSummaryAsset[],
): AgentCanvasSummary {
  return {
    nodeCount: nodes.length,
    edgeCount: edges.length,
    nodes: nodes.map(summaryNode),
    edges: edges.map((e) => ({ source: e.source, target: e.target })),
    recentHistory: history.slice(0, recentCount).map((h) => ({
      type: text(h.type),
      nodeName: text(h.nodeName),
      contentPreview: contentPreview(h.content),
      prompt: text(h.promptText),
    })),
    recentAssets: assets.slice(0, recentCount).map((a) => ({
      type: text(a.type),
      name: text(a.name),
      contentPreview: contentPreview(a.data),
      prompt: text(a.prompt),
    })),
  };
}

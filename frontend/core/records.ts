// Graph records shared by the canvas, node views, generation and the agent: nodes, edges,
// views, history entries and inserts, with the default node sizes.
import { defaultNodeHeights } from './nodeKinds';

export interface CanvasNodeRecord {
  id: string;
  type: string;
  x: number;
  y: number;
  width?: number;
  height?: number;
  name?: string;
  content?: string;
  promptText?: string;
  aspectRatio?: string;
  mediaSizeBytes?: number;
  mediaMimeType?: string;
  previewStatus?: string;
  autoFitImageOnLoad?: boolean;
  groupId?: string;
  groupName?: string;
  groupColor?: string;
  rating?: number;
  isDiscarded?: boolean;
  noteData?: unknown;
  doodleData?: unknown;
  doodleLayers?: unknown;
  historyModelUnavailable?: boolean;
  [field: string]: unknown;
}

export interface CanvasEdgeRecord {
  id: string;
  source: string;
  sourceHandle: 'right';
  target: string;
  targetHandle: 'left';
}

export interface CanvasViewport {
  zoom: number;
  centerX: number;
  centerY: number;
}

export interface HistoryItem {
  id: string;
  type: string;
  content: string;
  nodeName: string;
  promptText?: string;
  modelId?: string;
  requestModelId?: string;
  actualModelId?: string;
  modelName?: string;
  timestamp: number;
}

export interface GraphInsertion {
  nodes: CanvasNodeRecord[];
  edges?: CanvasEdgeRecord[];
  selectedIds?: string[];
}

export interface GraphState {
  nodes: readonly CanvasNodeRecord[];
  edges: readonly CanvasEdgeRecord[];
}

export const maxHistoryItems = 100;
export const defaultViewport: Readonly<CanvasViewport> = Object.freeze({ zoom: 1, centerX: 0, centerY: 0 });

export const baseNodeWidth = 320;
export const baseNodeHeight = 180;
export const baseAudioHeight = 144;

export interface NodeSizeDefaults {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
}

export function nodeSizeDefaults(nodeScale = 1): NodeSizeDefaults {
  return {
    nodeWidth: Math.round(baseNodeWidth * nodeScale),
    nodeHeight: Math.round(baseNodeHeight * nodeScale),
    audioHeight: Math.round(baseAudioHeight * nodeScale),
  };
}

export type SizeOf = (node: CanvasNodeRecord) => number;

/** `getNodeWidth` / `getNodeHeight` for a given set of default sizes. */
export function nodeSizers(d: NodeSizeDefaults): { getNodeWidth: SizeOf; getNodeHeight: SizeOf } {
  const defaultHeight = defaultNodeHeights(d);
  return {
    getNodeWidth: (n) => (typeof n.width === 'number' && n.width ? n.width : d.nodeWidth),
    getNodeHeight: (n) =>
      typeof n.height === 'number' && n.height ? n.height : defaultHeight(n.type),
  };
}

export const defaultSizers = nodeSizers(nodeSizeDefaults(1));

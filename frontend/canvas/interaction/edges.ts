// Edge rules: the factory, duplicate pairs, video reference limits, the curve.
import { getVideoCapability } from '../../generation/models/videoCapability';
import { newEdgeId } from '../graph/ids';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';

export function createEdge(a: CanvasNodeRecord | { id: string }, handle: string, b: CanvasNodeRecord | { id: string }): CanvasEdgeRecord {
  const [source, target] = handle === 'right' ? [a.id, b.id] : [b.id, a.id];
  return { id: newEdgeId(), source, sourceHandle: 'right', target, targetHandle: 'left' };
}

function edgeExists(edges: readonly CanvasEdgeRecord[], edge: Pick<CanvasEdgeRecord, 'source' | 'target'>): boolean {
  return edges.some((e) => e.source === edge.source && e.target === edge.target);
}

function referenceMediaKind(node: CanvasNodeRecord | undefined | null): 'image' | 'video' | 'audio' | null {
  switch (node?.type) {
    case 'image':
    case 'doodle':
      return 'image';
    case 'video':
      return 'video';
    case 'audio':
      return 'audio';
    default:
      return null;
  }
}

export const selfConnectionMessage = '节点不能连接到自身。';

export function validateConnection(
  nodes: readonly CanvasNodeRecord[],
  edges: readonly CanvasEdgeRecord[],
  edge: Pick<CanvasEdgeRecord, 'source' | 'target'>,
): string | null {
  if (edge.source === edge.target) return selfConnectionMessage;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const target = byId.get(edge.target);
  const source = byId.get(edge.source);
  if (!target || target.type !== 'video' || !source || !referenceMediaKind(source)) return null;
  if (target.videoGenerationMode === 'first-last-frame') return null;
  const sources: CanvasNodeRecord[] = [];
  for (const e of edges) {
    if (e.target !== target.id) continue;
    const s = byId.get(e.source);
    if (s) sources.push(s);
  }
  sources.push(source);
  const modelId = typeof target.generationModelId === 'string' && target.generationModelId ? target.generationModelId : 'seedance-2.0-fast';
  const limits = getVideoCapability(modelId).referenceInputs ?? { maxTotal: 4, maxImages: 4, maxVideos: 0, maxAudios: 0 };
  let images = 0;
  let videos = 0;
  let audios = 0;
  for (const s of sources) {
    const kind = referenceMediaKind(s);
    if (kind === 'image') images += 1;
    else if (kind === 'video') videos += 1;
    else if (kind === 'audio') audios += 1;
  }
  if (images > limits.maxImages) return `多参最多支持 ${limits.maxImages} 张图片。`;
  if (videos > limits.maxVideos) return `多参最多支持 ${limits.maxVideos} 个视频。`;
  if (audios > limits.maxAudios) return `多参最多支持 ${limits.maxAudios} 段音频。`;
  if (images + videos + audios > limits.maxTotal) return `多参最多支持 ${limits.maxTotal} 个媒体素材。`;
  return null;
}

/** The list with the edge added, or the same list (duplicate pair, or a refusal reported through `notify`). */
export function addEdgeIfValid(
  nodes: readonly CanvasNodeRecord[],
  edges: readonly CanvasEdgeRecord[],
  edge: CanvasEdgeRecord,
  notify: (message: string) => void,
): readonly CanvasEdgeRecord[] {
  if (edgeExists(edges, edge)) return edges;
  const message = validateConnection(nodes, edges, edge);
  if (message) {
    notify(message);
    return edges;
  }
  return [...edges, edge];
}

export const edgeControlOffset = (x1: number, x2: number) => Math.max(14, Math.min(120, 0.28 * Math.abs(x2 - x1)));

const num = (v: number) => String(Number(v.toFixed(3)));

export function edgePath(x1: number, y1: number, x2: number, y2: number, side1: string, side2: string) {
  const offset = edgeControlOffset(x1, x2);
  const cp1x = side1 === 'left' ? x1 - offset : x1 + offset;
  const cp2x = side2 === 'left' ? x2 - offset : x2 + offset;
  const d = `M ${num(x1)} ${num(y1)} C ${num(cp1x)} ${num(y1)}, ${num(cp2x)} ${num(y2)}, ${num(x2)} ${num(y2)}`;
  return { x1, y1, x2, y2, cp1x, cp1y: y1, cp2x, cp2y: y2, d };
}

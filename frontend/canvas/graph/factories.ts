// Pure factories of graph records: new nodes, media sizes, free spots, names, copies.
import { addNodeMenuItems, defaultNodeSize, mediaKindOfNodeType, nodeTypeFacts, registeredNodeKind } from '../../core/nodeKinds';
import { mediaNodeSize } from '../../store/media/mediaNodeSize';
import type { ImportedMedia } from './importedMedia';
import { newNodeId } from './ids';
import type { CanvasEdgeRecord, CanvasNodeRecord, GraphInsertion, SizeOf } from './records';
import { nearestFreeInBounds, unheldParts, type Bounds, type Forbidden } from './freeRoom';
import { SpatialIndex } from './spatialIndex';

const emptyNodeText: Readonly<{ content: string; name: string; promptText: string }> = Object.freeze({
  content: '',
  name: '',
  promptText: '',
});

export function createTextNode(
  content: string,
  x: number,
  y: number,
  name?: string,
  promptText?: string,
): CanvasNodeRecord {
  const node: CanvasNodeRecord = { id: newNodeId(), type: 'text', x, y, content, name: name ?? '' };
  if (promptText !== undefined) node.promptText = promptText;
  return node;
}

export function createTypedNode(type: string, x: number, y: number): CanvasNodeRecord {
  const node: CanvasNodeRecord = { id: newNodeId(), type, x, y, ...emptyNodeText };
  if (type === 'video') {
    Object.assign(node, {
      generationModelId: 'seedance-2.0-fast',
      videoGenerationMode: 'auto',
      videoResolution: '720P',
      videoDuration: 5,
      aspectRatio: '16:9',
    });
  }
  return node;
}

export function buildNodeInsertion(
  type: string,
  x: number,
  y: number,
  edgesFor?: (node: CanvasNodeRecord) => CanvasEdgeRecord[] | undefined,
): GraphInsertion {
  const node = createTypedNode(type, x, y);
  const edges = edgesFor?.(node);
  const insertion: GraphInsertion = { nodes: [node], selectedIds: [node.id] };
  if (edges && edges.length) insertion.edges = edges;
  return insertion;
}

export const stripExtension = (name: string) => name.replace(/\.[^./]+$/, '');

export function createMediaNode(
  media: ImportedMedia,
  x: number,
  y: number,
  defaultWidth: number,
  defaultHeight: number,
  audioHeight?: number,
  name?: string,
  promptText?: string,
): CanvasNodeRecord {
  const size = mediaNodeSize(media, defaultWidth, defaultHeight, audioHeight);
  const node: CanvasNodeRecord = {
    id: newNodeId(),
    type: media.type,
    x,
    y,
    width: size.width,
    height: size.height,
    content: media.relativePath,
    aspectRatio: media.aspectRatio,
    mediaSizeBytes: media.sizeBytes,
    mediaMimeType: media.mimeType,
    name: name || stripExtension(media.name ?? ''),
    promptText,
    previewStatus: media.previewStatus,
  };
  if (media.type === 'image') node.autoFitImageOnLoad = true;
  for (const key of Object.keys(node)) if (node[key] === undefined) delete node[key];
  return node;
}

interface FreeSpotOptions {
  width?: number;
  height?: number;
  gap?: number;
  getNodeWidth?: SizeOf;
  getNodeHeight?: SizeOf;
  /**
   * Clamps a spot into a box (the visible canvas): a ring whose spots all clamp onto ones tried
   * before ends the search, and where no spot of the rings is free inside the box, the box itself
   * is searched for the free spot nearest the start.
   */
  constrain?: (x: number, y: number, width: number, height: number) => { x: number; y: number } | undefined | null;
  /** An index of `nodes` kept by the caller (patched per edit), instead of one built per search. */
  index?: SpatialIndex;
  /** Boxes by their centre that the new node must not meet, no gap needed (an open prompt bar). */
  keepClear?: readonly { x: number; y: number; width: number; height: number }[];
}

type Box = { x: number; y: number; width: number; height: number };

/**
 * What one search found, for the next one from the same spot with the same sizes: while
 * the node list only gains records at its end, a spot that a node was in the way of still
 * has it there, so the next search tests only the new records at the spots it tries again.
 */
export interface FreeSpotMemo {
  readonly nodes: readonly CanvasNodeRecord[];
  readonly key: readonly unknown[];
  readonly keepClear: readonly Box[];
  /** The spots tested, in order (x, y), and whether they were crowded. */
  readonly spots: readonly number[];
  readonly crowded: readonly boolean[];
  /** The node the search placed below (null: none), when it went there. */
  readonly lowest?: CanvasNodeRecord | null;
  /** The clamp's box when no spot inside it was free (appended records keep it full). */
  readonly fullBox?: Bounds;
}

/** The records appended since the search of `memo`, or null when it does not hold for this one. */
function appendedSince(memo: FreeSpotMemo | null, nodes: readonly CanvasNodeRecord[], key: readonly unknown[], keepClear: readonly Box[]): readonly CanvasNodeRecord[] | null {
  if (!memo) return null;
  const before = memo.nodes;
  if (before.length > nodes.length || key.length !== memo.key.length || key.some((k, i) => k !== memo.key[i])) return null;
  const sameBar = (b: Box, o: Box) => b.x === o.x && b.y === o.y && b.width === o.width && b.height === o.height;
  if (keepClear.length !== memo.keepClear.length || keepClear.some((b, i) => !sameBar(b, memo.keepClear[i]))) return null;
  for (let i = 0; i < before.length; i += 1) if (before[i] !== nodes[i]) return null;
  return nodes.slice(before.length);
}

/** Ring cells (i, j) of ring r in search order. */
function ringCells(r: number): Array<[number, number]> {
  if (r === 0) return [[0, 0]];
  const cells: Array<[number, number]> = [];
  for (let j = -r; j <= r; j += 1)
    for (let i = -r; i <= r; i += 1) if (Math.max(Math.abs(i), Math.abs(j)) === r) cells.push([i, j]);
  cells.sort((a, b) => Math.abs(a[0]) + Math.abs(a[1]) - (Math.abs(b[0]) + Math.abs(b[1])) || a[1] - b[1] || a[0] - b[0]);
  return cells;
}
const unscaledSizes = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144 };
const rings = Array.from({ length: 18 }, (_, r) => ringCells(r));

/** Where the clamp puts spots far out on each side: the box of centres it allows (null: no clamp). */
function clampBounds(constrain: FreeSpotOptions['constrain'], width: number, height: number): Bounds | null {
  if (!constrain) return null;
  const far = 1e12;
  const a = constrain(-far, -far, width, height);
  const b = constrain(far, far, width, height);
  if (!a || !b || ![a.x, a.y, b.x, b.y].every(Number.isFinite) || a.x > b.x || a.y > b.y) return null;
  return [a.x, a.y, b.x, b.y];
}

const sameBounds = (a: Bounds | undefined, b: Bounds) => !!a && a.every((v, i) => v === b[i]);

export function findFreeSpot(
  x: number,
  y: number,
  nodes: readonly CanvasNodeRecord[],
  options: FreeSpotOptions = {},
): { x: number; y: number } {
  return findFreeSpotAfter(null, x, y, nodes, options).spot;
}

/** `findFreeSpot` after the search that gave `memo` (null: none), with what this one found for the next. */
export function findFreeSpotAfter(
  memo: FreeSpotMemo | null,
  x: number,
  y: number,
  nodes: readonly CanvasNodeRecord[],
  options: FreeSpotOptions = {},
): { spot: { x: number; y: number }; memo: FreeSpotMemo } {
  const width = options.width ?? 320;
  const height = options.height ?? 180;
  const gap = options.gap ?? 32;
  const widthOf = options.getNodeWidth ?? ((n: CanvasNodeRecord) => (n.width ? n.width : 320));
  const heightOf =
    options.getNodeHeight ?? ((n: CanvasNodeRecord) => (n.height ? n.height : defaultNodeSize(n.type, unscaledSizes).height));
  const keepClear = options.keepClear ?? [];
  const key = [x, y, width, height, gap, widthOf, heightOf, options.getNodeHeight];
  const appended = appendedSince(memo, nodes, key, keepClear);
  const spots: number[] = [];
  const results: boolean[] = [];
  const inTheWay = (px: number, py: number) => (n: CanvasNodeRecord) =>
    Math.abs(n.x - px) < (widthOf(n) + width) / 2 + gap && Math.abs(n.y - py) < (heightOf(n) + height) / 2 + gap;
  // The index narrows each probe to the nodes near it; the test itself is unchanged. It is
  // built only when a spot is tested against every record.
  let index = options.index ?? null;
  const indexed = () => (index ??= new SpatialIndex(nodes, widthOf, heightOf));
  const tested = (px: number, py: number) =>
    indexed().some({ left: px - width / 2 - gap, right: px + width / 2 + gap, top: py - height / 2 - gap, bottom: py + height / 2 + gap }, inTheWay(px, py)) ||
    keepClear.some((b) => Math.abs(b.x - px) < (b.width + width) / 2 && Math.abs(b.y - py) < (b.height + height) / 2);
  // The same spots in the same order as the last search, while none differs: a crowded one
  // stays crowded, a free one is crowded only by an appended record.
  let replaying = !!appended;
  const crowded = (px: number, py: number) => {
    const k = results.length;
    let out: boolean;
    if (replaying && memo && k < memo.crowded.length && memo.spots[2 * k] === px && memo.spots[2 * k + 1] === py)
      out = memo.crowded[k] || (appended as readonly CanvasNodeRecord[]).some(inTheWay(px, py));
    else {
      replaying = false;
      out = tested(px, py);
    }
    spots.push(px, py);
    results.push(out);
    return out;
  };
  let fullBox: Bounds | undefined;
  const done = (spot: { x: number; y: number }, lowest?: CanvasNodeRecord | null) => ({ spot, memo: { nodes, key, keepClear, spots, crowded: results, lowest, fullBox } });
  const cellW = width + gap;
  const cellH = height + gap;
  let firstFree: { x: number; y: number } | null = null;
  const seen = new Set<string>();
  // Past the box on every side the rings beyond clamp onto the same spots again (a full
  // view): only the nearest free spot outside it is still to be had.
  let clampedOut = false;
  for (const ring of rings) {
    let tried = 0;
    for (const [i, j] of ring) {
      const raw = { x: x + i * cellW, y: y + j * cellH };
      if (clampedOut) {
        if (crowded(raw.x, raw.y)) continue;
        firstFree = raw;
        break;
      }
      const rawFree = !crowded(raw.x, raw.y);
      if (rawFree && !firstFree) firstFree = raw;
      const candidate = (options.constrain && options.constrain(raw.x, raw.y, width, height)) || raw;
      const key = `${Math.round(candidate.x)},${Math.round(candidate.y)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      tried += 1;
      if (candidate === raw ? rawFree : !crowded(candidate.x, candidate.y)) return done({ x: candidate.x, y: candidate.y });
    }
    clampedOut ||= !tried;
    if (clampedOut && firstFree) break;
  }
  // No spot of the grid is free inside the clamp's box: a free one between the grid's spots
  // there, nearest the start, before any outside it.
  const bounds = clampBounds(options.constrain, width, height);
  if (bounds) {
    if (appended && sameBounds(memo?.fullBox, bounds)) fullBox = bounds;
    else {
      // Where a view of many nodes is full is told by asking the index whether one box holds each
      // part of it; each box is shrunk a little, so that no rounding of the exact test frees a
      // point it holds. A few hundred nodes are scanned at once.
      const holds = (bx: number, by: number, fx: number, fy: number, l: number, t: number, r: number, b: number) => {
        const d = (Math.abs(bx) + Math.abs(by) + fx + fy + 1) * 1e-9;
        return bx - fx + d < l && r < bx + fx - d && by - fy + d < t && b < by + fy - d;
      };
      const held = (l: number, t: number, r: number, b: number) => {
        // A node whose box holds the part lies this near its centre.
        const cx = (l + r) / 2;
        const cy = (t + b) / 2;
        const mx = Math.max(0, width / 2 + gap - (r - l) / 2);
        const my = Math.max(0, height / 2 + gap - (b - t) / 2);
        const near = { left: cx - mx, right: cx + mx, top: cy - my, bottom: cy + my };
        return (
          indexed().some(near, (n) => holds(n.x, n.y, (widthOf(n) + width) / 2 + gap, (heightOf(n) + height) / 2 + gap, l, t, r, b)) ||
          keepClear.some((k) => holds(k.x, k.y, (k.width + width) / 2, (k.height + height) / 2, l, t, r, b))
        );
      };
      const open = nodes.length + keepClear.length > 256 ? unheldParts(bounds, held, { width: width + 2 * gap, height: height + 2 * gap }) : null;
      // Where it may have room, the boxes of centres that the nodes near the bounds and the open
      // bars forbid, from one query of the index, and the scan of the rows through those parts.
      const forbidden = (): Forbidden[] => {
        const out: Forbidden[] = [];
        const near = { left: bounds[0] - width / 2 - gap, right: bounds[2] + width / 2 + gap, top: bounds[1] - height / 2 - gap, bottom: bounds[3] + height / 2 + gap };
        indexed().near(near, (n) => {
          const fx = (widthOf(n) + width) / 2 + gap;
          const fy = (heightOf(n) + height) / 2 + gap;
          out.push({ left: n.x - fx, right: n.x + fx, top: n.y - fy, bottom: n.y + fy });
        });
        for (const k of keepClear) {
          const fx = (k.width + width) / 2;
          const fy = (k.height + height) / 2;
          out.push({ left: k.x - fx, right: k.x + fx, top: k.y - fy, bottom: k.y + fy });
        }
        return out;
      };
      const inside = open?.length !== 0 && nearestFreeInBounds(x, y, bounds, forbidden(), (px, py) => !tested(px, py), open ?? undefined);
      if (inside) return done(inside);
      fullBox = bounds;
    }
  }
  // No free spot the clamp allows: the nearest free one beyond it, else the spot below the
  // lowest node; neither goes through the clamp, so the new node covers none (it may lie
  // outside the view).
  if (firstFree) return done(firstFree);
  const lowestOf = options.getNodeHeight ?? ((n: CanvasNodeRecord) => (n.height ? n.height : height));
  let lowest: CanvasNodeRecord | null = null;
  let bottom = -Infinity;
  // The lowest of the last search's list and the records appended after it (the first in
  // the list on a tie).
  const lowestOfList = (list: readonly CanvasNodeRecord[]) => {
    for (const n of list) {
      if (n.y + lowestOf(n) / 2 > bottom) {
        bottom = n.y + lowestOf(n) / 2;
        lowest = n;
      }
    }
  };
  if (appended && memo && memo.lowest !== undefined) {
    if (memo.lowest) lowestOfList([memo.lowest]);
    lowestOfList(appended);
  } else if (options.getNodeHeight && indexed().sizedBy(widthOf, lowestOf)) lowest = indexed().lowest();
  else lowestOfList(nodes);
  if (!lowest) return done({ x, y }, null);
  const last: CanvasNodeRecord = lowest;
  return done({ x: last.x, y: last.y + (lowestOf(last) + height) / 2 + gap }, last);
}

// ---- Naming ----

// The types the add menus offer get generated names ("image 0412-3"); the word of a stored
// type the menus do not offer is its kind's ("video" for an avatar video).
const isNamedType = (type: string) => nodeTypeFacts(type).menu !== undefined;
const typeWordOf = (type: string) => (isNamedType(type) ? type : mediaKindOfNodeType(type));

let namePatterns: { words: string; generated: RegExp; counter: RegExp } | null = null;
/** The generated-name forms over the current type words. */
function patterns() {
  const words = addNodeMenuItems.map((m) => m.type).join('|');
  if (namePatterns?.words !== words) {
    namePatterns = { words, generated: new RegExp(`^(${words}) \\d{4}-\\d+$`, 'i'), counter: new RegExp(`^(?:(${words}) )?(\\d{4})-(\\d+)$`, 'i') };
  }
  return namePatterns;
}

// Names older projects stored for a fresh node.
const placeholderNames = new Set([
  '', 'text', 'image', 'video', 'audio', 'doodle', '3d', '文本', '图片', '视频', '音频', '涂鸦', '文本节点', '图片节点',
  '视频节点', '音频节点', '涂鸦节点', '3d 节点', '图片生成', '视频生成', '图像生成', '已生成图像',
]);
const bareCounter = /^\d{4}-\d+$/;
const machineNames = [
  /^[0-9a-f]{8}-[0-9a-f-]{20,}(\.[a-z0-9]+)?$/i,
  /^(image|video|audio|text|doodle)[_-].*-\d{8,}(\.[a-z0-9]+)?$/i,
  /^\d{4}-\d+-[a-z0-9]{4,}-\d{8}-\d{4,}(\.[a-z0-9]+)?$/i,
];

export function dayStamp(date: Date): string {
  return `${String(date.getMonth() + 1).padStart(2, '0')}${String(date.getDate()).padStart(2, '0')}`;
}

function dayCounter(name: unknown, stamp: string): number {
  if (typeof name !== 'string') return 0;
  const m = patterns().counter.exec(name.trim());
  return m && m[2] === stamp ? Number(m[3]) : 0;
}

function maxCounter(nodes: readonly CanvasNodeRecord[], stamp: string): number {
  let m = 0;
  for (const n of nodes) m = Math.max(m, dayCounter(n.name, stamp));
  return m;
}

export function nextNodeName(nodes: readonly CanvasNodeRecord[], type: string, date: Date = new Date()): string {
  const stamp = dayStamp(date);
  return `${typeWordOf(type)} ${stamp}-${maxCounter(nodes, stamp) + 1}`;
}

export function needsGeneratedName(node: Pick<CanvasNodeRecord, 'type' | 'name'>): boolean {
  if (!isNamedType(node.type)) return false;
  const t = typeof node.name === 'string' ? node.name.trim() : '';
  if (placeholderNames.has(t.toLowerCase())) return true;
  if (bareCounter.test(t) || patterns().generated.test(t)) return false;
  return machineNames.some((r) => r.test(t)) || t.length > 40 || /[\r\n]/.test(t);
}

export function normalizeNodeNames<T extends CanvasNodeRecord>(nodes: readonly T[], date: Date = new Date()): readonly T[] {
  const stamp = dayStamp(date);
  let m = maxCounter(nodes, stamp);
  let changed = false;
  const out = nodes.map((node) => {
    if (!isNamedType(node.type)) return node;
    const t = typeof node.name === 'string' ? node.name.trim() : '';
    if (bareCounter.test(t)) {
      changed = true;
      return { ...node, name: `${typeWordOf(node.type)} ${t}` };
    }
    if (needsGeneratedName(node)) {
      m += 1;
      changed = true;
      return { ...node, name: `${typeWordOf(node.type)} ${stamp}-${m}` };
    }
    return node;
  });
  return changed ? out : nodes;
}

export { safeFileStem } from '../../core/fileNames';

const runStateFields = [
  'generationError', 'generationRequestModelId', 'generationActualModelId', 'generationEstimatedPoints',
  'generationActualPoints', 'generationPointsBalance', 'generationRequestId', 'mediaTask',
];

export function cloneNodeForClipboard<T extends CanvasNodeRecord>(node: T): T {
  const copy = JSON.parse(JSON.stringify(node)) as T;
  // Only the media kinds' own types keep a finished state (drawings and avatar videos do not).
  const media =
    !!registeredNodeKind(node.type)?.capabilities.media &&
    typeof node.content === 'string' &&
    node.content.trim() !== '';
  (copy as CanvasNodeRecord).generationStatus = media ? 'success' : 'idle';
  for (const f of runStateFields) delete (copy as CanvasNodeRecord)[f];
  if (!media) delete (copy as CanvasNodeRecord).previewStatus;
  return copy;
}


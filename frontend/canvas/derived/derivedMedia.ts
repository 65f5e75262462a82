// Media made from a node's own media: still frames, trimmed clips, derived and
// edited pictures. Pure builders; the workspace commits what they answer.
import { mediaKindOfNodeType } from '../../core/nodeKinds';
import { cloneNodeForClipboard, findFreeSpot } from '../graph/factories';
import { newNodeId, randomBase36 } from '../graph/ids';
import type { CanvasNodeRecord, NodeSizeDefaults, SizeOf } from '../graph/records';
import { fitMediaNodeSize } from '../../store/media/mediaKinds';

const randomTail = (length: number) => randomBase36(length);

export const stillFrameAssetName = (now = Date.now()) => `video_still_${now}_${randomTail(6)}`;
export const trimSourceAssetName = (now = Date.now()) => `video_trim_source_${now}_${randomTail(6)}`;
export const clipOutputPath = (now = Date.now()) => `assets/videos/video_clip_${now}_${randomTail(6)}.mp4`;
export const trimSourcePrefix = 'assets/videos/';

const invalidProjectPath = '素材路径无效';

/**
 * The project folder joined with a project-relative path. A relative path with a
 * backslash or a ".." segment is refused: it could leave the project folder.
 */
export function joinProjectPath(folder: string, relative: string): string {
  const rel = relative.replace(/^\/+/, '');
  if (!rel || rel.includes('\\') || rel.split('/').some((s) => s === '..')) throw new Error(invalidProjectPath);
  return `${folder.replace(/[\\/]+$/, '')}/${rel}`;
}

/** The stem of an edited picture's file: "<base>-edited-<ms>.png". */
function editedPictureBaseName(name: string | undefined): string {
  const fallback = '图片节点';
  const base = (name || fallback)
    .replace(/\.[^./]*$/, '')
    .replace(/[\\/:*?"<>|]/g, '_')
    .trim();
  return base || fallback;
}

export const editedPictureFileName = (name: string | undefined, now: number) => `${editedPictureBaseName(name)}-edited-${now}.png`;

/** A box in world units by its centre. */
export interface WorldBox {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PlacementContext {
  nodes: readonly CanvasNodeRecord[];
  sizes: NodeSizeDefaults;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  constrain: (x: number, y: number, width: number, height: number) => { x: number; y: number };
  /** Where the source's prompt bar opens when it is selected, or null. */
  barZone?: (source: CanvasNodeRecord) => WorldBox | null;
  /** The prompt bars that show. */
  openBars?: () => readonly WorldBox[];
}

const placementGap = 24;

/**
 * The free spot nearest to a start point for a node of the given size, clear of where the
 * source's prompt bar opens and of the bars that show (a node under a bar could not be pressed).
 */
function placeBeside(ctx: PlacementContext, source: CanvasNodeRecord, x: number, y: number, width: number, height: number) {
  const bar = ctx.barZone?.(source);
  const keepClear = [...(bar ? [bar] : []), ...(ctx.openBars?.() ?? [])];
  return findFreeSpot(x, y, ctx.nodes, {
    width,
    height,
    gap: placementGap,
    getNodeWidth: ctx.getNodeWidth,
    getNodeHeight: ctx.getNodeHeight,
    constrain: ctx.constrain,
    keepClear,
  });
}

export const isVideoSource = (node: CanvasNodeRecord | undefined): node is CanvasNodeRecord =>
  !!node && mediaKindOfNodeType(node.type) === 'video';

export interface StillFrame {
  dataUrl: string;
  width: number;
  height: number;
}

/** The image node of a still frame, 32 right of the video (or the nearest free spot). */
export function buildStillFrameNode(source: CanvasNodeRecord, frame: StillFrame, content: string, ctx: PlacementContext): CanvasNodeRecord {
  const cap = Math.min(ctx.sizes.nodeWidth, ctx.sizes.nodeHeight);
  const size = fitMediaNodeSize(frame.width || ctx.sizes.nodeWidth, frame.height || ctx.sizes.nodeHeight, cap);
  const sourceWidth = ctx.getNodeWidth(source);
  const start = { x: source.x + (sourceWidth + size.width) / 2 + 32, y: source.y };
  const at = placeBeside(ctx, source, start.x, start.y, size.width, size.height);
  return {
    id: newNodeId(),
    type: 'image',
    x: at.x,
    y: at.y,
    width: size.width,
    height: size.height,
    content,
    name: `${source.name || '视频'} 静帧`,
    mediaMimeType: 'image/png',
  };
}

export interface ClipResult {
  relativePath: string;
  sizeBytes: number;
  strategy: string;
}

export function buildClipNode(source: CanvasNodeRecord, clip: ClipResult, ctx: PlacementContext): CanvasNodeRecord {
  const width = ctx.getNodeWidth(source);
  const height = ctx.getNodeHeight(source);
  const at = placeBeside(ctx, source, source.x + width + 32, source.y, width, height);
  return {
    id: newNodeId(),
    type: 'video',
    x: at.x,
    y: at.y,
    width,
    height,
    content: clip.relativePath,
    name: `${source.name || '视频'} 片段`,
    mediaMimeType: 'video/mp4',
    mediaSizeBytes: clip.sizeBytes,
  };
}

export interface DerivedImageInput {
  content: string;
  name?: string;
  promptText?: string;
}

const droppedOnDerive = ['groupId', 'groupName', 'generationError', 'generationRequestId', 'mediaTask', 'noteData'];

/** A copy of an image or video node carrying a derived picture; null when refused. */
export function buildDerivedImageNode(source: CanvasNodeRecord | undefined, input: DerivedImageInput, ctx: PlacementContext): CanvasNodeRecord | null {
  if (!source || (source.type !== 'image' && source.type !== 'video')) return null;
  const content = typeof input?.content === 'string' ? input.content.trim() : '';
  if (!content) return null;
  const width = ctx.getNodeWidth(source);
  const height = ctx.getNodeHeight(source);
  const at = placeBeside(ctx, source, source.x + width + 40, source.y, width, height);
  const node = cloneNodeForClipboard(source);
  for (const f of droppedOnDerive) delete node[f];
  Object.assign(node, {
    id: newNodeId(),
    type: 'image',
    x: at.x,
    y: at.y,
    content: input.content,
    name: input.name,
    promptText: input.promptText,
    mediaMimeType: 'image/png',
    generationStatus: 'success',
  });
  for (const key of ['name', 'promptText']) if (node[key] === undefined) delete node[key];
  return node;
}

/** Fields a picture edited in place drops: its layers and the old picture's certification. */
const editDroppedFields = [
  'doodleLayers',
  'mediaCertificationAssetId',
  'mediaCertificationProvider',
  'mediaCertificationModel',
  'mediaCertificationRouteId',
  'mediaCertificationModeration',
  'mediaCertificationMessage',
];

export function applyEditedPicture(
  node: CanvasNodeRecord,
  edit: { reference: string; mimeType: string; sizeBytes: number; aspectRatio?: string },
): CanvasNodeRecord {
  const next: CanvasNodeRecord = {
    ...node,
    content: edit.reference,
    mediaMimeType: edit.mimeType,
    mediaSizeBytes: edit.sizeBytes,
    aspectRatio: edit.aspectRatio,
    previewStatus: 'ready',
    mediaCertificationStatus: 'unverified',
  };
  for (const f of editDroppedFields) delete next[f];
  if (next.aspectRatio === undefined) delete next.aspectRatio;
  return next;
}

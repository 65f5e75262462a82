// What a node takes from the nodes connected into it: texts, media with their
// addresses, upstream kinds, the first and last video frames and their roles.
import { logicalVideoModelId } from '../../generation/models/videoCapability';
import { browserMediaObjectUrl, isBrowserMediaRef } from '../../store/media/browserMediaStore';
import { resolveMediaUrlSafe } from '../../store/media/mediaRefs';
import type { NodeRecordLike } from '../api/fields';
import { hasTextContent, upstreamNodesOf, type EdgeEnds } from '../prompt/segments';
import { kindRunOf } from './runSteps';
import { revokeObjectUrl } from '../../store/media/objectUrls';

type MediaInputKind = 'image' | 'video' | 'audio';
export type MediaRole = 'reference' | 'first_frame' | 'last_frame';

interface UpstreamMediaInput {
  type: MediaInputKind;
  url: string;
  name: string;
  sourceNodeId: string;
  sourceContent: string;
  projectId: string;
  mimeType?: string;
  role?: MediaRole;
}

export interface UpstreamInputs {
  upstreamContents: string[];
  upstreamImages: string[];
  upstreamMedia: UpstreamMediaInput[];
  cleanupTemporaryReferenceUrls: () => void;
}

const defaultVideoModelId = 'seedance-2.0';
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The media kind of a stored type: drawings are images; other types carry none. */
function mediaKindOfType(type: string): MediaInputKind | null {
  if (type === 'image' || type === 'doodle') return 'image';
  if (type === 'video' || type === 'audio') return type;
  return null;
}

/** The kinds of all upstream media nodes, empty ones included, in edge order. */
export function upstreamKindsOf(upstream: readonly NodeRecordLike[]): MediaInputKind[] {
  const out: MediaInputKind[] = [];
  for (const n of upstream) {
    const kind = mediaKindOfType(n.type);
    if (kind) out.push(kind);
  }
  return out;
}

/** The asset id of a certified upstream node usable by this video node, else ''. */
function certifiedAssetId(source: NodeRecordLike, target: NodeRecordLike, selectedRouteId: string | undefined): string {
  if (target.type !== 'video' || !selectedRouteId) return '';
  if (str(source.mediaCertificationStatus) !== 'ready') return '';
  if (str(source.mediaCertificationRouteId) !== selectedRouteId) return '';
  const targetModel = str(target.generationModelId) || defaultVideoModelId;
  if (logicalVideoModelId(str(source.mediaCertificationModel)) !== logicalVideoModelId(targetModel)) return '';
  return str(source.mediaCertificationAssetId).trim().replace(/^asset:\/\//i, '');
}

export interface CollectContext {
  /** The collecting node as it is now. */
  node: NodeRecordLike;
  nodes: readonly NodeRecordLike[];
  edges: readonly EdgeEnds[];
  projectId: string;
  /** The route selected for the node's model, once the route probe answered. */
  selectedRouteId?: string;
  getRuntimePreviewUrl: (reference: string) => string | null | undefined;
  /** The live text of a text node's editor; its kind's (the page's text area) by default. */
  liveText?: (nodeId: string) => string | null | undefined;
  objectUrlOf?: (reference: string) => Promise<string | null>;
  revokeObjectUrl?: (url: string) => void;
}

/** The texts and media of the upstream nodes at this moment; see `UpstreamInputs`. */
export async function collectUpstreamInputs(ctx: CollectContext): Promise<UpstreamInputs> {
  const objectUrlOf = ctx.objectUrlOf ?? browserMediaObjectUrl;
  const revoke = ctx.revokeObjectUrl ?? revokeObjectUrl;
  const created: string[] = [];
  const cleanup = () => {
    for (const url of created.splice(0)) {
      try {
        revoke(url);
      } catch {
        // already gone
      }
    }
  };
  const result: UpstreamInputs = { upstreamContents: [], upstreamImages: [], upstreamMedia: [], cleanupTemporaryReferenceUrls: cleanup };
  try {
    for (const source of upstreamNodesOf(ctx.node.id, ctx.nodes, ctx.edges)) {
      if (source.type === 'text') {
        const live = ctx.liveText ? ctx.liveText(source.id) : kindRunOf(source.type)?.node.liveText?.(source);
        const text = (typeof live === 'string' ? live : str(source.content)).trim();
        if (text) result.upstreamContents.push(text);
        continue;
      }
      const kind = mediaKindOfType(source.type);
      const reference = str(source.content).trim();
      if (!kind || !reference) continue;
      const assetId = certifiedAssetId(source, ctx.node, ctx.selectedRouteId);
      let address = ctx.getRuntimePreviewUrl(reference) || '';
      if (!address && isBrowserMediaRef(reference)) {
        const url = await objectUrlOf(reference).catch(() => null);
        if (url) {
          created.push(url);
          address = url;
        }
      }
      if (!address) address = resolveMediaUrlSafe(ctx.projectId, reference) || '';
      if (!address) continue;
      const position = result.upstreamMedia.length + 1;
      const entry: UpstreamMediaInput = {
        type: kind,
        url: assetId ? `asset://${assetId}` : address,
        name: str(source.name) || `${kind}-${position}`,
        sourceNodeId: source.id,
        sourceContent: reference,
        projectId: ctx.projectId,
      };
      if (typeof source.mediaMimeType === 'string') entry.mimeType = source.mediaMimeType;
      result.upstreamMedia.push(entry);
      if (kind === 'image') result.upstreamImages.push(reference);
    }
  } catch (error) {
    cleanup();
    throw error;
  }
  return result;
}

export type VideoGenerationMode = 'first-last-frame' | 'omni-reference';

export const videoGenerationModeOf = (node: NodeRecordLike): VideoGenerationMode =>
  node.videoGenerationMode === 'first-last-frame' ? 'first-last-frame' : 'omni-reference';
export const videoGenerationModeLabel = (mode: VideoGenerationMode) => (mode === 'first-last-frame' ? '首尾帧' : '多参');

/** Upstream references of type image or drawing, in order. */
export function frameCandidatesOf<N extends NodeRecordLike>(upstream: readonly N[]): N[] {
  const seen = new Set<string>();
  return upstream.filter((n) => {
    if ((n.type !== 'image' && n.type !== 'doodle') || !hasTextContent(n) || seen.has(n.id)) return false;
    seen.add(n.id);
    return true;
  });
}

export interface ChosenFrames {
  firstFrameNodeId?: string;
  lastFrameNodeId?: string;
}

/** The stored choices when they are still candidates, else the first candidates in order. */
export function chooseFrames(node: NodeRecordLike, candidateIds: readonly string[]): ChosenFrames {
  const storedFirst = str(node.videoFirstFrameNodeId);
  const storedLast = str(node.videoLastFrameNodeId);
  const first = candidateIds.includes(storedFirst) ? storedFirst : candidateIds[0];
  const last = storedLast && storedLast !== first && candidateIds.includes(storedLast) ? storedLast : candidateIds.find((id) => id !== first);
  const out: ChosenFrames = {};
  if (first) out.firstFrameNodeId = first;
  if (last) out.lastFrameNodeId = last;
  return out;
}

/** The write-back of a first-and-last-frame video node whose choice differs from the stored ids; else null. */
export function frameWriteBackPatch(node: NodeRecordLike, frames: ChosenFrames): Record<string, unknown> | null {
  if (node.type !== 'video' || videoGenerationModeOf(node) !== 'first-last-frame') return null;
  const storedFirst = typeof node.videoFirstFrameNodeId === 'string' ? node.videoFirstFrameNodeId : undefined;
  const storedLast = typeof node.videoLastFrameNodeId === 'string' ? node.videoLastFrameNodeId : undefined;
  if (storedFirst === frames.firstFrameNodeId && storedLast === frames.lastFrameNodeId) return null;
  return { videoFirstFrameNodeId: frames.firstFrameNodeId, videoLastFrameNodeId: frames.lastFrameNodeId };
}

/** An image node edits when it holds a picture or an upstream image or drawing has content. */
export function isImageEditMode(node: NodeRecordLike, upstream: readonly NodeRecordLike[]): boolean {
  if (str(node.content).trim()) return true;
  return upstream.some((n) => (n.type === 'image' || n.type === 'doodle') && str(n.content).trim() !== '');
}

/** The reference media of a video run with their roles. */
export function videoReferencesForMode(media: readonly UpstreamMediaInput[], mode: VideoGenerationMode, frames: ChosenFrames): UpstreamMediaInput[] {
  if (mode !== 'first-last-frame') return media.map((m) => ({ ...m, role: 'reference' as const }));
  const images = media.filter((m) => m.type === 'image');
  const first = images.find((m) => m.sourceNodeId === frames.firstFrameNodeId) ?? images[0];
  const chosenLast = frames.lastFrameNodeId && frames.lastFrameNodeId !== first?.sourceNodeId ? images.find((m) => m.sourceNodeId === frames.lastFrameNodeId) : undefined;
  const last = chosenLast ?? images.find((m) => m.sourceNodeId !== first?.sourceNodeId);
  const out: UpstreamMediaInput[] = [];
  if (first) out.push({ ...first, role: 'first_frame' });
  if (last) out.push({ ...last, role: 'last_frame' });
  return out;
}

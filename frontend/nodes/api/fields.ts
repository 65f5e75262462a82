// Reading and writing the node-owned fields of a node record. Stored values come from
// project files, imports and pastes: a value of the wrong type reads as the field's
// default, and nothing is thrown or written back.

/** The parts of a node record these helpers read; any `CanvasNodeRecord` fits. */
export interface NodeRecordLike {
  id: string;
  type: string;
  [field: string]: unknown;
}

type NodePatch = Record<string, unknown>;

export const readString = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
export const readNumber = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
export const readList = <T = unknown>(v: unknown): readonly T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The rating as a whole number 0..5; anything that is no number reads as 0. */
export function readRating(v: unknown): number {
  const n = readNumber(v);
  return n === undefined ? 0 : Math.min(5, Math.max(0, Math.round(n)));
}

export const ratingColors = ['', '#ef4444', '#f97316', '#eab308', '#3b82f6', '#a855f7'] as const;

/** Where an extension continues, 1..600 s; an entry that is no number stores 30. */
export function clampContinueAt(entry: unknown): number {
  const n = typeof entry === 'string' && entry.trim() !== '' ? Number(entry) : entry;
  if (typeof n !== 'number' || !Number.isFinite(n)) return 30;
  return Math.min(600, Math.max(1, n));
}

/** Lyrics mode and instrumental exclude each other: one write sets both. */
export function lyricsModePatch(on: boolean): NodePatch {
  return on ? { audioCustomMode: true, audioInstrumental: false } : { audioCustomMode: false };
}

export function instrumentalPatch(on: boolean): NodePatch {
  return on ? { audioInstrumental: true, audioCustomMode: false } : { audioInstrumental: false };
}

export const certificationFields = [
  'mediaCertificationStatus',
  'mediaCertificationAssetId',
  'mediaCertificationModel',
  'mediaCertificationRouteId',
  'mediaCertificationProvider',
  'mediaCertificationModeration',
  'mediaCertificationMessage',
] as const;

export const pictureChangedMessage = '当前画面已修改，请重新上传可信素材。';

/**
 * The certification reset after a change of the node's picture: "unverified" with the
 * other fields removed. A drawing change resets only a node that holds an asset id,
 * and says why.
 */
export function certificationResetPatch(node: NodeRecordLike, reason: 'upload' | 'drawing'): NodePatch | null {
  if (reason === 'drawing' && !readString(node.mediaCertificationAssetId)) return null;
  const patch: NodePatch = {};
  for (const field of certificationFields) patch[field] = undefined;
  patch.mediaCertificationStatus = 'unverified';
  if (reason === 'drawing') patch.mediaCertificationMessage = pictureChangedMessage;
  return patch;
}

/** A name as stored: trimmed, an empty name removed. */
export const namePatch = (text: string): NodePatch => ({ name: text.trim() || undefined });

/** Merges a patch the way the workspace does: shallow, undefined removes the member. */
export function mergeNodePatch<T extends NodeRecordLike>(node: T, patch: NodePatch): T {
  const next: Record<string, unknown> = { ...node };
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  if (readString(patch.generationModelId)) next.historyModelUnavailable = false;
  return next as T;
}

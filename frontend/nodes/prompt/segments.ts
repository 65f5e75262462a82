// Prompt segments and upstream references: the stored form of a prompt (text runs and
// references to upstream nodes by id), its normal form, the references a node offers
// with their labels, and the older plain-text "@label" form read from old projects.
import type { NodeRecordLike } from '../api/fields';
import { referenceTagJoiner, referenceTypeColor } from '../reference/referenceColors';

export type PromptSegment = { type: 'text'; text: string } | { type: 'reference'; nodeId: string };

/** Marks the place behind a token in the editor; never leaves the editor. */
export const promptCaretAnchor = '\u200B';
export const stripCaretAnchors = (text: string) => text.split(promptCaretAnchor).join('');

/** Anchors removed, empty texts dropped, neighbouring texts merged; stored lists of any shape read safely. */
export function normalizePromptSegments(list: unknown): PromptSegment[] {
  if (!Array.isArray(list)) return [];
  const out: PromptSegment[] = [];
  for (const raw of list) {
    if (!raw || typeof raw !== 'object') continue;
    const s = raw as Record<string, unknown>;
    if (s.type === 'reference') {
      if (typeof s.nodeId === 'string' && s.nodeId) out.push({ type: 'reference', nodeId: s.nodeId });
      continue;
    }
    if (s.type !== 'text' || typeof s.text !== 'string') continue;
    const text = stripCaretAnchors(s.text);
    if (!text) continue;
    const last = out[out.length - 1];
    if (last?.type === 'text') out[out.length - 1] = { type: 'text', text: last.text + text };
    else out.push({ type: 'text', text });
  }
  return out;
}

/** The text segments joined, anchors removed, not trimmed. */
export function plainTextOfSegments(segments: readonly PromptSegment[]): string {
  return stripCaretAnchors(segments.map((s) => (s.type === 'text' ? s.text : '')).join(''));
}

/** Distinct referenced ids in order of first appearance. */
export function referencedIds(segments: readonly PromptSegment[]): string[] {
  const ids: string[] = [];
  for (const s of segments) if (s.type === 'reference' && !ids.includes(s.nodeId)) ids.push(s.nodeId);
  return ids;
}

export type PromptFields = {
  promptSegments: PromptSegment[];
  promptText: string;
  promptReferenceNodeIds: string[];
};

/** The three prompt fields, always written together. */
export function promptFieldsPatch(segments: readonly PromptSegment[]): PromptFields {
  const normal = normalizePromptSegments(segments);
  return { promptSegments: normal, promptText: plainTextOfSegments(normal), promptReferenceNodeIds: referencedIds(normal) };
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const basicTypes = new Set(['text', 'image', 'video', 'audio', 'doodle']);

/** A node of a basic type with a non-blank content or prompt text; false for no node. */
export function hasTextContent(node: NodeRecordLike | null | undefined): boolean {
  if (!node) return false;
  return basicTypes.has(node.type) && (str(node.content).trim() !== '' || str(node.promptText).trim() !== '');
}

export interface EdgeEnds {
  source: string;
  target: string;
}

/** The source nodes of the edges ending at `nodeId`, in edge order, one per edge; missing ones left out. */
export function upstreamNodesOf<N extends NodeRecordLike>(nodeId: string, nodes: readonly N[], edges: readonly EdgeEnds[]): N[] {
  const byId = new Map(nodes.map((n) => [n.id, n] as const));
  const out: N[] = [];
  for (const e of edges) {
    if (e.target !== nodeId) continue;
    const source = byId.get(e.source);
    if (source) out.push(source);
  }
  return out;
}

export type UpstreamReference<N extends NodeRecordLike = NodeRecordLike> = N & {
  content: string;
  label: string;
  color: string;
  index: number;
};

/** The kind whose numbering a node shares: drawings count as images. */
const referenceKindOf = (type: string) => (type === 'doodle' ? 'image' : type);

/** "图片2" / "Image2": the kind's text followed directly by its number. */
const referenceLabel = (kindText: string, index: number) => `${kindText}${index}`;

/**
 * The references a node offers: its upstream nodes (edge order) that have content,
 * numbered per kind. `kindText` gives the text-table entry of "text", "image", "video", "audio".
 * One entry per node (a node joined by two edges is one reference).
 */
export function upstreamReferencesOf<N extends NodeRecordLike>(upstream: readonly N[], kindText: (kind: string) => string): UpstreamReference<N>[] {
  const counts = new Map<string, number>();
  const seen = new Set<string>();
  const out: UpstreamReference<N>[] = [];
  for (const node of upstream) {
    if (seen.has(node.id) || !hasTextContent(node)) continue;
    seen.add(node.id);
    const kind = referenceKindOf(node.type);
    const index = (counts.get(kind) ?? 0) + 1;
    counts.set(kind, index);
    const content = typeof node.content === 'string' ? node.content : typeof node.promptText === 'string' ? node.promptText : '';
    out.push({ ...node, content, label: referenceLabel(kindText(kind), index), color: referenceTypeColor(node.type), index });
  }
  return out;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Removes "@label", its joiner and the blanks after it; collapses blank runs; trims the start. */
function stripReferenceTag(text: string, label: string): string {
  const tag = new RegExp(`@${escapeRegExp(label)}${referenceTagJoiner}?[ \\t]*`, 'g');
  return text.replace(tag, '').replace(/[ \t]{2,}/g, ' ').replace(/^\s+/, '');
}

/** The stored segments, else segments derived from the older plain form (references first, text last). */
export function effectivePromptSegments(node: NodeRecordLike, references: readonly { id: string; label: string }[]): PromptSegment[] {
  const stored = normalizePromptSegments(node.promptSegments);
  if (stored.length) return stored;
  let text = stripCaretAnchors(str(node.promptText));
  const found = references
    .map((r) => ({ r, at: text.indexOf(`@${r.label}`) }))
    .filter((f) => f.at >= 0)
    .sort((a, b) => a.at - b.at)
    .map((f) => f.r);
  const out: PromptSegment[] = [];
  if (found.length) {
    for (const r of found) {
      text = stripReferenceTag(text, r.label);
      out.push({ type: 'reference', nodeId: r.id });
    }
  } else {
    const ids = new Set(references.map((r) => r.id));
    const stored = Array.isArray(node.promptReferenceNodeIds) ? node.promptReferenceNodeIds : [];
    for (const id of stored) if (typeof id === 'string' && ids.has(id)) out.push({ type: 'reference', nodeId: id });
  }
  if (text) out.push({ type: 'text', text });
  return out;
}

/** The segments without references to nodes that are no longer references; null when none was dropped. */
export function pruneReferenceSegments(segments: readonly PromptSegment[], referenceIds: ReadonlySet<string>): PromptSegment[] | null {
  const kept = segments.filter((s) => s.type !== 'reference' || referenceIds.has(s.nodeId));
  return kept.length === segments.length ? null : normalizePromptSegments(kept);
}

/** The segments without any reference to `nodeId`. */
export const withoutReference = (segments: readonly PromptSegment[], nodeId: string) =>
  normalizePromptSegments(segments.filter((s) => s.type !== 'reference' || s.nodeId !== nodeId));

/** Stable comparison key of a segment list. */
export const segmentsKey = (segments: readonly PromptSegment[]) => JSON.stringify(normalizePromptSegments(segments));

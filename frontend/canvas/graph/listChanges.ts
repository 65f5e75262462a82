// What a new node list changed against the one before it, for the views derived from the
// graph that can keep what they derived (a key typed into one node of thousands, a node added).
import type { CanvasEdgeRecord, CanvasNodeRecord } from './records';

export interface ListChange {
  /** Positions whose record was replaced by one of the same id. */
  replaced: number[];
  /** Records appended after the previous list's end. */
  added: number;
}

/**
 * The change when the new list holds the previous ids in the same order, with at most
 * `limit` records replaced and at most `limit` appended; null otherwise (an order change,
 * a removal: derive afresh).
 */
export function listChange(before: readonly CanvasNodeRecord[], after: readonly CanvasNodeRecord[], limit = 64): ListChange | null {
  const added = after.length - before.length;
  if (added < 0 || added > limit) return null;
  const replaced: number[] = [];
  for (let i = 0; i < before.length; i += 1) {
    if (before[i] === after[i]) continue;
    if (before[i].id !== after[i].id || replaced.length >= limit) return null;
    replaced.push(i);
  }
  return { replaced, added };
}

/**
 * Whether the group bounds and the edge geometry derived from `before` hold for `after`:
 * every replaced record keeps its place, size, kind and group, and every appended one is
 * in no group and at the end of no edge of `edges`.
 */
export function keepsGeometry(before: readonly CanvasNodeRecord[], after: readonly CanvasNodeRecord[], edges: readonly Pick<CanvasEdgeRecord, 'source' | 'target'>[] = []): boolean {
  const change = listChange(before, after);
  if (!change) return false;
  const kept = change.replaced.every((i) => {
    const a = before[i];
    const b = after[i];
    return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.type === b.type && a.groupId === b.groupId;
  });
  if (!kept || !change.added) return kept;
  const fresh = new Set<string>();
  for (let i = before.length; i < after.length; i += 1) {
    if (after[i].groupId) return false;
    fresh.add(after[i].id);
  }
  return !edges.some((e) => fresh.has(e.source) || fresh.has(e.target));
}

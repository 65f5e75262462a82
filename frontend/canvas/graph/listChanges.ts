// What a new node list changed against the one before it, for the views derived from the
// graph that can keep what they derived (a key typed into one node of thousands).
import type { CanvasNodeRecord } from './records';

/**
 * The positions whose record was replaced, when both lists hold the same ids in the same
 * order and at most `limit` records changed; null otherwise.
 */
export function replacedPositions(before: readonly CanvasNodeRecord[], after: readonly CanvasNodeRecord[], limit = 64): number[] | null {
  if (before.length !== after.length) return null;
  const changed: number[] = [];
  for (let i = 0; i < after.length; i += 1) {
    if (before[i] === after[i]) continue;
    if (before[i].id !== after[i].id || changed.length >= limit) return null;
    changed.push(i);
  }
  return changed;
}

/** Whether every replaced record keeps its place, size, kind and group (what the geometry reads). */
export function keepsGeometry(before: readonly CanvasNodeRecord[], after: readonly CanvasNodeRecord[]): boolean {
  const changed = replacedPositions(before, after);
  if (!changed) return false;
  return changed.every((i) => {
    const a = before[i];
    const b = after[i];
    return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height && a.type === b.type && a.groupId === b.groupId;
  });
}

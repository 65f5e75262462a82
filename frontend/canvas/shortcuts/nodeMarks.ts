// Rules behind the mark and group keys: pure list updates the workspace commits.
import type { CanvasNodeRecord } from '../graph/records';

/** Every selected node rated d (1..5), or unrated for 0. */
export function rateNodes(nodes: readonly CanvasNodeRecord[], selectedIds: readonly string[], digit: number): readonly CanvasNodeRecord[] {
  const ids = new Set(selectedIds);
  return nodes.map((n) => {
    if (!ids.has(n.id)) return n;
    if (digit >= 1 && digit <= 5) return { ...n, rating: digit };
    const { rating: _r, ...rest } = n;
    return rest as CanvasNodeRecord;
  });
}

export const ratingToast = (digit: number) => (digit === 0 ? '已清除节点评级' : `已标记为 ${digit} 星`);

/** Marks the selection discarded, or restores it when every selected node already is. */
export function toggleDiscarded(
  nodes: readonly CanvasNodeRecord[],
  selectedIds: readonly string[],
): { nodes: readonly CanvasNodeRecord[]; restored: boolean } {
  const ids = new Set(selectedIds);
  const picked = nodes.filter((n) => ids.has(n.id));
  const restored = picked.length > 0 && picked.every((n) => n.isDiscarded === true);
  const next = nodes.map((n) => {
    if (!ids.has(n.id)) return n;
    if (!restored) return { ...n, isDiscarded: true };
    const { isDiscarded: _d, ...rest } = n;
    return rest as CanvasNodeRecord;
  });
  return { nodes: next, restored };
}

/**
 * Ctrl/Cmd+G: several nodes join one new group; a selection inside one group (a clicked
 * group selects all of it), or a single grouped node, dissolves that group (its colour
 * stays). `clearSelection` tells whether the selection is dropped too.
 */
export function groupByKey(
  nodes: readonly CanvasNodeRecord[],
  selectedIds: readonly string[],
  newGroupId: () => string,
): { nodes: readonly CanvasNodeRecord[]; clearSelection: boolean } | null {
  if (selectedIds.length === 0) return null;
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const first = byId.get(selectedIds[0])?.groupId;
  const inOneGroup = !!first && selectedIds.every((id) => byId.get(id)?.groupId === first);
  if (selectedIds.length > 1 && !inOneGroup) {
    const id = newGroupId();
    const ids = new Set(selectedIds);
    return { nodes: nodes.map((n) => (ids.has(n.id) ? { ...n, groupId: id } : n)), clearSelection: false };
  }
  const g = first;
  if (!g) return { nodes, clearSelection: true };
  const next = nodes.map((n) => {
    if (n.groupId !== g) return n;
    const { groupId: _g, groupName: _n, ...rest } = n;
    return rest as CanvasNodeRecord;
  });
  return { nodes: next, clearSelection: true };
}

export type GroupMode = 'toggle' | 'group' | 'ungroup';
type GroupResult = { nodes: readonly CanvasNodeRecord[]; clearSelection: boolean } | null;

/**
 * The one grouping rule of the group action: "toggle" is the key's (above); the toolbar's
 * "group" puts the selection into one new group, its "ungroup" dissolves the first selected
 * node's group, colour included, and drops the selection.
 */
export function regroup(nodes: readonly CanvasNodeRecord[], selectedIds: readonly string[], mode: GroupMode, newGroupId: () => string): GroupResult {
  if (mode === 'toggle') return groupByKey(nodes, selectedIds, newGroupId);
  if (mode === 'group') {
    const id = newGroupId();
    const ids = new Set(selectedIds);
    return { nodes: nodes.map((n) => (ids.has(n.id) ? { ...n, groupId: id } : n)), clearSelection: false };
  }
  const g = nodes.find((n) => n.id === selectedIds[0])?.groupId;
  if (!g) return null;
  const next = nodes.map((n) => {
    if (n.groupId !== g) return n;
    const { groupId: _g, groupName: _n, groupColor: _c, ...rest } = n;
    return rest as CanvasNodeRecord;
  });
  return { nodes: next, clearSelection: true };
}

/** The selected nodes the review stage can show, in selection order. */
export function reviewStageIds(nodes: readonly CanvasNodeRecord[], selectedIds: readonly string[]): string[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  return selectedIds.filter((id) => {
    const n = byId.get(id);
    if (!n) return false;
    return n.type === 'text' || (typeof n.content === 'string' && n.content.trim() !== '');
  });
}

export const withId = (set: ReadonlySet<string>, id: string): ReadonlySet<string> => (set.has(id) ? set : new Set([...set, id]));
export const withoutId = (set: ReadonlySet<string>, id: string): ReadonlySet<string> => {
  if (!set.has(id)) return set;
  const next = new Set(set);
  next.delete(id);
  return next;
};

// The workspace's own node clipboard: copy the selection with its edges, paste at the pointer.
import { useCallback, useRef, type MutableRefObject } from 'react';
import { cloneNodeForClipboard } from '../graph/factories';
import { newCopyId } from '../graph/ids';
import { defaultSizers, type CanvasEdgeRecord, type CanvasNodeRecord, type GraphInsertion, type SizeOf } from '../graph/records';
import { assertSameProject } from '../graph/projectBound';
import { selectionBounds, type SelectionBounds } from '../interaction/snapping';
import type { CanvasPoint } from '../view/viewport';

interface CanvasClipboard {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
  projectId: string;
}

export function copyNodes(
  nodes: readonly CanvasNodeRecord[],
  edges: readonly CanvasEdgeRecord[],
  selectedIds: readonly string[],
  projectId: string,
): CanvasClipboard | null {
  const ids = new Set(selectedIds);
  const picked = nodes.filter((n) => ids.has(n.id)).map((n) => cloneNodeForClipboard(n));
  if (!picked.length) return null;
  const kept = edges.filter((e) => ids.has(e.source) || ids.has(e.target)).map((e) => ({ ...e }));
  return { nodes: picked, edges: kept, projectId };
}

/** New records for a paste moved by (dx, dy): fresh ids, no group membership, inner edges only. */
export function pastedInsertion(clip: CanvasClipboard, dx: number, dy: number): GraphInsertion {
  const idMap = new Map<string, string>();
  const nodes = clip.nodes.map((n) => {
    const copy = cloneNodeForClipboard(n);
    copy.id = newCopyId();
    idMap.set(n.id, copy.id);
    copy.x = n.x + dx;
    copy.y = n.y + dy;
    delete copy.groupId;
    delete copy.groupName;
    return copy;
  });
  const edges: CanvasEdgeRecord[] = [];
  for (const e of clip.edges) {
    const source = idMap.get(e.source);
    const target = idMap.get(e.target);
    if (source && target) edges.push({ ...e, id: newCopyId(), source, target });
  }
  return { nodes, edges, selectedIds: nodes.map((n) => n.id) };
}

export function pasteOffset(
  clip: CanvasClipboard,
  pointerWorld: { x: number; y: number } | null,
  scale: number,
  sizers: { getNodeWidth: SizeOf; getNodeHeight: SizeOf } = defaultSizers,
) {
  if (!pointerWorld) return { dx: 30, dy: 30 };
  const b = selectionBounds(clip.nodes, sizers.getNodeWidth, sizers.getNodeHeight) as SelectionBounds;
  const { left, right, top, bottom } = b;
  return { dx: pointerWorld.x - (left + right) / 2 + 24 / scale, dy: pointerWorld.y - (top + bottom) / 2 + 24 / scale };
}

export function useCanvasClipboard(deps: {
  nodesRef: MutableRefObject<readonly CanvasNodeRecord[]>;
  edgesRef: MutableRefObject<readonly CanvasEdgeRecord[]>;
  selectedIdsRef: MutableRefObject<readonly string[]>;
  currentProjectIdRef: MutableRefObject<string>;
  scaleRef: MutableRefObject<number>;
  resolveCanvasPoint: (x: number, y: number) => CanvasPoint | null;
  getViewportCenterWorld: () => { x: number; y: number };
  commitGraphInsertSafely: (label: string, build: () => GraphInsertion | Promise<GraphInsertion>, options?: { errorMessage?: string }) => Promise<unknown>;
  showToast: (text: string) => void;
  /** Node sizes at the current node scale. */
  sizers?: { getNodeWidth: SizeOf; getNodeHeight: SizeOf };
  /** Makes copied nodes' project media usable in another project. */
  adoptMedia?: (nodes: readonly CanvasNodeRecord[], from: string, to: string) => Promise<CanvasNodeRecord[]>;
}) {
  const clipboardRef = useRef<CanvasClipboard | null>(null);
  // One import per copy and target project: pasting again reuses the imported media.
  const adoptedRef = useRef(new WeakMap<CanvasClipboard, Map<string, Promise<CanvasNodeRecord[]>>>());
  const depsRef = useRef(deps);
  depsRef.current = deps;

  const copySelection = useCallback((withToast = false) => {
    const d = depsRef.current;
    const clip = copyNodes(d.nodesRef.current, d.edgesRef.current, d.selectedIdsRef.current, d.currentProjectIdRef.current);
    if (!clip) return false;
    clipboardRef.current = clip;
    if (withToast) d.showToast(`已复制 ${clip.nodes.length} 个节点`);
    return true;
  }, []);

  const pasteClipboard = useCallback(async (pointer: { clientX: number; clientY: number } | null) => {
    const d = depsRef.current;
    const clip = clipboardRef.current;
    if (!clip) return;
    const point = pointer ? d.resolveCanvasPoint(pointer.clientX, pointer.clientY) : null;
    const world = point && point.isInsideCanvas ? { x: point.worldX, y: point.worldY } : null;
    const { dx, dy } = pasteOffset(clip, world, d.scaleRef.current, d.sizers);
    const target = d.currentProjectIdRef.current;
    const adopt = d.adoptMedia;
    const build = async () => {
      if (!adopt || clip.projectId === target) return pastedInsertion(clip, dx, dy);
      let perTarget = adoptedRef.current.get(clip);
      if (!perTarget) adoptedRef.current.set(clip, (perTarget = new Map()));
      let nodes = perTarget.get(target);
      if (!nodes) {
        nodes = adopt(clip.nodes, clip.projectId, target);
        perTarget.set(target, nodes);
        nodes.catch(() => perTarget?.delete(target));
      }
      const adopted = await nodes;
      // The media were imported into `target`; they belong in no other project.
      assertSameProject(target, () => depsRef.current.currentProjectIdRef.current, 'paste');
      return pastedInsertion({ ...clip, nodes: adopted }, dx, dy);
    };
    await d.commitGraphInsertSafely('paste clipboard nodes', build, { errorMessage: '粘贴节点失败' });
  }, []);

  return { clipboardRef, copySelection, pasteClipboard };
}

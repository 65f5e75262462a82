// The drawing layers of a workbench node: the panel order, new, moved, hidden, deleted
// and cleared layers, all stored on the node as `doodleLayers`, and the drawing-mode
// set-up of the live list.
import { useCallback, useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import { layersInPanelOrder, movedPanelOrder, newLayerId, nextPanelOrder, readLayers, type DoodleLayer, type DoodleStroke } from './strokes';

export interface WorkbenchLayersInput {
  activeLayerId: string | null;
  cloneDoodleStrokes: (s: readonly DoodleStroke[] | null | undefined) => DoodleStroke[];
  commitActiveMediaDrawLayer: () => Promise<DoodleLayer[]>;
  drawLayers: DoodleLayer[];
  drawLayersRef: MutableRefObject<DoodleLayer[]>;
  isDrawMode: boolean;
  isImageFullscreen: boolean;
  mediaRedoStackRef: MutableRefObject<DoodleStroke[]>;
  nodeId: string;
  storedLayers: unknown;
  firstLayerName: string;
  onUpdateNode: (id: string, patch: Partial<CanvasNodeRecord>) => void;
  setActiveLayerId: (id: string | null) => void;
  setDrawLayers: Dispatch<SetStateAction<DoodleLayer[]>>;
  setIsDrawMode: (on: boolean) => void;
  showToast: (text: string) => void;
  updateMediaDrawStrokes: (s: DoodleStroke[]) => void;
  resetMediaDrawSelection: () => void;
  resetMediaDrawInteraction: () => void;
}

const base: readonly string[] = ['base'];

export function useWorkbenchLayers(input: WorkbenchLayersInput) {
  const latest = useRef(input);
  latest.current = input;
  const [workbenchLayerOrder, setWorkbenchLayerOrder] = useState<readonly string[]>(base);
  const orderRef = useRef<readonly string[]>(base);
  const draggedLayerIdRef = useRef<string | null>(null);
  const initialisedRef = useRef(false);
  const { drawLayers, drawLayersRef, isDrawMode, isImageFullscreen, activeLayerId, storedLayers } = input;

  const setOrder = useCallback((next: readonly string[]) => {
    orderRef.current = next;
    setWorkbenchLayerOrder(next);
  }, []);

  // Panel upkeep and the ref follow the live list.
  useEffect(() => {
    drawLayersRef.current = drawLayers;
    const next = nextPanelOrder(orderRef.current, drawLayers);
    if (next !== orderRef.current) setOrder(next);
  }, [drawLayers, drawLayersRef, setOrder]);

  const persistDrawLayers = useCallback((list: DoodleLayer[]) => {
    const c = latest.current;
    c.drawLayersRef.current = list;
    c.setDrawLayers(list);
    c.onUpdateNode(c.nodeId, { doodleLayers: list.length ? list : undefined });
  }, []);

  // Drawing mode on: the live list (else the stored one, else a fresh first layer) with one active layer.
  useEffect(() => {
    const c = latest.current;
    if (isDrawMode) {
      if (initialisedRef.current && activeLayerId && c.drawLayersRef.current.some((l) => l.id === activeLayerId)) return;
      initialisedRef.current = true;
      const source = c.drawLayersRef.current.length ? c.drawLayersRef.current : readLayers(storedLayers);
      if (!source.length) {
        const layer: DoodleLayer = { id: newLayerId([]), name: c.firstLayerName, dataUrl: '', visible: true, strokes: [] };
        c.drawLayersRef.current = [layer];
        c.setDrawLayers([layer]);
        c.setActiveLayerId(layer.id);
        c.updateMediaDrawStrokes([]);
      } else {
        c.drawLayersRef.current = source;
        c.setDrawLayers(source);
        const active = source.find((l) => l.id === activeLayerId) ?? source[source.length - 1];
        c.setActiveLayerId(active.id);
        c.updateMediaDrawStrokes(c.cloneDoodleStrokes(active.strokes));
      }
      c.resetMediaDrawSelection();
      c.resetMediaDrawInteraction();
      return;
    }
    if (initialisedRef.current) {
      initialisedRef.current = false;
      void c.commitActiveMediaDrawLayer().catch((e) => c.showToast(e instanceof Error && e.message ? e.message : '保存编辑结果失败'));
    }
    if (!isImageFullscreen) {
      c.drawLayersRef.current = [];
      c.setDrawLayers([]);
      c.setActiveLayerId(null);
      setOrder(base);
    }
  }, [isDrawMode, activeLayerId, isImageFullscreen, storedLayers, setOrder]);

  const createWorkbenchLayer = useCallback(async () => {
    const committed = await latest.current.commitActiveMediaDrawLayer();
    const c = latest.current;
    if (!c.isDrawMode) {
      // Marked set up, so the drawing-mode effect keeps the new layer active.
      initialisedRef.current = true;
      c.setIsDrawMode(true);
    }
    const layer: DoodleLayer = { id: newLayerId(committed), name: `图层 ${committed.length + 1}`, dataUrl: '', visible: true, strokes: [] };
    setOrder([layer.id, ...orderRef.current.filter((id) => id !== layer.id)]);
    persistDrawLayers([...committed, layer]);
    c.setActiveLayerId(layer.id);
    c.updateMediaDrawStrokes([]);
    c.resetMediaDrawSelection();
  }, [persistDrawLayers, setOrder]);

  const moveWorkbenchLayer = useCallback(
    async (target: string) => {
      const dragged = draggedLayerIdRef.current;
      draggedLayerIdRef.current = null;
      if (!dragged || dragged === target) return;
      const committed = await latest.current.commitActiveMediaDrawLayer();
      const order = orderRef.current.length ? orderRef.current : ['base', ...committed.map((l) => l.id)];
      const next = movedPanelOrder(order, dragged, target);
      if (!next) return;
      setOrder(next);
      const list = layersInPanelOrder(next, committed);
      if (list.length === committed.length) persistDrawLayers(list);
    },
    [persistDrawLayers, setOrder],
  );

  const toggleWorkbenchLayerVisible = useCallback(
    async (id: string) => {
      const committed = await latest.current.commitActiveMediaDrawLayer();
      if (!committed.some((l) => l.id === id)) return;
      persistDrawLayers(committed.map((l) => (l.id === id ? { ...l, visible: !l.visible } : l)));
    },
    [persistDrawLayers],
  );

  const deleteWorkbenchLayer = useCallback(
    async (id: string) => {
      if (!id) return;
      const c0 = latest.current;
      const wasActive = c0.activeLayerId === id;
      // The deleted layer's own uncommitted strokes go with it.
      const list = wasActive ? c0.drawLayersRef.current : await c0.commitActiveMediaDrawLayer();
      if (!list.some((l) => l.id === id)) return;
      const rest = list.filter((l) => l.id !== id);
      persistDrawLayers(rest);
      setOrder(orderRef.current.filter((e) => e !== id));
      const c = latest.current;
      if (wasActive) {
        if (rest.length) {
          c.setActiveLayerId(rest[0].id);
          c.updateMediaDrawStrokes(c.cloneDoodleStrokes(rest[0].strokes));
        } else {
          c.setActiveLayerId(null);
          c.updateMediaDrawStrokes([]);
          initialisedRef.current = false;
          c.setIsDrawMode(false);
          c.resetMediaDrawSelection();
        }
      }
      c.showToast('图层已删除');
    },
    [persistDrawLayers, setOrder],
  );

  const clearActiveWorkbenchLayer = useCallback(() => {
    const c = latest.current;
    const id = c.activeLayerId;
    if (!id) return;
    persistDrawLayers(c.drawLayersRef.current.map((l) => (l.id === id ? { ...l, dataUrl: '', strokes: [] } : l)));
    c.updateMediaDrawStrokes([]);
    c.resetMediaDrawSelection();
    c.mediaRedoStackRef.current = [];
    c.showToast('当前图层已清空');
  }, [persistDrawLayers]);

  return {
    workbenchLayerOrder,
    draggedLayerIdRef,
    persistDrawLayers,
    moveWorkbenchLayer,
    toggleWorkbenchLayerVisible,
    deleteWorkbenchLayer,
    clearActiveWorkbenchLayer,
    createWorkbenchLayer,
  };
}

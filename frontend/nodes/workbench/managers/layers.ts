// The drawing layers of a workbench node: the commit of the active layer's strokes into its
// picture, the panel order, new, moved, hidden, deleted and cleared layers, all stored on
// the node as `doodleLayers`, and the set-up of the live list when drawing mode turns on.
import type { CanvasNodeRecord } from '../../../core/records';
import { certificationResetPatch } from '../../api/fields';
import { layerPictureDataUrl } from '../../media/layerPictures';
import { createProcessingCanvas, loadImageElement } from '../imageOperations';
import { baseOrder, type WorkbenchStore } from '../store';
import { cloneDoodleStrokes, drawVectorStrokeOnCanvas, layerHasContent, layersInPanelOrder, movedPanelOrder, newLayerId, nextPanelOrder, readLayers, sameStrokes, type DoodleLayer } from '../strokes';
import type { DrawingManager } from './drawing';
import { apiOf, nodeOf, type WorkbenchInputs } from './inputs';

const takenNone = Symbol('no stored list taken in');

export function createLayersManager(store: Pick<WorkbenchStore, 'layers' | 'tools' | 'chrome'>, inputs: WorkbenchInputs, drawing: DrawingManager) {
  const { layers } = store;
  const dragged: { current: string | null } = { current: null };
  // Whether the layers were set up since drawing mode last turned on.
  let initialised = false;

  // The node's stored list that its picture took in (the record keeps it until the workspace's
  // change of the node is drawn): it is never loaded back over the picture that holds it.
  let takenIn: unknown = takenNone;
  const storedLayers = () => {
    const stored = nodeOf(inputs).doodleLayers;
    if (stored === takenIn) return [];
    takenIn = takenNone;
    return readLayers(stored);
  };
  /** The stored layers are in the node's picture now. */
  const storedTakenIn = () => {
    takenIn = nodeOf(inputs).doodleLayers;
  };

  // The layer whose strokes the live strokes are (copied from it, drawn on it since): only its
  // live strokes stand for its picture, so that a commit after an undo of its last stroke clears it.
  let liveLayer: string | null = null;
  const setLive = (layerId: string | null, strokes: DoodleLayer['strokes']) => {
    drawing.updateStrokes(strokes);
    liveLayer = layerId;
  };

  const list = () => layers.get().drawLayers;
  const activeId = () => layers.get().activeLayerId;
  const setActive = (id: string | null) => layers.set({ activeLayerId: id });
  const setOrder = (order: readonly string[]) => layers.set({ order });
  /** The live list; the panel order follows it. */
  const setList = (drawLayers: DoodleLayer[]) => layers.set((s) => ({ drawLayers, order: nextPanelOrder(s.order, drawLayers) }));

  const persist = (next: DoodleLayer[]) => {
    setList(next);
    apiOf(inputs).onUpdateNode(nodeOf(inputs).id, { doodleLayers: next.length ? next : undefined });
  };

  /** The image box in pixels, else the natural or node size, else 1024 square. */
  const viewBoxSize = () => {
    const box = inputs.image.current?.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) return { width: Math.max(1, Math.round(box.width)), height: Math.max(1, Math.round(box.height)) };
    const n = nodeOf(inputs);
    const natural = store.chrome.get().mediaNaturalSize;
    const w = natural?.width || (typeof n.width === 'number' ? n.width : 0) || 1024;
    const h = natural?.height || (typeof n.height === 'number' ? n.height : 0) || 1024;
    return { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(h)) };
  };

  /** Draws the active layer's live strokes into its picture and stores the list; answers the list. */
  const commitActive = async (): Promise<DoodleLayer[]> => {
    const current = list();
    const id = activeId();
    const strokes = drawing.live();
    const layer = current.find((l) => l.id === id);
    // The layer's own live strokes that differ from its picture's (an undo or an erase of its last
    // stroke included) make it anew: the screen shows them, and so must the picture.
    if (!id || !layer || (liveLayer === id ? sameStrokes(strokes, layer.strokes) : !strokes.length)) return current;
    const size = viewBoxSize();
    let surface: ReturnType<typeof createProcessingCanvas>;
    try {
      surface = createProcessingCanvas(size.width, size.height);
    } catch {
      return current;
    }
    const { canvas, ctx } = surface;
    let drawn = strokes.length > 0;
    if (layer.dataUrl && !layer.strokes.length) {
      try {
        ctx.drawImage(await loadImageElement(await layerPictureDataUrl(inputs.frame.currentProjectId, layer.dataUrl)), 0, 0, canvas.width, canvas.height);
        drawn = true;
      } catch {
        // A picture that does not load is left out.
      }
    }
    for (const s of strokes) drawVectorStrokeOnCanvas(ctx, s);
    const copy = cloneDoodleStrokes(strokes);
    const dataUrl = drawn ? canvas.toDataURL('image/png') : '';
    const next = list().map((l) => (l.id === id ? { ...l, dataUrl, strokes: copy } : l));
    setList(next);
    const n = nodeOf(inputs);
    apiOf(inputs).onUpdateNode(n.id, {
      doodleLayers: next.some(layerHasContent) ? next : undefined,
      ...(certificationResetPatch(n, 'drawing') ?? {}),
    } as Partial<CanvasNodeRecord>);
    setLive(id, copy);
    drawing.resetSelection();
    drawing.resetInteraction();
    return next;
  };

  /** Drawing mode on: the live list (else the stored one, else a fresh first layer) with one active layer. Off: the active layer committed. */
  const followDrawMode = (isOpen: boolean) => {
    const { isDrawMode } = store.tools.get();
    const active = activeId();
    if (isDrawMode) {
      if (initialised && active && list().some((l) => l.id === active)) return;
      initialised = true;
      const source = list().length ? list() : storedLayers();
      if (!source.length) {
        const layer: DoodleLayer = { id: newLayerId([]), name: inputs.firstLayerName, dataUrl: '', visible: true, strokes: [] };
        setList([layer]);
        setActive(layer.id);
        setLive(layer.id, []);
      } else {
        setList(source);
        const shown = source.find((l) => l.id === active) ?? source[source.length - 1];
        setActive(shown.id);
        setLive(shown.id, cloneDoodleStrokes(shown.strokes));
      }
      drawing.resetSelection();
      drawing.resetInteraction();
      return;
    }
    if (initialised) {
      initialised = false;
      void commitActive().catch((e) => apiOf(inputs).showToast(e instanceof Error && e.message ? e.message : '保存编辑结果失败'));
    }
    if (!isOpen) {
      setList([]);
      setActive(null);
      setOrder(baseOrder);
    }
  };

  /** Stored layers come in while the workbench is open and drawing is off. */
  const loadStored = () => {
    const stored = storedLayers();
    if (!stored.length) return;
    setList(stored);
    if (!stored.some((l) => l.id === activeId())) setActive(stored[0].id);
  };

  /** No live layers, strokes or active layer (the node's picture took them in). */
  const clearLive = () => {
    setList([]);
    setActive(null);
    setLive(null, []);
  };

  const create = async () => {
    const committed = await commitActive();
    if (!store.tools.get().isDrawMode) {
      // Marked set up, so the drawing-mode reaction keeps the new layer active.
      initialised = true;
      drawing.setTools({ isDrawMode: true });
    }
    const layer: DoodleLayer = { id: newLayerId(committed), name: `图层 ${committed.length + 1}`, dataUrl: '', visible: true, strokes: [] };
    setOrder([layer.id, ...layers.get().order.filter((id) => id !== layer.id)]);
    persist([...committed, layer]);
    setActive(layer.id);
    setLive(layer.id, []);
    drawing.resetSelection();
  };

  const move = async (target: string) => {
    const from = dragged.current;
    dragged.current = null;
    if (!from || from === target) return;
    const committed = await commitActive();
    const order = layers.get().order;
    const next = movedPanelOrder(order.length ? order : ['base', ...committed.map((l) => l.id)], from, target);
    if (!next) return;
    setOrder(next);
    const sorted = layersInPanelOrder(next, committed);
    if (sorted.length === committed.length) persist(sorted);
  };

  const toggleVisible = async (id: string) => {
    const committed = await commitActive();
    if (!committed.some((l) => l.id === id)) return;
    persist(committed.map((l) => (l.id === id ? { ...l, visible: !l.visible } : l)));
  };

  const remove = async (id: string) => {
    if (!id) return;
    const wasActive = activeId() === id;
    // The deleted layer's own uncommitted strokes go with it.
    const current = wasActive ? list() : await commitActive();
    if (!current.some((l) => l.id === id)) return;
    const rest = current.filter((l) => l.id !== id);
    persist(rest);
    setOrder(layers.get().order.filter((e) => e !== id));
    if (wasActive) {
      if (rest.length) {
        setActive(rest[0].id);
        setLive(rest[0].id, cloneDoodleStrokes(rest[0].strokes));
      } else {
        setActive(null);
        setLive(null, []);
        initialised = false;
        drawing.setTools({ isDrawMode: false });
        drawing.resetSelection();
      }
    }
    apiOf(inputs).showToast('图层已删除');
  };

  const clearActive = () => {
    const id = activeId();
    if (!id) return;
    persist(list().map((l) => (l.id === id ? { ...l, dataUrl: '', strokes: [] } : l)));
    setLive(id, []);
    drawing.resetSelection();
    drawing.redoStack.current = [];
    apiOf(inputs).showToast('当前图层已清空');
  };

  /** A tile of the panel: the base entry leaves drawing; a layer becomes the active one, its strokes live. */
  const pickTile = async (id: string, resetView: () => void) => {
    if (id === 'base') {
      await commitActive();
      drawing.setTools({ isDrawMode: false });
      setActive(null);
      resetView();
      return;
    }
    const layer = list().find((l) => l.id === id);
    if (!layer) return;
    const active = activeId();
    if (active && active !== id) {
      const committed = await commitActive();
      const entry = committed.find((l) => l.id === id) ?? layer;
      setActive(id);
      setLive(id, cloneDoodleStrokes(entry.strokes));
      drawing.resetSelection();
    } else {
      setActive(id);
      if (!store.tools.get().isDrawMode) setLive(id, cloneDoodleStrokes(layer.strokes));
    }
    drawing.setTools({ isDrawMode: true });
  };

  return { dragged, commitActive, followDrawMode, loadStored, clearLive, storedTakenIn, create, move, toggleVisible, remove, clearActive, pickTile, setActive };
}

export type LayersManager = ReturnType<typeof createLayersManager>;

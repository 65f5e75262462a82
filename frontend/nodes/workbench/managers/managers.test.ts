import { describe, expect, test, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../../core/records';
import type { NodeFrameView } from '../../frame/slots';
import type { DoodleLayer } from '../strokes';
import { createWorkbench } from './workbench';

function workbench(node: Partial<CanvasNodeRecord> = {}) {
  const updates: Partial<CanvasNodeRecord>[] = [];
  const toasts: string[] = [];
  const video = { current: null as HTMLVideoElement | null };
  const frame = {
    node: { id: 'n', type: 'image', x: 0, y: 0, ...node },
    api: { onUpdateNode: (_: string, p: Partial<CanvasNodeRecord>) => updates.push(p), showToast: (t: string) => toasts.push(t) },
    videoRef: video,
    mediaWorkbenchMode: 'image',
    setMediaWorkbenchMode: vi.fn(),
  } as unknown as NodeFrameView;
  const wb = createWorkbench({ frame, firstLayerName: '图层 1', overlay: { current: null }, image: { current: null } });
  return { wb, updates, toasts, video };
}

const layer = (id: string): DoodleLayer => ({ id, name: id, dataUrl: '', visible: true, strokes: [] });

describe('the layers manager', () => {
  test('a new layer outside drawing mode turns drawing on, is active, tops the panel and is stored', async () => {
    const { wb, updates } = workbench({ doodleLayers: [layer('a')] });
    wb.layers.loadStored();
    expect(wb.store.layers.get()).toMatchObject({ activeLayerId: 'a', order: ['a', 'base'] });
    await wb.layers.create();
    const s = wb.store.layers.get();
    expect(wb.store.tools.get().isDrawMode).toBe(true);
    expect(s.activeLayerId).toBe(s.drawLayers[1].id);
    expect(s.order).toEqual([s.drawLayers[1].id, 'a', 'base']);
    expect(updates.at(-1)?.doodleLayers).toEqual(s.drawLayers);
    // Set up already: turning drawing on keeps the new layer active.
    wb.layers.followDrawMode(true);
    expect(wb.store.layers.get().activeLayerId).toBe(s.drawLayers[1].id);
  });

  test('deleting the last active layer leaves drawing and stores no list; closing empties the panel', async () => {
    const { wb, updates, toasts } = workbench();
    wb.drawing.setTools({ isDrawMode: true });
    wb.layers.followDrawMode(true);
    const first = wb.store.layers.get();
    expect(first.drawLayers.map((l) => l.name)).toEqual(['图层 1']);
    await wb.layers.remove(first.activeLayerId!);
    expect(wb.store.tools.get().isDrawMode).toBe(false);
    expect(wb.store.layers.get()).toMatchObject({ drawLayers: [], activeLayerId: null, order: ['base'] });
    expect(updates.at(-1)).toEqual({ doodleLayers: undefined });
    expect(toasts).toEqual(['图层已删除']);
  });

  test('layers an edit took into the picture do not come back from the node record drawn before the edit', () => {
    const { wb } = workbench({ doodleLayers: [{ ...layer('a'), dataUrl: 'data:image/png;base64,AAAA' }] });
    wb.layers.loadStored();
    expect(wb.store.layers.get().drawLayers.map((l) => l.id)).toEqual(['a']);
    wb.layers.storedTakenIn();
    wb.layers.clearLive();
    wb.layers.loadStored();
    expect(wb.store.layers.get()).toMatchObject({ drawLayers: [], activeLayerId: null });
    wb.drawing.setTools({ isDrawMode: true });
    wb.layers.followDrawMode(true);
    expect(wb.store.layers.get().drawLayers.map((l) => l.name)).toEqual(['图层 1']);
  });

  test('a dropped tile reorders the panel and stores the list bottom first', async () => {
    const { wb, updates } = workbench({ doodleLayers: [layer('a'), layer('b'), layer('c')] });
    wb.layers.loadStored();
    expect(wb.store.layers.get().order).toEqual(['c', 'b', 'a', 'base']);
    wb.layers.dragged.current = 'a';
    await wb.layers.move('c');
    expect(wb.store.layers.get().order).toEqual(['a', 'c', 'b', 'base']);
    expect((updates.at(-1)?.doodleLayers as DoodleLayer[]).map((l) => l.id)).toEqual(['b', 'c', 'a']);
  });
});

describe('the commit of the active layer', () => {
  const stroke = { id: 's', kind: 'freehand' as const, points: [{ x: 1, y: 1 }, { x: 5, y: 5 }], color: '#ff0000', size: 3, opacity: 1 };

  test('live strokes the picture was made from commit nothing; its last stroke undone, the layer is stored empty', async () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue({} as CanvasRenderingContext2D);
    try {
      const { wb, updates } = workbench({ doodleLayers: [{ ...layer('a'), dataUrl: 'data:image/png;base64,AAAA', strokes: [stroke] }] });
      wb.layers.loadStored();
      // Loaded from the node outside drawing, its strokes are not live: a commit (a close) keeps it.
      expect(await wb.layers.commitActive()).toBe(wb.store.layers.get().drawLayers);
      expect(updates).toEqual([]);
      wb.drawing.setTools({ isDrawMode: true });
      wb.layers.followDrawMode(true);
      const stored = wb.store.layers.get().drawLayers;
      expect(await wb.layers.commitActive()).toBe(stored);
      expect(updates).toEqual([]);
      wb.drawing.undo();
      const [committed] = await wb.layers.commitActive();
      expect(committed).toMatchObject({ id: 'a', dataUrl: '', strokes: [] });
      expect(updates.at(-1)).toEqual({ doodleLayers: undefined });
    } finally {
      vi.restoreAllMocks();
    }
  });
});

describe('the trim manager', () => {
  test('trim on with no end takes the whole video and hides the side bars; again later keeps the range', () => {
    const { wb, video } = workbench();
    video.current = { duration: 12, currentTime: 5 } as HTMLVideoElement;
    wb.trim.toggle();
    expect(wb.store.trim.get()).toMatchObject({ isTrimMode: true, startSeconds: 0, endSeconds: 12, currentTime: 0 });
    expect(video.current.currentTime).toBe(0);
    expect(wb.store.chrome.get()).toMatchObject({ mediaLeftBarVisible: false, mediaRightBarVisible: false });
    wb.trim.setRange(2, 6);
    wb.trim.toggle();
    wb.trim.toggle();
    expect(wb.store.trim.get()).toMatchObject({ isTrimMode: true, startSeconds: 2, endSeconds: 6 });
  });

  test.each([
    ['an end inside the video stays', 6, 10, 6],
    ['an end past the video becomes its length', 12, 10, 10],
    ['no end becomes the length', 0, 10, 10],
  ])('a reported duration: %s', (_, end, duration, expected) => {
    const { wb } = workbench();
    wb.trim.setRange(0, end);
    wb.trim.setDuration(duration);
    expect(wb.store.trim.get()).toMatchObject({ duration, endSeconds: expected });
  });
});

describe('the view manager', () => {
  test('many pans in one frame write the view once, with the last pan; a zoom is written at once', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    try {
      const { wb } = workbench();
      let heard = 0;
      wb.store.view.subscribe(() => (heard += 1));
      wb.view.setPan({ x: 1, y: 0 });
      wb.view.setPan({ x: 5, y: 2 });
      expect(frames).toHaveLength(1);
      expect(heard).toBe(0);
      frames[0](0);
      expect(heard).toBe(1);
      expect(wb.store.view.get().pan).toEqual({ x: 5, y: 2 });
      // The wheel pans from the pan handlers see, not from the last drawn one.
      wb.view.onWheel({ deltaX: 0, deltaY: 3, deltaMode: 0 } as WheelEvent);
      frames[1](0);
      expect(wb.store.view.get().pan).toEqual({ x: 5, y: -1 });
      wb.view.zoomAt(2, window.innerWidth / 2, window.innerHeight / 2);
      expect(wb.store.view.get()).toEqual({ zoom: 2, pan: { x: 10, y: -2 } });
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

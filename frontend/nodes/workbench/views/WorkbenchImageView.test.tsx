import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { CanvasNodeRecord } from '../../../core/records';
import type { NodeFrameView } from '../../frame/slots';
import { createWorkbench } from '../managers/workbench';
import type { DoodleLayer, DoodleStroke } from '../strokes';
import { WorkbenchImageView } from './WorkbenchImageView';

const line = (id: string): DoodleStroke => ({ id, kind: 'freehand', points: [{ x: 1, y: 1 }, { x: 9, y: 9 }], color: '#ff0000', size: 3, opacity: 1 });
const picture = 'data:image/png;base64,AAAA';

function view(layer: DoodleLayer, live: DoodleStroke[]) {
  const frame = {
    node: { id: 'n', type: 'image', x: 0, y: 0 } as CanvasNodeRecord,
    api: { onUpdateNode: vi.fn(), showToast: vi.fn() },
    media: { effectiveMediaSrc: 'data:image/png;base64,BBBB' },
    currentProjectId: 'p',
    mediaWorkbenchMode: 'image',
    setMediaWorkbenchMode: vi.fn(),
  } as unknown as NodeFrameView;
  const wb = createWorkbench({ frame, firstLayerName: '图层 1', overlay: { current: null }, image: { current: null } });
  wb.store.layers.set({ drawLayers: [layer], activeLayerId: layer.id, order: [layer.id, 'base'] });
  wb.store.tools.set({ isDrawMode: true });
  wb.drawing.updateStrokes(live);
  const shown = render(<WorkbenchImageView wb={wb} frame={frame} />);
  const layerPictures = () => [...shown.container.querySelectorAll('img')].filter((i) => i.getAttribute('data-testid') !== 'media-workbench-image').map((i) => i.getAttribute('src'));
  const overlayStrokes = () => {
    const svg = shown.container.querySelector('[data-testid="media-workbench-strokes"]');
    return svg ? svg.querySelectorAll('path').length : null;
  };
  return { wb, layerPictures, overlayStrokes };
}

describe('the drawing layer on screen while drawing: what a save would store', () => {
  test.each([
    // [case, the layer, its live strokes, the layer's picture shown, strokes drawn by the overlay (null: no overlay)]
    ['strokes made since the picture: the overlay draws them all', { strokes: [line('a')] }, [line('a'), line('b')], false, 2],
    ['the strokes the picture was made from: the picture shows them', { strokes: [line('a')] }, [line('a')], true, 0],
    ['the picture\'s last stroke undone: neither shows it', { strokes: [line('a')] }, [], false, 0],
    ['a picture not made from strokes stays under new ones', { strokes: [] }, [line('b')], true, 1],
    ['a hidden layer shows neither its picture nor its live strokes', { strokes: [line('a')], visible: false }, [line('a'), line('b')], false, null],
  ] as const)('%s', (_, fields, live, pictureShown, drawn) => {
    const layer: DoodleLayer = { id: 'l', name: '图层 1', dataUrl: picture, visible: true, ...fields, strokes: [...fields.strokes] };
    const { layerPictures, overlayStrokes } = view(layer, [...live]);
    expect(layerPictures()).toEqual(pictureShown ? [picture] : []);
    expect(overlayStrokes()).toBe(drawn);
  });

  test('an undo redraws: the picture gives way to the live strokes, and a redo brings it back', () => {
    const { wb, layerPictures, overlayStrokes } = view({ id: 'l', name: '图层 1', dataUrl: picture, visible: true, strokes: [line('a')] }, [line('a')]);
    expect(layerPictures()).toEqual([picture]);
    act(() => wb.drawing.undo());
    expect([layerPictures(), overlayStrokes()]).toEqual([[], 0]);
    act(() => wb.drawing.redo());
    expect([layerPictures(), overlayStrokes()]).toEqual([[picture], 0]);
  });
});

describe('a new picture of the node', () => {
  afterEach(() => vi.unstubAllGlobals());

  test('shows once decoded, in a box of its own, and is reported on screen only after the frames that draw it, once their callbacks are done', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
    let decoded = () => undefined as void;
    // jsdom decodes nothing.
    Object.defineProperty(HTMLImageElement.prototype, 'decode', { configurable: true, value: () => new Promise<void>((r) => (decoded = r)) });
    try {
      const media = { effectiveMediaSrc: 'data:image/png;base64,OLD' };
      const frame = { node: { id: 'n', type: 'image', x: 0, y: 0 }, api: { onUpdateNode: vi.fn(), showToast: vi.fn() }, media, currentProjectId: 'p', mediaWorkbenchMode: 'image', setMediaWorkbenchMode: vi.fn() } as unknown as NodeFrameView;
      const wb = createWorkbench({ frame, firstLayerName: '图层 1', overlay: { current: null }, image: { current: null } });
      const shown = render(<WorkbenchImageView wb={wb} frame={frame} />);
      const img = () => shown.container.querySelector('[data-testid="media-workbench-image"]') as HTMLImageElement;
      const oldBox = img().parentElement!.parentElement;
      media.effectiveMediaSrc = 'data:image/png;base64,NEW';
      shown.rerender(<WorkbenchImageView wb={wb} frame={{ ...frame, media: { ...media } } as NodeFrameView} />);
      // Not decoded yet: the old picture stays.
      expect(img().getAttribute('src')).toBe('data:image/png;base64,OLD');
      await act(async () => decoded());
      expect(img().getAttribute('src')).toBe('data:image/png;base64,NEW');
      expect(img().parentElement!.parentElement).not.toBe(oldBox);
      act(() => img().dispatchEvent(new Event('load')));
      expect(wb.store.chrome.get().shownPicture).toBe('');
      act(() => frames.shift()!(0));
      expect(wb.store.chrome.get().shownPicture).toBe('');
      act(() => frames.shift()!(0));
      // Not within that frame's callbacks: what it enables is drawn by a frame of its own.
      expect(wb.store.chrome.get().shownPicture).toBe('');
      await act(() => new Promise((r) => setTimeout(r, 0)));
      expect(wb.store.chrome.get().shownPicture).toBe('data:image/png;base64,NEW');
    } finally {
      delete (HTMLImageElement.prototype as { decode?: unknown }).decode;
    }
  });
});

import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { parseItemPayload } from './dragPayload';
import { useLibraryPointerDrag } from './libraryDrag';

const item = { id: 'asset_1', type: 'image', data: 'assets/images/a.png', name: 'a.png' };
const canvas = (x: number, y: number) => ({ clientX: x, clientY: y, worldX: x, worldY: y, isInsideCanvas: x < 500 });
const press = (x: number, y: number, target: Element = document.body) => ({
  button: 0, clientX: x, clientY: y, target, preventDefault() {}, stopPropagation() {},
});
const mouse = (type: string, x: number, y: number) => window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: y }));

function setup() {
  const onDropPayload = vi.fn();
  const onDropOutside = vi.fn();
  const onSelectAsset = vi.fn();
  const hook = renderHook(() => useLibraryPointerDrag({ resolveCanvasPoint: canvas, onDropPayload, onDropOutside, onSelectAsset }));
  return { hook, onDropPayload, onDropOutside, onSelectAsset };
}

describe('library pointer drag', () => {
  it('a 5 px move only selects the item', () => {
    const { hook, onDropPayload, onSelectAsset } = setup();
    act(() => hook.result.current.startPointerDrag(item, press(100, 100)));
    act(() => mouse('mousemove', 103, 104));
    expect(hook.result.current.dragPreview).toBeNull();
    act(() => mouse('mouseup', 103, 104));
    expect(onSelectAsset).toHaveBeenCalledWith('asset_1');
    expect(onDropPayload).not.toHaveBeenCalled();
  });

  it('6 px starts the drag with a ghost; release drops the payload at the release point', () => {
    // A fixed clock: the 220 ms overlay guard must not depend on how fast the test runs.
    vi.spyOn(Date, 'now').mockReturnValue(1_000_000);
    const { hook, onDropPayload } = setup();
    act(() => hook.result.current.startPointerDrag(item, press(100, 100)));
    act(() => mouse('mousemove', 106, 100));
    expect(hook.result.current.dragPreview).toEqual({ assetId: 'asset_1', type: 'image', name: 'a.png', x: 106, y: 100 });
    expect(document.body.style.cursor).toBe('grabbing');
    act(() => mouse('mouseup', 200, 150));
    expect(onDropPayload).toHaveBeenCalledTimes(1);
    const [text, x, y] = onDropPayload.mock.calls[0];
    expect([x, y]).toEqual([200, 150]);
    expect(parseItemPayload(text)).toMatchObject({ type: 'image', content: 'assets/images/a.png', nodeName: 'a.png', assetId: 'asset_1' });
    expect(hook.result.current.dragPreview).toBeNull();
    expect(document.body.style.cursor).toBe('');
    expect(hook.result.current.shouldIgnoreFloatingPopupOverlayClick()).toBe(true);
    vi.spyOn(Date, 'now').mockReturnValue(1_000_220);
    expect(hook.result.current.shouldIgnoreFloatingPopupOverlayClick()).toBe(false);
    vi.restoreAllMocks();
  });

  it('a release outside the canvas uses the last canvas point, else reports outside', () => {
    const { hook, onDropPayload, onDropOutside } = setup();
    act(() => hook.result.current.startPointerDrag(item, press(100, 100)));
    act(() => mouse('mousemove', 300, 100));
    act(() => mouse('mousemove', 800, 100));
    act(() => mouse('mouseup', 800, 100));
    expect(onDropPayload.mock.calls[0].slice(1)).toEqual([300, 100]);
    act(() => hook.result.current.startPointerDrag(item, press(700, 100)));
    act(() => mouse('mousemove', 800, 100));
    act(() => mouse('mouseup', 800, 100));
    expect(onDropOutside).toHaveBeenCalledTimes(1);
  });

  it('ignores presses on buttons and other mouse buttons', () => {
    const { hook, onSelectAsset } = setup();
    const button = document.createElement('button');
    act(() => hook.result.current.startPointerDrag(item, press(1, 1, button)));
    act(() => hook.result.current.startPointerDrag(item, { ...press(1, 1), button: 2 }));
    expect(onSelectAsset).not.toHaveBeenCalled();
  });
});

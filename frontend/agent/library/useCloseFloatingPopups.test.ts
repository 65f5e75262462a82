import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pressClosesFloatingPopups, useCloseFloatingPopups, type CloseFloatingPopupsOptions } from './useCloseFloatingPopups';

// A workspace: the rail with its buttons outside the stage, the stage with a popup and
// a prompt bar, and a side panel beside it.
function layout() {
  document.body.innerHTML = `
    <div id="rail"><button id="template-button"><span id="template-icon"></span></button></div>
    <div data-canvas-stage id="stage">
      <div id="bare"></div>
      <div id="template-popup"><input id="search"></div>
      <div id="menu"></div>
      <div data-prompt-bar id="bar"><textarea id="prompt"></textarea></div>
    </div>
    <aside id="side"></aside>`;
  const el = (id: string) => document.getElementById(id)!;
  return el;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('pressClosesFloatingPopups', () => {
  it.each([
    ['the bare canvas', 'bare', false, false, true],
    ['inside the popup', 'search', false, false, false],
    ['its rail button (the button toggles itself)', 'template-icon', false, false, false],
    ['a side panel outside the stage', 'side', false, false, false],
    ['the canvas while a modal view is open', 'bare', true, false, false],
    ['a prompt bar while the preset manager has an anchor', 'prompt', false, true, false],
    ['a prompt bar without an anchor', 'prompt', false, false, true],
  ])('a press on %s closes: %s', (_name, targetId, hasBlockingModal, presetAnchored, closes) => {
    const el = layout();
    const popups = [el('template-popup'), null, undefined, ...(presetAnchored ? [el('bar')] : [])];
    expect(pressClosesFloatingPopups(el(targetId), { hasBlockingModal, popups, buttons: [el('template-button'), null] })).toBe(closes);
  });

  it('a press reported on a text node counts for its element; no target closes nothing', () => {
    const el = layout();
    const text = document.createTextNode('x');
    el('bare').appendChild(text);
    expect(pressClosesFloatingPopups(text, { hasBlockingModal: false, popups: [], buttons: [] })).toBe(true);
    expect(pressClosesFloatingPopups(null, { hasBlockingModal: false, popups: [], buttons: [] })).toBe(false);
  });
});

function options(over: Partial<CloseFloatingPopupsOptions> = {}) {
  const ref = (id?: string) => ({ current: id ? document.getElementById(id) : null });
  const setters = {
    setShowNodePanel: vi.fn(),
    setIsLibraryPopupOpen: vi.fn(),
    setIsTemplatePopupOpen: vi.fn(),
    setIsMivoMenuOpen: vi.fn(),
    setIsHistoryDrawerOpen: vi.fn(),
    setIsPresetManagerOpen: vi.fn(),
    setIsSettingsOpen: vi.fn(),
    setPresetManagerAnchor: vi.fn(),
  };
  const o: CloseFloatingPopupsOptions = {
    addNodePanelRef: ref(), libraryPopupRef: ref(), templatePopupRef: ref('template-popup'), historyPopupRef: ref(), mivoMenuRef: ref('menu'),
    addNodeButtonRef: ref(), libraryButtonRef: ref(), templateButtonRef: ref('template-button'), historyButtonRef: ref(), mivoMenuButtonRef: ref(),
    presetManagerAnchor: null, libraryPopupAnchor: null, hasBlockingModal: false, ...setters, ...over,
  };
  return { o, setters };
}

describe('useCloseFloatingPopups', () => {
  it('a press on the bare canvas closes every popup but leaves the settings panel', () => {
    const el = layout();
    const { o, setters } = options();
    renderHook(() => useCloseFloatingPopups(o));
    el('bare').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    for (const s of ['setShowNodePanel', 'setIsLibraryPopupOpen', 'setIsTemplatePopupOpen', 'setIsMivoMenuOpen', 'setIsHistoryDrawerOpen', 'setIsPresetManagerOpen'] as const) {
      expect(setters[s]).toHaveBeenCalledWith(false);
    }
    expect(setters.setIsSettingsOpen).not.toHaveBeenCalled();
  });

  it('with the preset manager anchored, a press in either of two prompt bars keeps it open; the bare canvas closes it', () => {
    const el = layout();
    el('stage').insertAdjacentHTML('beforeend', '<div data-prompt-bar id="bar2"><textarea id="prompt2"></textarea></div>');
    const { o, setters } = options({ presetManagerAnchor: { x: 1, y: 1, width: 1, height: 1 } });
    renderHook(() => useCloseFloatingPopups(o));
    for (const id of ['prompt', 'prompt2']) el(id).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(setters.setIsPresetManagerOpen).not.toHaveBeenCalled();
    el('bare').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(setters.setIsPresetManagerOpen).toHaveBeenCalledWith(false);
  });

  it('the press rule follows the latest flags and stops on unmount', () => {
    const el = layout();
    const { o, setters } = options({ hasBlockingModal: true });
    const { rerender, unmount } = renderHook((p: CloseFloatingPopupsOptions) => useCloseFloatingPopups(p), { initialProps: o });
    el('bare').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(setters.setIsTemplatePopupOpen).not.toHaveBeenCalled();
    rerender({ ...o, hasBlockingModal: false });
    el('bare').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(setters.setIsTemplatePopupOpen).toHaveBeenCalledTimes(1);
    unmount();
    el('bare').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(setters.setIsTemplatePopupOpen).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['the given anchor', { x: 1, y: 2, width: 3, height: 4 }, null, null, { x: 1, y: 2, width: 3, height: 4 }],
    ['the current anchor', undefined, { x: 5, y: 5, width: 1, height: 1 }, { x: 9, y: 9, width: 0, height: 0 }, { x: 5, y: 5, width: 1, height: 1 }],
    ['the library popup anchor', undefined, null, { x: 9, y: 9, width: 0, height: 0 }, { x: 9, y: 9, width: 0, height: 0 }],
    ['96, 96 without any', undefined, null, null, { x: 96, y: 96, width: 0, height: 0 }],
  ])('openPresetManager anchors at %s and closes the others', (_name, given, current, library, expected) => {
    layout();
    const { o, setters } = options({ presetManagerAnchor: current, libraryPopupAnchor: library });
    const { result } = renderHook(() => useCloseFloatingPopups(o));
    act(() => result.current.openPresetManager(given));
    expect(setters.setPresetManagerAnchor).toHaveBeenCalledWith(expected);
    expect(setters.setIsPresetManagerOpen).toHaveBeenCalledWith(true);
    for (const s of ['setIsSettingsOpen', 'setIsHistoryDrawerOpen', 'setIsLibraryPopupOpen', 'setIsTemplatePopupOpen', 'setIsMivoMenuOpen', 'setShowNodePanel'] as const) {
      expect(setters[s]).toHaveBeenCalledWith(false);
    }
  });
});

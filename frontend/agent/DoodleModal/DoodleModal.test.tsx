import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { DoodleModal, type DoodleModalProps } from './DoodleModal';

const png = 'data:image/png;base64,FLAT';
let hasContext = true;

beforeEach(() => {
  hasContext = true;
  const ctx = new Proxy({}, { get: (_t, key) => (key === 'canvas' ? undefined : () => undefined), set: () => true });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => (hasContext ? (ctx as CanvasRenderingContext2D) : null));
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => png);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function open(over: Partial<DoodleModalProps> = {}) {
  const calls: string[] = [];
  const onSave = vi.fn(() => void calls.push('save'));
  const onClose = vi.fn(() => void calls.push('close'));
  const props: DoodleModalProps = { isOpen: true, onSave, onClose, canvasTheme: 'dark', initialContent: '', ...over };
  const view = render(
    <I18nProvider>
      <DoodleModal {...props} />
    </I18nProvider>,
  );
  const rerender = (next: Partial<DoodleModalProps>) =>
    view.rerender(
      <I18nProvider>
        <DoodleModal {...props} {...next} />
      </I18nProvider>,
    );
  return { onSave, onClose, calls, rerender };
}

const saveButton = () => screen.getByTestId('storyboard-save-close');
const cards = () => screen.queryAllByTestId('storyboard-board-card').map((c) => c.querySelector('img')?.getAttribute('alt'));

describe('the storyboard board', () => {
  it('opens a new node on one board and saves it as a version-3 document, then closes', () => {
    const { onSave, calls } = open();
    expect(cards()).toEqual(['画板 1']);
    expect(saveButton().getAttribute('title')).toBe('保存并关闭');
    fireEvent.click(saveButton());
    expect(calls).toEqual(['save', 'close']);
    const [image, w, h, doc] = onSave.mock.calls[0] as unknown as [string, number, number, Record<string, unknown>];
    expect([image, w, h]).toEqual([png, 1920, 1080]);
    expect(doc).toMatchObject({ version: 3, canvasSize: { w: 1920, h: 1080 }, storyMode: 'script', generationModelId: 'nano-banana' });
    const boards = doc.boards as { id: string; bitmapDataUrl: string }[];
    expect(boards[0].bitmapDataUrl).toBe(png);
    expect(doc.activeBoardId).toBe(boards[0].id);
  });

  it('stays open when there is no drawing canvas to flatten', () => {
    const { onSave, onClose } = open();
    hasContext = false;
    fireEvent.click(saveButton());
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['is not drawn yet', null],
    ['is still loading', () => undefined],
    ['cannot be decoded', (img: { onerror?: () => void }) => queueMicrotask(() => img.onerror?.())],
  ])('keeps the stored picture of a board whose picture %s at the save', async (_case, settle) => {
    vi.stubGlobal(
      'Image',
      class {
        set src(_v: string) {
          settle?.(this as never);
        }
      },
    );
    try {
      const stored = 'data:image/png;base64,STORED';
      const { onSave } = open({ initialDoodleData: { version: 3, activeBoardId: 'b', boards: [{ id: 'b', name: '一', bitmapDataUrl: stored }] } });
      // The opening draws the board at the next frame.
      if (settle) await act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      fireEvent.click(saveButton());
      const [image, , , doc] = onSave.mock.calls[0] as unknown as [string, number, number, { boards: { bitmapDataUrl: string }[] }];
      expect([image, doc.boards[0].bitmapDataUrl]).toEqual([stored, stored]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('downloads the board PNG once its picture is on the canvas', async () => {
    const loads: (() => void)[] = [];
    vi.stubGlobal(
      'Image',
      class {
        onload?: () => void;
        set src(_v: string) {
          loads.push(() => this.onload?.());
        }
      },
    );
    const downloads = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    try {
      open();
      await act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      fireEvent.click(screen.getByTestId('storyboard-export-png'));
      expect(downloads).not.toHaveBeenCalled();
      await act(async () => loads.forEach((load) => load()));
      expect(downloads).toHaveBeenCalledTimes(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('renders nothing while closed', () => {
    open({ isOpen: false });
    expect(screen.queryByTestId('storyboard-board')).toBeNull();
  });

  it('switches panels and bars with A, D, W and S, but not from a text field', () => {
    open();
    const left = screen.getByTestId('storyboard-left-panel');
    expect(left.getAttribute('aria-hidden')).toBe('true');
    fireEvent.keyDown(window, { key: 'a' });
    expect(left.getAttribute('aria-hidden')).toBe('false');
    const field = document.createElement('textarea');
    document.body.append(field);
    field.focus();
    fireEvent.keyDown(field, { key: 'a' });
    expect(left.getAttribute('aria-hidden')).toBe('false');
    field.remove();
    const top = screen.getByTestId('storyboard-top-bar');
    fireEvent.keyDown(window, { key: 'w' });
    expect((top.firstElementChild as HTMLElement).style.opacity).toBe('0');
    expect(screen.getByTestId('storyboard-top-bar')).toBe(top);
    fireEvent.keyDown(window, { key: 'W' });
    expect((top.firstElementChild as HTMLElement).style.opacity).toBe('1');
  });

  it('keeps its keys from the workspace: stopped keys never reach a bubbling window listener', () => {
    open();
    const seen: string[] = [];
    const listener = (e: KeyboardEvent) => seen.push(e.key);
    window.addEventListener('keydown', listener);
    fireEvent.keyDown(document.body, { key: 'z', code: 'KeyZ', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: ' ', code: 'Space' });
    fireEvent.keyDown(document.body, { key: 'e', code: 'KeyE' });
    window.removeEventListener('keydown', listener);
    expect(seen).toEqual(['e']);
  });

  it('turns Space into the pan tool and back, even when released in a text field', () => {
    open();
    fireEvent.keyDown(document.body, { key: 'e', code: 'KeyE' });
    fireEvent.keyDown(document.body, { key: ' ', code: 'Space' });
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();
    fireEvent.keyUp(field, { key: ' ', code: 'Space' });
    field.remove();
    expect(screen.getByTitle('画笔 · 默认').getAttribute('aria-pressed')).toBe('true');
  });

  it('reloads the document when the host hands over another one', () => {
    const { rerender } = open();
    const doc = { version: 3, activeBoardId: 'y', boards: [{ id: 'x', name: '一' }, { id: 'y', name: '二' }] };
    act(() => rerender({ initialDoodleData: doc }));
    expect(cards()).toEqual(['一', '二']);
  });

  it.each([
    ['light', 'rgb(245, 245, 244)'],
    ['dark', 'rgb(10, 10, 10)'],
    [undefined, 'rgb(10, 10, 10)'],
    ['sepia', 'rgb(10, 10, 10)'],
  ])('takes the %s theme', (canvasTheme, backdrop) => {
    open({ canvasTheme });
    expect(screen.getByTestId('storyboard-board').style.background).toBe(backdrop);
  });

  it('shows the hint for 2,600 ms after opening and after each review; entering review cancels its timer', () => {
    vi.useFakeTimers();
    const hint = () => screen.queryByTestId('storyboard-hint') !== null;
    const review = () => act(() => void fireEvent.keyDown(window, { key: 'b', code: 'KeyB', ctrlKey: true }));
    const wait = (ms: number) => act(() => void vi.advanceTimersByTime(ms));
    try {
      open();
      wait(2599);
      expect(hint()).toBe(true);
      wait(1);
      expect(hint()).toBe(false);
      // Entered while hidden, it stays hidden; leaving review shows it again for 2,600 ms.
      review();
      expect(screen.queryByTestId('storyboard-review')).not.toBeNull();
      review();
      expect(hint()).toBe(true);
      wait(1000);
      // Entering review now cancels the pending timer: the hint keeps its state however long the review lasts.
      review();
      wait(5000);
      review();
      wait(2599);
      expect(hint()).toBe(true);
      wait(1);
      expect(hint()).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('runs its effects in their order: panel switches, hint, opening, then the board shortcuts', () => {
    const log: string[] = [];
    const add = window.addEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation((type: string, fn: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) => {
      if (type === 'keydown' || type === 'keyup') log.push(`${type}${options === true ? ' capture' : ''}`);
      add(type, fn, options);
    });
    const timeout = window.setTimeout;
    vi.spyOn(window, 'setTimeout').mockImplementation(((fn: () => void, ms?: number) => {
      if (ms === 2600) log.push('hint timer');
      return timeout(fn, ms);
    }) as typeof window.setTimeout);
    const frame = window.requestAnimationFrame;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => {
      log.push('opening frame');
      return frame(fn);
    });
    open();
    expect(log.slice(0, 5)).toEqual(['keydown', 'hint timer', 'opening frame', 'keydown capture', 'keyup capture']);
  });
});

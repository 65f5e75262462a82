import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../shell/i18n/I18nProvider';
import { DoodleModal } from '../DoodleModal';

vi.mock('../document/pictures', async (original) => ({
  ...(await original<typeof import('../document/pictures')>()),
  loadImage: async () => Object.assign(new Image(), { width: 4, height: 4 }),
}));

beforeEach(() => {
  const ctx = new Proxy({}, { get: (_t, key) => (key === 'canvas' ? undefined : () => undefined), set: () => true });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => 'data:image/png;base64,CANVAS');
  // The board surface stands on screen at (100, 50), 400 × 225.
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const onScreen = (this as HTMLElement).dataset?.testid === 'storyboard-surface';
    return (onScreen ? { left: 100, top: 50, right: 500, bottom: 275, width: 400, height: 225, x: 100, y: 50 } : { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 }) as DOMRect;
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function open(count: number, activeIndex = 0) {
  const boards = Array.from({ length: count }, (_, i) => ({ id: `b${i + 1}`, name: `画板 ${i + 1}`, bitmapDataUrl: `data:image/png;base64,${i + 1}`, durationMs: 2000 }));
  render(
    <I18nProvider>
      <DoodleModal isOpen onSave={vi.fn()} onClose={vi.fn()} canvasTheme="light" initialDoodleData={{ version: 3, activeBoardId: boards[activeIndex].id, boards }} />
    </I18nProvider>,
  );
  await act(async () => {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
}

const card = (n: number) => screen.getAllByTestId('storyboard-board-card')[n - 1];
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(document.body, { key: k, ...extra });
const review = () => screen.queryByTestId('storyboard-review');
const reviewCards = () => screen.getAllByTestId('storyboard-review-card').map((c) => c.dataset.boardId);
const focused = () => screen.getAllByTestId('storyboard-review-card').find((c) => c.dataset.focused === 'true')?.dataset.boardId;
const status = () => screen.getByTestId('storyboard-review-status').textContent;
const bar = (label: string) => within(screen.getByTestId('storyboard-review-bar')).getByText(label).closest('button') as HTMLButtonElement;

describe('review mode', () => {
  it('reviews the selection in selection order, numbered from 1, focused on the active board', async () => {
    await open(4);
    fireEvent.click(card(2));
    fireEvent.click(card(3), { ctrlKey: true });
    fireEvent.click(card(1), { metaKey: true });
    expect(screen.getByTitle('审阅模式 · 已选择 3 张')).toBeTruthy();
    expect(screen.getByTestId('storyboard-review-dot')).toBeTruthy();
    fireEvent.click(screen.getByTitle('审阅模式 · 已选择 3 张'));
    expect(reviewCards()).toEqual(['b2', 'b3', 'b1']);
    expect(screen.getAllByTestId('storyboard-review-card').map((c) => c.textContent)).toEqual(['1', '2', '3']);
    expect(focused()).toBe('b2');
    expect(status()).toBe('画板 1 / 3 · 上/下移入移出 · 左/右切换 · Esc 退出');
  });

  it('steps, removes and restores with the arrow keys, and Escape closes it', async () => {
    await open(3, 2);
    key('a', { ctrlKey: true });
    key('b', { ctrlKey: true });
    expect(focused()).toBe('b3');
    key('ArrowRight');
    expect(focused()).toBe('b1');
    key('ArrowLeft');
    key('ArrowDown');
    expect(reviewCards()).toEqual(['b1', 'b2']);
    expect(focused()).toBe('b2');
    key('ArrowUp');
    expect(reviewCards()).toEqual(['b1', 'b2', 'b3']);
    expect(focused()).toBe('b3');
    expect(bar('恢复').disabled).toBe(true);
    // Plain Backspace deletes no board behind the review.
    key('Backspace');
    expect(screen.getAllByTestId('storyboard-board-card')).toHaveLength(3);
    key('Escape');
    expect(review()).toBeNull();
  });

  it('closes when its only board is removed; Cmd/Ctrl+B opens it again and closes it', async () => {
    await open(2);
    key('b', { metaKey: true });
    expect(reviewCards()).toEqual(['b1']);
    fireEvent.click(bar('移除'));
    expect(review()).toBeNull();
    key('b', { metaKey: true });
    expect(reviewCards()).toEqual(['b1']);
    key('b', { metaKey: true });
    expect(review()).toBeNull();
  });

  it('shows one board where the board surface stood, at its size', async () => {
    await open(2);
    key('b', { ctrlKey: true });
    const style = screen.getByTestId('storyboard-review-card').style;
    expect([style.left, style.top, style.width, style.height]).toEqual(['300px', '162.5px', '400px', '225px']);
    expect(bar('上一张').disabled).toBe(true);
  });

  it('puts five boards on a carousel and leaves on the focused board', async () => {
    await open(5);
    key('a', { ctrlKey: true });
    key('b', { ctrlKey: true });
    const transforms = screen.getAllByTestId('storyboard-review-card').map((c) => c.style.transform);
    expect(transforms[0]).toContain('rotateY(0deg) scale(1)');
    expect(transforms[2]).toMatch(/scale\(0\.25/);
    fireEvent.click(screen.getAllByTestId('storyboard-review-card')[4]);
    expect(focused()).toBe('b5');
    fireEvent.click(bar('设为当前并退出'));
    expect(review()).toBeNull();
    expect(card(5).dataset.active).toBe('true');
  });
});

import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../shell/i18n/I18nProvider';
import { DoodleModal, type DoodleModalProps } from '../DoodleModal';

// Board pictures "load" at once, and the canvas reads back whatever the test last drew.
vi.mock('../document/pictures', async (original) => ({
  ...(await original<typeof import('../document/pictures')>()),
  loadImage: async () => Object.assign(new Image(), { width: 4, height: 4 }),
}));

let canvasPicture = 'data:image/png;base64,BLANK';

beforeEach(() => {
  canvasPicture = 'data:image/png;base64,BLANK';
  const ctx = new Proxy({}, { get: (_t, key) => (key === 'canvas' ? undefined : () => undefined), set: () => true });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => canvasPicture);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const board = (id: string, durationMs = 2000) => ({ id, name: `画板 ${id}`, bitmapDataUrl: `data:image/png;base64,${id}`, durationMs, imageSlots: [] });

async function open(boards = ['A', 'B', 'C'].map((id) => board(id)), activeBoardId = boards[0].id, over: Partial<DoodleModalProps> = {}) {
  const onSave = vi.fn();
  const props: DoodleModalProps = { isOpen: true, onSave, onClose: vi.fn(), canvasTheme: 'dark', initialDoodleData: { version: 3, activeBoardId, boards }, ...over };
  render(
    <I18nProvider>
      <DoodleModal {...props} />
    </I18nProvider>,
  );
  await act(async () => {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
  return { onSave };
}

const cards = () => screen.queryAllByTestId('storyboard-board-card');
const names = () => cards().map((c) => within(c).getAllByRole('img')[0].getAttribute('alt'));
const card = (name: string) => cards().find((c) => within(c).getAllByRole('img')[0].getAttribute('alt') === name) as HTMLElement;
const activeName = () => names()[cards().findIndex((c) => c.dataset.active === 'true')];
const selectedNames = () => cards().filter((c) => c.dataset.selected === 'true').map((c) => within(c).getAllByRole('img')[0].getAttribute('alt'));
const pictureOf = (name: string) => within(card(name)).getAllByRole('img')[0].getAttribute('src');
const press = (title: string) => fireEvent.click(screen.getByTitle(title));
const key = (k: string, extra: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(document.body, { key: k, ...extra });
const settle = () => act(async () => undefined);

describe('the board strip', () => {
  it('switches boards, committing the drawing into the board it leaves; clicking the active board commits nothing', async () => {
    await open();
    canvasPicture = 'data:image/png;base64,DRAWN-ON-A';
    fireEvent.click(card('画板 A'));
    await settle();
    expect(pictureOf('画板 A')).toBe('data:image/png;base64,A');
    fireEvent.click(card('画板 B'));
    await settle();
    expect(activeName()).toBe('画板 B');
    expect(pictureOf('画板 A')).toBe('data:image/png;base64,DRAWN-ON-A');
    expect(pictureOf('画板 B')).toBe('data:image/png;base64,B');
  });

  it('adds at the end, duplicates after the active board and deletes to the board that took its place', async () => {
    await open();
    press('新增画板');
    await settle();
    expect(names()).toEqual(['画板 A', '画板 B', '画板 C', '画板 4']);
    expect(activeName()).toBe('画板 4');
    fireEvent.click(card('画板 B'));
    // Drawn on once its picture is on the canvas (a commit before that keeps the stored picture).
    await settle();
    canvasPicture = 'data:image/png;base64,B-NOW';
    press('复制当前画板');
    await settle();
    expect(names()).toEqual(['画板 A', '画板 B', '画板 5', '画板 C', '画板 4']);
    expect(activeName()).toBe('画板 5');
    expect(selectedNames()).toEqual(['画板 5']);
    expect(pictureOf('画板 5')).toBe('data:image/png;base64,B-NOW');
    key('Delete');
    await settle();
    expect(names()).toEqual(['画板 A', '画板 B', '画板 C', '画板 4']);
    expect(activeName()).toBe('画板 C');
    fireEvent.click(card('画板 4'));
    press('删除当前画板');
    await settle();
    expect(activeName()).toBe('画板 C');
  });

  it('Backspace deletes the active board and the board undo brings it back at its place, with its drawing', async () => {
    await open();
    fireEvent.click(card('画板 B'));
    await settle();
    canvasPicture = 'data:image/png;base64,DRAWN-ON-B';
    key('Backspace');
    await settle();
    expect(names()).toEqual(['画板 A', '画板 C']);
    expect(activeName()).toBe('画板 C');
    key('z', { ctrlKey: true });
    await settle();
    expect(names()).toEqual(['画板 A', '画板 B', '画板 C']);
    expect(activeName()).toBe('画板 B');
    expect(pictureOf('画板 B')).toBe('data:image/png;base64,DRAWN-ON-B');
    // Nothing more was deleted: a further undo changes no board.
    key('z', { ctrlKey: true });
    await settle();
    expect(names()).toEqual(['画板 A', '画板 B', '画板 C']);
  });

  it('never deletes the last board', async () => {
    await open([board('only')]);
    press('删除当前画板');
    key('Backspace');
    await settle();
    expect(names()).toEqual(['画板 only']);
  });

  it('selects with Shift and Cmd/Ctrl without switching, and a plain click replaces the selection', async () => {
    await open(['1', '2', '3', '4', '5'].map((id) => board(id)), '2');
    fireEvent.click(card('画板 5'), { shiftKey: true });
    expect(selectedNames()).toEqual(['画板 2', '画板 3', '画板 4', '画板 5']);
    fireEvent.click(card('画板 1'), { shiftKey: true });
    expect(selectedNames()).toEqual(['画板 1', '画板 2']);
    expect(activeName()).toBe('画板 2');
    fireEvent.click(card('画板 4'), { ctrlKey: true });
    expect(selectedNames()).toEqual(['画板 1', '画板 2', '画板 4']);
    key('a', { ctrlKey: true });
    expect(selectedNames()).toHaveLength(5);
    fireEvent.click(card('画板 3'));
    expect(selectedNames()).toEqual(['画板 3']);
    expect(activeName()).toBe('画板 3');
  });

  it('reorders live while a card is dragged over the others, keeps that order on the drop and keeps the active board', async () => {
    await open();
    fireEvent.dragStart(card('画板 A'), { dataTransfer: { setData: () => undefined } });
    fireEvent.dragOver(cards()[1], { dataTransfer: {} });
    fireEvent.dragOver(cards()[2], { dataTransfer: {} });
    expect(names()).toEqual(['画板 B', '画板 C', '画板 A']);
    // The browser drops on the card of the last drag-over, which has moved since.
    fireEvent.drop(card('画板 C'), { dataTransfer: {} });
    fireEvent.dragEnd(card('画板 A'));
    expect(names()).toEqual(['画板 B', '画板 C', '画板 A']);
    expect(activeName()).toBe('画板 A');
    expect(card('画板 A').dataset.active).toBe('true');
  });

  it('sets the active board duration in the duration popover, at least 250 ms', async () => {
    await open();
    press('时长和帧率');
    const popover = screen.getByTestId('storyboard-duration-popover');
    const seconds = within(popover).getByRole('spinbutton');
    fireEvent.change(seconds, { target: { value: '1.3' } });
    expect(within(popover).getByText('01.07 · 31 帧 @ 24 fps')).toBeTruthy();
    fireEvent.change(within(popover).getByRole('combobox'), { target: { value: '60' } });
    expect(within(popover).getByText('01.18 · 78 帧 @ 60 fps')).toBeTruthy();
    fireEvent.change(seconds, { target: { value: '' } });
    expect((seconds as HTMLInputElement).value).toBe('0.25');
    press('洋葱皮 · 关闭');
    expect(screen.queryByTestId('storyboard-duration-popover')).toBeNull();
    expect(screen.getByTestId('storyboard-onion-popover')).toBeTruthy();
  });

  it('keeps what is typed in the seconds field until it is left, so half a second can be typed', async () => {
    await open();
    press('时长和帧率');
    const popover = screen.getByTestId('storyboard-duration-popover');
    const seconds = within(popover).getByRole('spinbutton') as HTMLInputElement;
    seconds.focus();
    // "0", the first key of "0.5", already sets 250 ms, but the field keeps the "0".
    fireEvent.change(seconds, { target: { value: '0' } });
    expect(seconds.value).toBe('0');
    expect(within(popover).getByText('00.06 · 6 帧 @ 24 fps')).toBeTruthy();
    fireEvent.change(seconds, { target: { value: '0.5' } });
    expect(within(popover).getByText('00.12 · 12 帧 @ 24 fps')).toBeTruthy();
    fireEvent.change(seconds, { target: { value: '' } });
    expect(seconds.value).toBe('');
    fireEvent.blur(seconds);
    expect(seconds.value).toBe('0.25');
  });
});

describe('the timeline', () => {
  it('moves time between two neighbours while the separator is dragged anywhere in the window', async () => {
    await open([board('A'), board('B')]);
    press('时间线预览模式');
    const separator = screen.getByRole('slider', { name: '调整画板 1 和 2 的时长' });
    expect(separator.getAttribute('aria-valuenow')).toBe('50');
    fireEvent.pointerDown(separator, { clientX: 300, pointerId: 1 });
    // 520 px for 4000 ms: 130 px are 1000 ms.
    fireEvent.pointerMove(window, { clientX: 430 });
    const segments = () => screen.getAllByTestId('storyboard-timeline-segment').map((s) => s.getAttribute('title'));
    expect(segments()).toEqual(['画板 1 · 03.00 @24fps', '画板 2 · 01.00 @24fps']);
    fireEvent.mouseMove(window, { clientX: 300 - 5000 });
    expect(segments()).toEqual(['画板 1 · 00.06 @24fps', '画板 2 · 03.18 @24fps']);
    fireEvent.pointerUp(window);
    fireEvent.pointerMove(window, { clientX: 430 });
    expect(segments()).toEqual(['画板 1 · 00.06 @24fps', '画板 2 · 03.18 @24fps']);
    fireEvent.click(screen.getAllByTestId('storyboard-timeline-segment')[1]);
    expect(screen.getAllByTestId('storyboard-timeline-segment')[1].dataset.active).toBe('true');
  });
});

describe('the playback preview', () => {
  it('plays from the active board to the end once, each board for at least 250 ms', async () => {
    await open([board('A'), { ...board('B'), durationMs: 100 }, board('C')], 'B');
    vi.useFakeTimers();
    // The preview starts with what is on the canvas now.
    canvasPicture = 'data:image/png;base64,B-DRAWN';
    press('播放分镜预览');
    const preview = () => screen.queryByAltText('分镜播放预览')?.getAttribute('src');
    expect(preview()).toBe('data:image/png;base64,B-DRAWN');
    act(() => void vi.advanceTimersByTime(249));
    expect(preview()).toBe('data:image/png;base64,B-DRAWN');
    act(() => void vi.advanceTimersByTime(1));
    expect(preview()).toBe('data:image/png;base64,C');
    act(() => void vi.advanceTimersByTime(2000));
    expect(preview()).toBeUndefined();
    expect(screen.getByTitle('播放分镜预览')).toBeTruthy();
    expect(activeName()).toBe('画板 B');
  });

  it('stops when the board changes', async () => {
    await open();
    press('播放分镜预览');
    expect(screen.getByAltText('分镜播放预览')).toBeTruthy();
    press('新增画板');
    expect(screen.queryByAltText('分镜播放预览')).toBeNull();
  });

  it('shows onion skins of the neighbours, fainter further away', async () => {
    await open(['1', '2', '3', '4'].map((id) => board(id)), '1');
    press('洋葱皮 · 关闭');
    fireEvent.click(within(screen.getByTestId('storyboard-onion-popover')).getByText('洋葱皮'));
    fireEvent.change(screen.getAllByRole('slider')[0], { target: { value: '3' } });
    const skins = screen.getAllByAltText(/张洋葱皮$/);
    expect(skins.map((s) => s.getAttribute('alt'))).toEqual(['后 1 张洋葱皮', '后 2 张洋葱皮', '后 3 张洋葱皮']);
    [0.32, 0.2496, 0.1792].forEach((opacity, k) => expect(Number(skins[k].style.opacity)).toBeCloseTo(opacity, 6));
    expect(screen.getByTitle('洋葱皮 · 3 层')).toBeTruthy();
  });
});

import { describe, expect, it } from 'vitest';
import {
  applySeparatorDragToBoards,
  beginSeparatorDragState,
  boardCardCaption,
  clickBoardCardSelection,
  deleteActiveBoard,
  duplicateInsertIndex,
  moveBoardInList,
  onionSkinOpacity,
  previewTick,
  secondsFieldToMs,
  secondsFieldValue,
  selectAllBoards,
  separatorPercents,
  startedPreview,
  toggledFooterPopover,
  withActiveBoardDuration,
  type StripBoard,
} from './boardRules';
import { formatTimecode } from '../frame/view';

function board(id: string, durationMs = 2000, extra: Partial<StripBoard> = {}): StripBoard {
  return { id, name: `画板 ${id}`, bitmapDataUrl: `bmp-${id}`, durationMs, updatedAt: 1, ...extra };
}
const ids = (list: readonly StripBoard[]) => list.map((b) => b.id);
const five = ['1', '2', '3', '4', '5'].map((id) => board(id));

describe('board card clicks', () => {
  const sel = (selected: string[], anchor: string | null) => ({ reviewSelectedBoardIds: selected, boardSelectionAnchorId: anchor });

  it('Shift selects the range from the anchor and keeps the anchor', () => {
    const first = clickBoardCardSelection(five, '2', sel(['2'], '2'), '5', { shiftKey: true });
    expect(first).toEqual({ reviewSelectedBoardIds: ['2', '3', '4', '5'], boardSelectionAnchorId: '2', switchTo: null });
    const second = clickBoardCardSelection(five, '2', first, '1', { shiftKey: true });
    expect(second.reviewSelectedBoardIds).toEqual(['1', '2']);
    expect(second.boardSelectionAnchorId).toBe('2');
  });

  it('Shift without an anchor starts from the active board; an anchor that is gone gives the clicked board alone', () => {
    expect(clickBoardCardSelection(five, '1', sel(['1'], null), '3', { shiftKey: true }).reviewSelectedBoardIds).toEqual(['1', '2', '3']);
    expect(clickBoardCardSelection(five, '1', sel(['1'], 'gone'), '3', { shiftKey: true }).reviewSelectedBoardIds).toEqual(['3']);
  });

  it('Cmd/Ctrl toggles at the end in click order and may empty the selection', () => {
    let s = clickBoardCardSelection(five, '2', sel(['2'], '2'), '3', { metaKey: true });
    s = clickBoardCardSelection(five, '2', s, '1', { ctrlKey: true });
    expect(s.reviewSelectedBoardIds).toEqual(['2', '3', '1']);
    expect(s.boardSelectionAnchorId).toBe('1');
    expect(s.switchTo).toBeNull();
    expect(clickBoardCardSelection(five, '2', sel(['2'], '2'), '2', { ctrlKey: true }).reviewSelectedBoardIds).toEqual([]);
  });

  it('a plain click replaces the selection and switches', () => {
    expect(clickBoardCardSelection(five, '2', sel(['1', '2', '3'], '1'), '4', {})).toEqual({
      reviewSelectedBoardIds: ['4'],
      boardSelectionAnchorId: '4',
      switchTo: '4',
    });
  });

  it('Cmd/Ctrl+A selects all in list order with the first as anchor', () => {
    expect(selectAllBoards(five)).toEqual({ reviewSelectedBoardIds: ['1', '2', '3', '4', '5'], boardSelectionAnchorId: '1' });
    expect(selectAllBoards([])).toEqual({ reviewSelectedBoardIds: [], boardSelectionAnchorId: null });
  });
});

describe('the board list', () => {
  it.each([
    [0, 2, ['2', '3', '1', '4', '5']],
    [4, 0, ['5', '1', '2', '3', '4']],
    [1, 1, ['1', '2', '3', '4', '5']],
    [1, 5, ['1', '2', '3', '4', '5']],
    [-1, 2, ['1', '2', '3', '4', '5']],
  ])('moveBoard %d → %d', (from, to, order) => {
    expect(ids(moveBoardInList(five, from, to))).toEqual(order);
  });

  it('a duplicate goes directly after the active board, nowhere without one', () => {
    expect(duplicateInsertIndex(five.slice(0, 3), '2')).toBe(2);
    expect(duplicateInsertIndex(five, 'gone')).toBe(-1);
  });

  it('deleting makes the board at its place active, or the new last one', () => {
    const three = five.slice(0, 3);
    expect(deleteActiveBoard(three, '1', ['1'], '1')).toMatchObject({ activeBoardId: '2', reviewSelectedBoardIds: ['2'], boardSelectionAnchorId: '2', reviewFocusBoardId: '2' });
    const last = deleteActiveBoard(three, '3', ['1', '3'], '1');
    expect(last).toMatchObject({ activeBoardId: '2', reviewSelectedBoardIds: ['1'], reviewFocusBoardId: '1' });
    expect(ids(last!.boards)).toEqual(['1', '2']);
    expect(deleteActiveBoard([board('only')], 'only', ['only'], 'only')).toBeNull();
  });

  it('setting a duration keeps at least 250 ms and leaves the other boards', () => {
    const list = five.slice(0, 2);
    expect(withActiveBoardDuration(list, '1', secondsFieldToMs(''), 9)[0]).toMatchObject({ durationMs: 250, updatedAt: 9 });
    expect(withActiveBoardDuration(list, '1', secondsFieldToMs('0.1'), 9)[0].durationMs).toBe(250);
    expect(withActiveBoardDuration(list, '1', secondsFieldToMs('1.3'), 9)[0].durationMs).toBe(1300);
    const long = withActiveBoardDuration(list, '1', secondsFieldToMs('90'), 9);
    expect(long[0].durationMs).toBe(90000);
    expect(formatTimecode(long[0].durationMs, 60)).toBe('90.00');
    // The frame rate changes only the text: 1234 ms stays 1234 ms.
    expect([24, 30, 60].map((fps) => formatTimecode(1234, fps))).toEqual(['01.06', '01.07', '01.14']);
    expect(long[1]).toBe(list[1]);
    expect(withActiveBoardDuration(list, 'gone', 5000, 9)).toBe(list);
    expect(secondsFieldValue(board('x', 1234))).toBe(1.23);
    expect(secondsFieldValue(null)).toBe(2);
  });
});

describe('timeline separators', () => {
  const two = [board('a'), board('b')];

  it.each([
    [130, 3000, 1000],
    [1000, 3750, 250],
    [-5000, 250, 3750],
    [0, 2000, 2000],
  ])('a drag of %d px on a 520 px track gives %d and %d ms', (dx, left, right) => {
    const drag = beginSeparatorDragState(two, 0, 100, 520);
    const next = applySeparatorDragToBoards(two, drag, 0, dx, 7);
    expect(next.map((b) => b.durationMs)).toEqual([left, right]);
    expect(next[0].durationMs + next[1].durationMs).toBe(4000);
  });

  it('every move counts from the start of the drag, and only for its own separator', () => {
    const three = [board('a'), board('b'), board('c')];
    const drag = beginSeparatorDragState(three, 1, 0, 600);
    const once = applySeparatorDragToBoards(three, drag, 1, 50, 7);
    expect(applySeparatorDragToBoards(once, drag, 1, 50, 8).map((b) => b.durationMs)).toEqual(once.map((b) => b.durationMs));
    expect(applySeparatorDragToBoards(three, drag, 0, 50, 7)).toBe(three);
    expect(applySeparatorDragToBoards(three, null, 1, 50, 7)).toBe(three);
  });

  it('no drag starts without boards on both sides, and two boards under 500 ms together are left alone', () => {
    expect(beginSeparatorDragState(two, 1, 0, 520)).toBeNull();
    expect(beginSeparatorDragState(two, -1, 0, 520)).toBeNull();
    const short = [board('a', 100), board('b', 200)];
    expect(applySeparatorDragToBoards(short, beginSeparatorDragState(short, 0, 0, 520), 0, 40, 7)).toBe(short);
  });

  it('separators sit between segments', () => {
    expect(separatorPercents([{ startPercent: 0, widthPercent: 25 }, { startPercent: 25, widthPercent: 50 }, { startPercent: 75, widthPercent: 25 }])).toEqual([25, 75]);
    expect(separatorPercents([{ startPercent: 0, widthPercent: 100 }])).toEqual([]);
  });
});

describe('onion skins and the preview', () => {
  it.each([
    [0.32, [0.32, 0.2496, 0.1792]],
    [0.1, [0.1, 0.08, 0.08]],
  ])('onion opacities at %d', (opacity, expected) => {
    expected.forEach((value, k) => expect(onionSkinOpacity(k, opacity)).toBeCloseTo(value, 10));
  });

  it('plays from the active board to the end once, each board for at least 250 ms', () => {
    const abc = [board('A'), board('B', 100), board('C', 3000)];
    let state = startedPreview(abc, 'B');
    const shown: string[] = [];
    const delays: number[] = [];
    for (let tick = previewTick(abc, state, 'B'); tick; tick = previewTick(abc, state, 'B')) {
      shown.push(tick.shownId);
      delays.push(tick.delayMs);
      state = tick.next;
    }
    expect(shown).toEqual(['B', 'C']);
    expect(delays).toEqual([250, 3000]);
    expect(state).toEqual({ isPreviewPlaying: false, previewBoardId: null });
    expect(startedPreview([], '')).toEqual({ isPreviewPlaying: false, previewBoardId: null });
  });

  it('a preview board that is gone counts as the first position', () => {
    const tick = previewTick([board('A'), board('B')], { isPreviewPlaying: true, previewBoardId: 'gone' }, 'A');
    expect(tick?.next.previewBoardId).toBe('B');
  });
});

describe('board cards', () => {
  it('the caption reads the layer count and the timecode', () => {
    expect(boardCardCaption(2, 2000, 24)).toBe('2层 · 02.00');
    expect(boardCardCaption(0, 1234, 30)).toBe('0层 · 01.07');
  });

  it('the footer popovers share one place', () => {
    expect(toggledFooterPopover(null, 'onion')).toBe('onion');
    expect(toggledFooterPopover('onion', 'duration')).toBe('duration');
    expect(toggledFooterPopover('duration', 'duration')).toBeNull();
  });
});

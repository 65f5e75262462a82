import { describe, expect, it } from 'vitest';
import { reviewUpkeep } from './effects';
import { boardShortcutOf, panelSwitchOf, type BoardKeyState, type KeyFacts } from './shortcuts';

const key = (k: string, mods: Partial<KeyFacts> = {}): KeyFacts => ({
  key: k,
  code: k === ' ' ? 'Space' : `Key${k.toUpperCase()}`,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});
const board: BoardKeyState = { isReviewMode: false, activeTool: 'brush', strokeSize: 5 };
const review: BoardKeyState = { ...board, isReviewMode: true };
const ctrl = { ctrlKey: true };

describe('board shortcuts', () => {
  it.each([
    ['Ctrl+B toggles review', key('b', ctrl), board, { type: 'toggleReview' }, true],
    ['Meta+B toggles review in review', key('B', { metaKey: true }), review, { type: 'toggleReview' }, true],
    ['Ctrl+A selects every board', key('a', ctrl), board, { type: 'selectAllBoards' }, true],
    ['Escape ends review', key('Escape'), review, { type: 'closeReview' }, true],
    ['ArrowLeft steps back in review', key('ArrowLeft'), review, { type: 'stepReview', step: -1 }, true],
    ['ArrowRight steps on in review', key('ArrowRight'), review, { type: 'stepReview', step: 1 }, true],
    ['ArrowDown removes from review', key('ArrowDown'), review, { type: 'removeFromReview' }, true],
    ['ArrowUp restores to review', key('ArrowUp'), review, { type: 'restoreToReview' }, true],
    ['Ctrl+Backspace clears behind the review', key('Backspace', ctrl), review, { type: 'clearCanvas' }, true],
    ['Meta+Delete clears', key('Delete', { metaKey: true }), board, { type: 'clearCanvas' }, true],
    ['P picks the brush', key('p'), board, { type: 'brush' }, false],
    ['Shift+P picks the brush', key('P', { shiftKey: true }), board, { type: 'brush' }, false],
    ['E picks the eraser', key('e'), board, { type: 'eraser' }, false],
    ['L picks the lasso', key('l'), board, { type: 'tool', tool: 'lasso' }, false],
    ['V picks the move tool', key('v'), board, { type: 'tool', tool: 'select' }, false],
    ['[ at 1 stays 1', key('['), { ...board, strokeSize: 1 }, { type: 'strokeSize', size: 1 }, false],
    ['【 thins', key('【'), board, { type: 'strokeSize', size: 4 }, false],
    ['] at 32 stays 32 with the brush', key(']'), { ...board, strokeSize: 32 }, { type: 'strokeSize', size: 32 }, false],
    ['】 at 40 gives 41 with the eraser', key('】'), { ...board, activeTool: 'eraser' as const, strokeSize: 40 }, { type: 'strokeSize', size: 41 }, false],
    ['] at 320 stays 320 with the eraser', key(']'), { ...board, activeTool: 'eraser' as const, strokeSize: 320 }, { type: 'strokeSize', size: 320 }, false],
    ['0 gives full opacity', key('0'), board, { type: 'strokeOpacity', opacity: 1 }, false],
    ['5 gives half opacity', key('5'), board, { type: 'strokeOpacity', opacity: 0.5 }, false],
    ['Backspace deletes the board', key('Backspace'), board, { type: 'deleteBoard' }, false],
    ['Ctrl+Z undoes', key('z', ctrl), board, { type: 'undo' }, true],
    ['Ctrl+Z with Caps Lock undoes', key('Z', ctrl), board, { type: 'undo' }, true],
    ['Ctrl+Shift+Z redoes', key('Z', { ctrlKey: true, shiftKey: true }), board, { type: 'redo' }, true],
    ['Ctrl+Y redoes in review', key('y', ctrl), review, { type: 'redo' }, true],
    ['Space pans', key(' ', { shiftKey: true }), board, { type: 'panPressed' }, true],
  ])('%s', (_label, e, state, action, stop) => {
    expect(boardShortcutOf('down', e, state)).toEqual({ action, stop });
  });

  it.each([
    ['a letter in review', key('p'), review],
    ['plain Backspace in review', key('Backspace'), review],
    ['Space in review', key(' '), review],
    ['Escape outside review', key('Escape'), board],
    ['Alt with a tool letter', key('e', { altKey: true }), board],
    ['Ctrl with a digit', key('5', ctrl), board],
    ['a panel switch', key('a'), board],
  ])('leaves %s alone', (_label, e, state) => {
    expect(boardShortcutOf('down', e, state)).toBeNull();
  });

  it('ends panning on the release of Space outside review only', () => {
    expect(boardShortcutOf('up', key(' '), board)).toEqual({ action: { type: 'panReleased' }, stop: true });
    expect(boardShortcutOf('up', key(' '), review)).toBeNull();
    expect(boardShortcutOf('up', key('p'), board)).toBeNull();
  });

  it.each([
    ['a', { panel: 'left' }],
    ['D', { panel: 'right' }],
    ['w', { bar: 'top' }],
    ['s', { bar: 'bottom' }],
    ['x', null],
  ])('switch key %s', (k, hit) => {
    expect(panelSwitchOf(key(k))).toEqual(hit);
    expect(panelSwitchOf(key(k, ctrl))).toBeNull();
  });
});

describe('review selection upkeep', () => {
  const boards = [{ id: 'a' }, { id: 'b' }] as never[];
  it.each([
    ['keeps a valid selection', { reviewSelectedBoardIds: ['b'], reviewFocusBoardId: 'b' }, {}],
    ['drops lost ids', { reviewSelectedBoardIds: ['x', 'b'], reviewFocusBoardId: 'b' }, { reviewSelectedBoardIds: ['b'] }],
    ['falls back to the active board', { reviewSelectedBoardIds: ['x'], reviewFocusBoardId: 'x' }, { reviewSelectedBoardIds: ['a'], reviewFocusBoardId: 'a' }],
  ])('%s', (_label, over, patch) => {
    expect(reviewUpkeep({ boards, activeBoardId: 'a', isReviewMode: false, ...over })).toEqual(patch);
  });

  it('focuses the first board without an active one and ends a review without boards', () => {
    expect(reviewUpkeep({ boards, activeBoardId: 'gone', isReviewMode: true, reviewSelectedBoardIds: ['x'], reviewFocusBoardId: null })).toEqual({ reviewSelectedBoardIds: [], reviewFocusBoardId: 'a' });
    expect(reviewUpkeep({ boards: [], activeBoardId: '', isReviewMode: true, reviewSelectedBoardIds: ['a'], reviewFocusBoardId: 'a' })).toEqual({
      reviewSelectedBoardIds: [],
      reviewFocusBoardId: null,
      isReviewMode: false,
    });
  });
});

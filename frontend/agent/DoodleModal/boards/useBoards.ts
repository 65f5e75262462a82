// The board list's operations: switching, adding, duplicating, deleting and reordering
// boards, durations and the timeline's separators, the strip's scrolling, and the timed
// playback preview. Every change of the active board first commits the working canvas into
// the board being left, then stops the preview, drops the lasso selection and empties the
// canvas history.
import { useEffect } from 'react';
import { createBoard, type StoryboardBoard } from '../document/document';
import type { DrawingOps } from '../drawing/useDrawingCanvas';
import { storyboardHistoryLimit } from '../frame/presets';
import { useManager, type PartContext } from '../frame/scope';
import { useStoryboardKeys, type FooterPopover, type StoryboardState } from '../frame/state';
import type { StageOps } from '../stage/useCanvasStage';
import {
  applySeparatorDragToBoards,
  beginSeparatorDragState,
  boardName,
  clickBoardCardSelection,
  deleteActiveBoard,
  duplicateInsertIndex,
  insertBoardAt,
  moveBoardInList,
  previewTick,
  startedPreview,
  stoppedPreview,
  stripScrollDistance,
  toggledFooterPopover,
  withActiveBoardDuration,
  type CardClickModifiers,
} from './boardRules';

export interface BoardOps {
  switchBoard: (id: string) => void;
  clickBoardCard: (id: string, mods: CardClickModifiers) => void;
  moveBoard: (from: number, to: number) => void;
  addBoard: () => void;
  duplicateBoard: () => void;
  /** Deletes the active board (the board's undo brings it back); with a single board its canvas is cleared instead. */
  deleteBoard: () => void;
  /** Puts the board deleted last back at its place and shows it; false when none is left. */
  restoreDeletedBoard: () => boolean;
  setActiveBoardDuration: (ms: number) => void;
  beginSeparatorDrag: (separatorIndex: number, pointerX: number) => void;
  moveSeparatorDrag: (separatorIndex: number, pointerX: number) => void;
  applySeparatorDrag: (separatorIndex: number, dx: number) => void;
  endSeparatorDrag: () => void;
  scrollBoardStrip: (direction: -1 | 1) => void;
  togglePreviewPlayback: () => void;
  stopPreview: () => void;
  toggleStripMode: () => void;
  toggleFooterPopover: (which: FooterPopover) => void;
  beginCardDrag: (index: number, id: string) => void;
  dragCardOver: (index: number) => void;
  dropCard: () => void;
  endCardDrag: () => void;
}

type BoardNeeds = Pick<
  DrawingOps,
  'canvasPng' | 'canvasResizing' | 'clearCanvas' | 'commitBoardBitmap' | 'drawBoardBitmap' | 'showsBoardPicture' | 'whenCanvasSettled'
> &
  Pick<StageOps, 'clearSelection'> & {
    /** The slots' layer popup closes. */
    closeLayerPopup: () => void;
  };

export function createBoards({ s, ops }: PartContext<BoardNeeds>): BoardOps {
  const stopPreview = () => {
    s.setIsPreviewPlaying(stoppedPreview.isPreviewPlaying);
    s.setPreviewBoardId(stoppedPreview.previewBoardId);
  };

  /** The common tail of every change of the active board. */
  const showBoard = (board: StoryboardBoard) => {
    stopPreview();
    ops().clearSelection();
    s.undoStackRef.current = [];
    s.redoStackRef.current = [];
    s.setActiveBoardId(board.id);
    void ops().drawBoardBitmap(s.get().canvasSize, board.bitmapDataUrl, board.id);
  };

  /** A new board becomes active, selected alone and the anchor. */
  const showNewBoard = (board: StoryboardBoard) => {
    s.setReviewSelectedBoardIds([board.id]);
    s.setBoardSelectionAnchorId(board.id);
    showBoard(board);
  };

  const switchBoard = (id: string) => {
    const v = s.get();
    const next = v.boards.find((b) => b.id === id);
    if (!next || id === v.activeBoardId) return;
    ops().commitBoardBitmap();
    showBoard(next);
  };

  const addBoard = () => {
    ops().commitBoardBitmap();
    const v = s.get();
    const board = createBoard(v.canvasSize, boardName(v.boards.length + 1));
    s.setBoards((list) => [...list, board]);
    showNewBoard(board);
  };

  const duplicateBoard = () => {
    const committed = ops().commitBoardBitmap();
    const v = s.get();
    const source = v.boards.find((b) => b.id === v.activeBoardId);
    if (!source) return;
    const board = { ...createBoard(v.canvasSize, boardName(v.boards.length + 1), committed || source.bitmapDataUrl), durationMs: source.durationMs };
    // Inserted after the source in the latest list, which the commit has just updated.
    s.setBoards((list) => insertBoardAt(list, duplicateInsertIndex(list, source.id), board));
    showNewBoard(board);
  };

  const deleteBoard = () => {
    const v = s.get();
    const next = deleteActiveBoard(v.boards, v.activeBoardId, v.reviewSelectedBoardIds, v.reviewFocusBoardId);
    if (!next) return ops().clearCanvas();
    const board = next.boards.find((b) => b.id === next.activeBoardId) as StoryboardBoard;
    // Kept with its drawing of the moment for the board's undo.
    const index = v.boards.findIndex((b) => b.id === next.deletedId);
    const deleted = v.boards[index];
    const drawn = ops().showsBoardPicture() ? ops().canvasPng() : null;
    s.deletedBoardsRef.current = [...s.deletedBoardsRef.current, { board: drawn ? { ...deleted, bitmapDataUrl: drawn } : deleted, index }].slice(-storyboardHistoryLimit);
    // Only that board leaves the latest list, so a change still on its way (a generated layer) stays.
    s.setBoards((list) => list.filter((b) => b.id !== next.deletedId));
    s.setReviewSelectedBoardIds(next.reviewSelectedBoardIds);
    s.setBoardSelectionAnchorId(next.boardSelectionAnchorId);
    s.setReviewFocusBoardId(next.reviewFocusBoardId);
    showBoard(board);
  };

  const restoreDeletedBoard = () => {
    const record = s.deletedBoardsRef.current.at(-1);
    if (!record) return false;
    s.deletedBoardsRef.current = s.deletedBoardsRef.current.slice(0, -1);
    ops().commitBoardBitmap();
    const { board, index } = record;
    s.setBoards((list) => (list.some((b) => b.id === board.id) ? list : insertBoardAt(list, index, board)));
    showNewBoard(board);
    return true;
  };

  // While the canvas size changes, the list changes wait for the resampled boards: a board
  // added or shown meanwhile would keep the old size or be drawn over by the board resampled.
  const held =
    <A extends unknown[]>(task: (...args: A) => unknown) =>
    (...args: A) =>
      void (ops().canvasResizing() ? ops().whenCanvasSettled(() => void task(...args)) : task(...args));

  const applySeparatorDrag = (separatorIndex: number, dx: number) => {
    const drag = s.separatorDragRef.current;
    const now = Date.now();
    s.setBoards((list) => applySeparatorDragToBoards(list, drag, separatorIndex, dx, now));
  };

  const togglePreviewPlayback = () => {
    ops().commitBoardBitmap();
    const v = s.get();
    const next = v.isPreviewPlaying ? stoppedPreview : startedPreview(v.boards, v.activeBoardId);
    s.setIsPreviewPlaying(next.isPreviewPlaying);
    s.setPreviewBoardId(next.previewBoardId);
  };

  const endCardDrag = () => {
    s.draggedBoardIndexRef.current = null;
    s.setDraggingBoardId(null);
  };

  return {
    switchBoard: held(switchBoard),
    clickBoardCard: (id, mods) => {
      const v = s.get();
      const next = clickBoardCardSelection(v.boards, v.activeBoardId, v, id, mods);
      s.setReviewSelectedBoardIds(next.reviewSelectedBoardIds);
      s.setBoardSelectionAnchorId(next.boardSelectionAnchorId);
      if (next.switchTo) held(switchBoard)(next.switchTo);
    },
    moveBoard: (from, to) => s.setBoards((list) => moveBoardInList(list, from, to) as StoryboardBoard[]),
    addBoard: held(addBoard),
    duplicateBoard: held(duplicateBoard),
    deleteBoard: held(deleteBoard),
    restoreDeletedBoard,
    setActiveBoardDuration: (ms) => {
      const id = s.get().activeBoardId;
      const now = Date.now();
      s.setBoards((list) => withActiveBoardDuration(list, id, ms, now) as StoryboardBoard[]);
    },
    beginSeparatorDrag: (separatorIndex, pointerX) => {
      const v = s.get();
      const drag = beginSeparatorDragState(v.boards, separatorIndex, pointerX, v.timelineWidth);
      if (!drag) return;
      s.separatorDragRef.current = drag;
      s.setDraggingSeparatorIndex(separatorIndex);
    },
    moveSeparatorDrag: (separatorIndex, pointerX) => {
      const drag = s.separatorDragRef.current;
      if (drag && drag.separatorIndex === separatorIndex) applySeparatorDrag(separatorIndex, pointerX - drag.startX);
    },
    applySeparatorDrag,
    endSeparatorDrag: () => {
      s.separatorDragRef.current = null;
      s.setDraggingSeparatorIndex(null);
    },
    scrollBoardStrip: (direction) => {
      const strip = s.boardStripRef.current;
      strip?.scrollBy({ left: stripScrollDistance(direction, strip.clientWidth), behavior: 'smooth' });
    },
    togglePreviewPlayback,
    stopPreview,
    toggleStripMode: () => s.setStripMode((mode) => (mode === 'timeline' ? 'boards' : 'timeline')),
    toggleFooterPopover: (which) => s.setFooterPopover((current) => toggledFooterPopover(current, which)),
    beginCardDrag: (index, id) => {
      s.draggedBoardIndexRef.current = index;
      s.setDraggingBoardId(id);
      ops().closeLayerPopup();
    },
    dragCardOver: (index) => {
      const from = s.draggedBoardIndexRef.current;
      if (from === null || from === index) return;
      s.setBoards((list) => moveBoardInList(list, from, index) as StoryboardBoard[]);
      s.draggedBoardIndexRef.current = index;
    },
    // The drag-overs have already put the board where it is dropped. The browser hands the
    // drop to the card of the last drag-over, which the live reorder may since have moved:
    // moving again by its position would put the board back.
    dropCard: endCardDrag,
    endCardDrag,
  };
}

/** The boards part mounted on its own. */
export const useBoards = (part: PartContext): BoardOps => useManager(part as PartContext<BoardNeeds>, createBoards);

const previewKeys = ['boards', 'activeBoardId', 'isPreviewPlaying', 'previewBoardId'] as const;

/**
 * The playback preview's timer. One pending timer while the preview runs; any change of the
 * list, the active board or the board shown arms it again, so the time of the board shown
 * starts from zero.
 */
export function usePreviewTimer(s: StoryboardState): void {
  useStoryboardKeys(s, previewKeys);
  useEffect(() => {
    const tick = previewTick(s.boards, { isPreviewPlaying: s.isPreviewPlaying, previewBoardId: s.previewBoardId }, s.activeBoardId);
    if (!tick) return undefined;
    if (!s.previewBoardId) {
      s.setPreviewBoardId(tick.shownId);
      return undefined;
    }
    const timer = setTimeout(() => {
      s.setIsPreviewPlaying(tick.next.isPreviewPlaying);
      s.setPreviewBoardId(tick.next.previewBoardId);
    }, tick.delayMs);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- its setters are stable; the timer restarts only when the preview changes
  }, [s.boards, s.activeBoardId, s.isPreviewPlaying, s.previewBoardId]);
}

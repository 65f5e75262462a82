// STAND-IN for boards, timeline and preview: the strip's operations with their names and a
// plain switch and add. The boards task replaces this file with the real operations.
import { createBoard } from '../document/document';
import type { PartContext } from '../frame/scope';

export interface BoardOps {
  switchBoard: (id: string) => void;
  addBoard: () => void;
  /** Deletes the active board; with a single board its canvas is cleared instead. */
  deleteBoard: () => void;
  /** The separator drag of the timeline, driven by window pointer events while it lasts. */
  moveDurationDrag: (separatorIndex: number, clientX: number) => void;
  endDurationDrag: () => void;
}

export function useBoards({ s, ops }: PartContext): BoardOps {
  const switchBoard = (id: string) => {
    const v = s.get();
    const next = v.boards.find((b) => b.id === id);
    if (!next || id === v.activeBoardId) return;
    ops().commitBoardBitmap();
    s.setActiveBoardId(id);
    s.undoStackRef.current = [];
    s.redoStackRef.current = [];
    requestAnimationFrame(() => void ops().drawBoardBitmap(s.get().canvasSize, next.bitmapDataUrl));
  };
  return {
    switchBoard,
    addBoard: () => {
      const v = s.get();
      ops().commitBoardBitmap();
      const board = createBoard(v.canvasSize, `画板 ${v.boards.length + 1}`);
      s.setBoards((list) => [...list, board]);
      s.setActiveBoardId(board.id);
      s.setReviewSelectedBoardIds([board.id]);
      s.setBoardSelectionAnchorId(board.id);
      requestAnimationFrame(() => void ops().drawBoardBitmap(v.canvasSize, board.bitmapDataUrl));
    },
    deleteBoard: () => {
      const v = s.get();
      if (v.boards.length <= 1) return ops().clearCanvas();
      const i = Math.max(0, v.boards.findIndex((b) => b.id === v.activeBoardId));
      const rest = v.boards.filter((_, k) => k !== i);
      const next = rest[Math.min(i, rest.length - 1)];
      s.setBoards(rest);
      s.setActiveBoardId(next.id);
      requestAnimationFrame(() => void ops().drawBoardBitmap(v.canvasSize, next.bitmapDataUrl));
    },
    moveDurationDrag: () => undefined,
    endDurationDrag: () => {
      s.separatorDragRef.current = null;
      s.setDraggingSeparatorIndex(null);
    },
  };
}

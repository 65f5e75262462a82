// Review mode's operations: open with the strip's selection as the set, close, step the
// focus, take the focused board out and put the last one back, and leave on a board.
import type { DrawingOps } from '../drawing/useDrawingCanvas';
import type { PartContext } from '../frame/scope';
import { anchorFromRect, openedReviewState, removedFromReview, restoredToReview, steppedReviewFocus, type ReviewState } from './reviewRules';

export interface ReviewOps {
  openReview: () => void;
  closeReview: () => void;
  toggleReview: () => void;
  removeFromReview: () => void;
  restoreToReview: () => void;
  stepReview: (step: -1 | 1) => void;
  focusReviewBoard: (id: string) => void;
  /** "设为当前并退出": the focused board becomes the active one and the review closes. */
  makeReviewFocusCurrent: () => void;
}

/** What the review calls of the drawing below it, and of the boards above it. */
type ReviewNeeds = Pick<DrawingOps, 'commitBoardBitmap'> & {
  stopPreview: () => void;
  switchBoard: (id: string) => void;
};

export function createReview(part: PartContext<ReviewNeeds>): ReviewOps {
  const { s, ops } = part;
  const applyReview = (next: ReviewState) => {
    s.setReviewSelectedBoardIds(next.reviewSelectedBoardIds);
    s.setReviewFocusBoardId(next.reviewFocusBoardId);
    s.setReviewRemovedBoardIds(next.reviewRemovedBoardIds);
  };
  const reviewState = (): ReviewState => {
    const v = s.get();
    return { reviewSelectedBoardIds: v.reviewSelectedBoardIds, reviewFocusBoardId: v.reviewFocusBoardId, reviewRemovedBoardIds: v.reviewRemovedBoardIds };
  };

  const openReview = () => {
    ops().commitBoardBitmap();
    const v = s.get();
    const next = openedReviewState(v.boards, v.reviewSelectedBoardIds, v.activeBoardId);
    if (!next) return;
    s.setReviewCanvasAnchor(anchorFromRect(s.boardSurfaceRef.current?.getBoundingClientRect()));
    applyReview(next);
    ops().stopPreview();
    s.setFooterPopover(null);
    s.setIsReviewMode(true);
  };
  const closeReview = () => s.setIsReviewMode(false);

  return {
    openReview,
    closeReview,
    toggleReview: () => (s.get().isReviewMode ? closeReview() : openReview()),
    removeFromReview: () => {
      const next = removedFromReview(s.get().boards, reviewState());
      if (!next) return;
      applyReview(next);
      if (next.close) closeReview();
    },
    restoreToReview: () => {
      const next = restoredToReview(s.get().boards, reviewState());
      if (!next) return;
      applyReview(next);
      // Restoring the board whose removal closed the review shows the review again.
      s.setIsReviewMode(true);
    },
    stepReview: (step) => {
      const v = s.get();
      const focus = steppedReviewFocus(v.boards, v.reviewSelectedBoardIds, v.reviewFocusBoardId, step);
      if (focus) s.setReviewFocusBoardId(focus);
    },
    focusReviewBoard: (id) => s.setReviewFocusBoardId(id),
    makeReviewFocusCurrent: () => {
      const focus = part.view.reviewFocusBoard;
      if (focus) ops().switchBoard(focus.id);
      closeReview();
    },
  };
}

// STAND-IN for the review overlay and the footer's review button; the review task replaces
// them, same component names.
import { useStoryboard } from '../frame/scope';

export function ReviewOverlay() {
  const { s, view, ops, host } = useStoryboard();
  if (!s.isReviewMode || !view.reviewFocusBoard) return null;
  return (
    <div
      data-testid="storyboard-review"
      className="fixed inset-0 flex items-center justify-center"
      style={{ zIndex: 320, background: host.theme.review.background, color: host.theme.review.text }}
      onWheel={(e) => e.stopPropagation()}
    >
      <button type="button" title="退出审阅模式" className="absolute top-4 right-4 rounded-full px-3 py-1" onClick={ops.closeReview}>
        ×
      </button>
      <img src={view.reviewFocusBoard.bitmapDataUrl} alt="" className="max-h-[70vh] max-w-[72vw] bg-white object-contain" />
    </div>
  );
}

export function ReviewButton() {
  return null;
}

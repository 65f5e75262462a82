// Rules of review mode: a chosen set of boards (the strip's selection, in its order)
// shown full-window, with a focus, boards taken out and put back, and the carousel's
// placement. Pure functions; the component binds them to its state.

interface IdRecord {
  id: string;
}

export interface ReviewAnchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface ReviewState {
  reviewSelectedBoardIds: string[];
  reviewFocusBoardId: string | null;
  reviewRemovedBoardIds: string[];
}

function existing(boards: readonly IdRecord[], ids: readonly string[]): string[] {
  const alive = new Set(boards.map((b) => b.id));
  return ids.filter((id) => alive.has(id));
}

/** The review set when it opens: the selection's boards, else the active board, else the first; none without boards. */
export function openedReviewState(boards: readonly IdRecord[], selection: readonly string[], activeBoardId: string): ReviewState | null {
  let set = existing(boards, selection);
  if (!set.length) {
    const fallback = boards.find((b) => b.id === activeBoardId) ?? boards[0];
    if (!fallback) return null;
    set = [fallback.id];
  }
  return {
    reviewSelectedBoardIds: set,
    reviewRemovedBoardIds: [],
    reviewFocusBoardId: set.includes(activeBoardId) ? activeBoardId : set[0],
  };
}

/** The on-screen rectangle of the board surface as the review's anchor: its centre and size. */
export function anchorFromRect(rect: { left: number; top: number; width: number; height: number } | null | undefined): ReviewAnchor | null {
  if (!rect || !(rect.width > 0) || !(rect.height > 0)) return null;
  return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2, width: rect.width, height: rect.height };
}

function focusPosition(set: readonly string[], focus: string | null): number {
  const i = focus ? set.indexOf(focus) : -1;
  return i < 0 ? 0 : i;
}

export interface RemovedFromReview extends ReviewState {
  /** The last board left the set: the review closes. */
  close: boolean;
}

/** Takes the focused board out of the set, most recent first in the removed list; the board stays in the storyboard. */
export function removedFromReview(boards: readonly IdRecord[], state: ReviewState): RemovedFromReview | null {
  const set = existing(boards, state.reviewSelectedBoardIds);
  if (!set.length) return null;
  const i = focusPosition(set, state.reviewFocusBoardId);
  const focus = set[i];
  const rest = set.filter((id) => id !== focus);
  const removed = [focus, ...state.reviewRemovedBoardIds.filter((id) => id !== focus)];
  if (!rest.length) return { reviewSelectedBoardIds: [], reviewFocusBoardId: null, reviewRemovedBoardIds: removed, close: true };
  return { reviewSelectedBoardIds: rest, reviewFocusBoardId: rest[Math.min(i, rest.length - 1)], reviewRemovedBoardIds: removed, close: false };
}

/** Puts the most recently removed board that still exists back, at the end of the set, and focuses it. */
export function restoredToReview(boards: readonly IdRecord[], state: ReviewState): ReviewState | null {
  const removed = existing(boards, state.reviewRemovedBoardIds);
  if (!removed.length) return null;
  const [back, ...others] = removed;
  const selection = state.reviewSelectedBoardIds.includes(back) ? state.reviewSelectedBoardIds : [...state.reviewSelectedBoardIds, back];
  return { reviewSelectedBoardIds: selection, reviewFocusBoardId: back, reviewRemovedBoardIds: others };
}

/** The focus moves by one, wrapping around; none with an empty set. */
export function steppedReviewFocus(boards: readonly IdRecord[], selection: readonly string[], focus: string | null, step: number): string | null {
  const set = existing(boards, selection);
  const n = set.length;
  if (!n) return null;
  const i = focusPosition(set, focus);
  return set[(((i + step) % n) + n) % n];
}

export function reviewButtonTitle(reviewBoardCount: number): string {
  return `审阅模式 · 已选择 ${Math.max(1, reviewBoardCount)} 张`;
}

export function reviewStatusText(reviewFocusIndex: number, count: number): string {
  return `画板 ${reviewFocusIndex + 1} / ${count} · 上/下移入移出 · 左/右切换 · Esc 退出`;
}

export interface CarouselPlacement {
  /** Shift in pixels: sideways, and upward for the boards behind (negative y). */
  dx: number;
  dy: number;
  scale: number;
  opacity: number;
  brightness: number;
  /** Turn about the vertical axis in degrees. */
  rotateY: number;
  zIndex: number;
  /** Only cards that are not (almost) at the front take clicks. */
  clickable: boolean;
  focused: boolean;
}

/** Where the card at position k of n stands on the carousel with the focus at f. */
export function carouselPlacement(k: number, n: number, f: number, radiusX: number, radiusY: number): CarouselPlacement {
  let r = k - f;
  const h = Math.floor(n / 2);
  if (r > h) r -= n;
  else if (r < -h) r += n;
  const a = (r / n) * 2 * Math.PI;
  const s = Math.sin(a);
  const c = (Math.cos(a) + 1) / 2;
  const dx = s * radiusX;
  const dy = -radiusY * (1 - c);
  if (k === f) return { dx, dy, scale: 1, opacity: 1, brightness: 1, rotateY: 0, zIndex: 40, clickable: true, focused: true };
  return {
    dx,
    dy,
    scale: 0.22 + 0.36 * c,
    opacity: 0.82 + 0.16 * c,
    brightness: 0.58 + 0.3 * c,
    rotateY: -18 * s,
    zIndex: Math.round(10 + 22 * c),
    clickable: c < 0.98,
    focused: false,
  };
}

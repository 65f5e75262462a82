// The frame's effects while the board is open: the hint, the timeline width, the upkeep of
// the review selection and the window listeners of a separator drag.
import { useEffect } from 'react';
import type { StoryboardOps } from './scope';
import type { StoryboardState, StoryboardValues } from './state';

export const hintDurationMs = 2600;

/** The hint shows for a while on opening and after each review; entering review or closing cancels the timer. */
export function useHint(s: StoryboardState, isOpen: boolean): void {
  const active = isOpen && !s.isReviewMode;
  useEffect(() => {
    if (!active) return undefined;
    s.setHintVisible(true);
    const timer = setTimeout(() => s.setHintVisible(false), hintDurationMs);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the hint restarts only when it becomes active, not on each render of the board
  }, [active]);
}

/** The strip keeps 36 px at each side for its scroll buttons; the timeline never narrows below 520 px. */
export const timelineWidthOf = (stripClientWidth: number) => Math.max(520, stripClientWidth - 72);

export function useTimelineWidth(s: StoryboardState, isOpen: boolean): void {
  const active = isOpen && s.stripMode === 'timeline';
  const boardCount = s.boards.length;
  useEffect(() => {
    const el = s.boardStripRef.current;
    if (!active || !el) return undefined;
    const measure = () => s.setTimelineWidth(timelineWidthOf(el.clientWidth));
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- measured again only when the strip shows or its board count changes
  }, [active, boardCount]);
}

type UpkeepValues = Pick<StoryboardValues, 'boards' | 'activeBoardId' | 'reviewSelectedBoardIds' | 'reviewFocusBoardId' | 'isReviewMode'>;

const sameIds = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((id, i) => id === b[i]);

/**
 * The review selection and focus after the boards or the active board changed: only ids of
 * existing boards stay; an empty selection falls back to the active board; without boards
 * the review ends. Answers only what changes.
 */
export function reviewUpkeep(v: UpkeepValues): Partial<StoryboardValues> {
  const ids = new Set(v.boards.map((b) => b.id));
  const activeExists = ids.has(v.activeBoardId);
  const kept = v.reviewSelectedBoardIds.filter((id) => ids.has(id));
  const selection = kept.length ? kept : activeExists ? [v.activeBoardId] : [];
  const focus = v.reviewFocusBoardId && ids.has(v.reviewFocusBoardId) ? v.reviewFocusBoardId : activeExists ? v.activeBoardId : (v.boards[0]?.id ?? null);
  const patch: Partial<StoryboardValues> = {};
  if (!sameIds(selection, v.reviewSelectedBoardIds)) patch.reviewSelectedBoardIds = selection;
  if (focus !== v.reviewFocusBoardId) patch.reviewFocusBoardId = focus;
  if (v.boards.length === 0 && v.isReviewMode) patch.isReviewMode = false;
  return patch;
}

export function useReviewUpkeep(s: StoryboardState, isOpen: boolean, apply: (patch: Partial<StoryboardValues>) => void): void {
  useEffect(() => {
    if (!isOpen) return;
    const patch = reviewUpkeep(s.get());
    if (Object.keys(patch).length) apply(patch);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- upkeep follows board changes; s.get and apply read the latest values
  }, [isOpen, s.boards, s.activeBoardId]);
}

/** While a timeline separator is dragged, moves and releases anywhere in the window drive the drag. */
export function useSeparatorDrag(s: StoryboardState, ops: () => StoryboardOps, isOpen: boolean): void {
  const index = isOpen ? s.draggingSeparatorIndex : null;
  useEffect(() => {
    if (index === null) return undefined;
    const move = (e: PointerEvent | MouseEvent) => ops().moveSeparatorDrag(index, e.clientX);
    const end = () => ops().endSeparatorDrag();
    window.addEventListener('pointermove', move);
    window.addEventListener('mousemove', move);
    window.addEventListener('pointerup', end);
    window.addEventListener('mouseup', end);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('mousemove', move);
      window.removeEventListener('pointerup', end);
      window.removeEventListener('mouseup', end);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the drag lasts while the same handle is held; ops reads the latest state
  }, [index]);
}

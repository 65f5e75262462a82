// The effects of the open board, in their order: the panel switches, the hint, the opening,
// the preview timer, the timeline width, the upkeep of the review selection, the window
// listeners of a separator drag and the board shortcuts. Each renders the board only for
// the items it follows.
import { useEffect } from 'react';
import { usePreviewTimer } from '../boards/useBoards';
import { useBoardOpening, type BoardOpening } from '../opening/useOpeningSaving';
import { applyValues, useStoryboardKeys, type StoryboardState, type StoryboardValues } from '../frame/state';
import type { StoryboardOps } from './ops';
import { useBoardShortcuts, usePanelSwitches } from './shortcuts';

export const hintDurationMs = 2600;

const hintKeys = ['isReviewMode'] as const;
const timelineKeys = ['stripMode', 'boards'] as const;
const upkeepKeys = ['boards', 'activeBoardId'] as const;
const separatorKeys = ['draggingSeparatorIndex'] as const;

/** The hint shows for a while on opening and after each review; entering review or closing cancels the timer. */
export function useHint(s: StoryboardState, isOpen: boolean): void {
  useStoryboardKeys(s, hintKeys);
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
  useStoryboardKeys(s, timelineKeys);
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
  useStoryboardKeys(s, upkeepKeys);
  useEffect(() => {
    if (!isOpen) return;
    const patch = reviewUpkeep(s.get());
    if (Object.keys(patch).length) apply(patch);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- upkeep follows board changes; s.get and apply read the latest values
  }, [isOpen, s.boards, s.activeBoardId]);
}

/** While a timeline separator is dragged, moves and releases anywhere in the window drive the drag. */
export function useSeparatorDrag(s: StoryboardState, ops: () => StoryboardOps, isOpen: boolean): void {
  useStoryboardKeys(s, separatorKeys);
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

/** Every effect of the open board, in the order of declaration; `alive` follows the mount. */
export function useBoardEffects(s: StoryboardState, ops: () => StoryboardOps, opening: BoardOpening, alive: { current: boolean }): void {
  const { isOpen } = opening;
  usePanelSwitches(s, isOpen);
  useHint(s, isOpen);
  useBoardOpening(s, ops, opening);
  usePreviewTimer(s);
  useTimelineWidth(s, isOpen);
  useReviewUpkeep(s, isOpen, (patch) => applyValues(s, patch));
  useSeparatorDrag(s, ops, isOpen);
  useBoardShortcuts(s, ops, isOpen);
  useEffect(() => {
    alive.current = true;
    return () => void (alive.current = false);
  }, [alive]);
}

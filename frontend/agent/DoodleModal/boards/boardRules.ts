// Rules of the board strip: the board list as a whole (order, durations, selection),
// the timeline, onion skins and the timed preview. Pure functions over plain records;
// the component binds them to its state.
import type { SeparatorDrag } from '../frame/state';
import { formatTimecode } from '../frame/view';

/** What the strip reads of a board; the document's board record fits it. */
export interface StripBoard {
  id: string;
  name: string;
  bitmapDataUrl: string;
  durationMs: number;
  updatedAt: number;
}

export const frameRates = [12, 15, 24, 25, 30, 60] as const;

export const minBoardDurationMs = 250;
export const minSegmentWidthPx = 34;

export function boardName(position: number): string {
  return `画板 ${position}`;
}

export function indexOfBoard(boards: readonly StripBoard[], id: string | null | undefined): number {
  if (!id) return -1;
  return boards.findIndex((b) => b.id === id);
}

/** Takes the board out at `from` and inserts it so that it ends at `to`; the same list when nothing moves. */
export function moveBoardInList<B>(boards: B[], from: number, to: number): B[] {
  const n = boards.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return boards;
  const next = boards.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// ---- selection -------------------------------------------------------------------------

export interface BoardSelection {
  reviewSelectedBoardIds: string[];
  boardSelectionAnchorId: string | null;
}

export interface CardClickModifiers {
  shiftKey?: boolean;
  metaKey?: boolean;
  ctrlKey?: boolean;
}

export interface CardClickResult extends BoardSelection {
  /** The board to switch to: only a plain click switches. */
  switchTo: string | null;
}

/** A click on a board card: Shift selects a range from the anchor, Cmd/Ctrl toggles, a plain click selects and switches. */
export function clickBoardCardSelection(
  boards: readonly StripBoard[],
  activeBoardId: string,
  selection: BoardSelection,
  id: string,
  mods: CardClickModifiers,
): CardClickResult {
  if (mods.shiftKey) {
    const anchor = selection.boardSelectionAnchorId || activeBoardId || id;
    const a = indexOfBoard(boards, anchor);
    const b = indexOfBoard(boards, id);
    const ids = a >= 0 && b >= 0 ? boards.slice(Math.min(a, b), Math.max(a, b) + 1).map((x) => x.id) : [id];
    return { reviewSelectedBoardIds: ids, boardSelectionAnchorId: anchor, switchTo: null };
  }
  if (mods.metaKey || mods.ctrlKey) {
    const current = selection.reviewSelectedBoardIds;
    const ids = current.includes(id) ? current.filter((x) => x !== id) : [...current, id];
    return { reviewSelectedBoardIds: ids, boardSelectionAnchorId: id, switchTo: null };
  }
  return { reviewSelectedBoardIds: [id], boardSelectionAnchorId: id, switchTo: id };
}

export function selectAllBoards(boards: readonly StripBoard[]): BoardSelection {
  return { reviewSelectedBoardIds: boards.map((b) => b.id), boardSelectionAnchorId: boards[0]?.id ?? null };
}

// ---- adding, duplicating, deleting ------------------------------------------------------

/** Where a duplicate goes: directly after the active board; -1 when no board is active. */
export function duplicateInsertIndex(boards: readonly StripBoard[], activeBoardId: string): number {
  const i = indexOfBoard(boards, activeBoardId);
  return i < 0 ? -1 : i + 1;
}

export function insertBoardAt<B>(boards: readonly B[], index: number, board: B): B[] {
  const next = boards.slice();
  next.splice(Math.max(0, Math.min(index, next.length)), 0, board);
  return next;
}

export interface DeletedBoardState<B> {
  deletedId: string;
  boards: B[];
  activeBoardId: string;
  reviewSelectedBoardIds: string[];
  boardSelectionAnchorId: string;
  reviewFocusBoardId: string | null;
}

/**
 * The list without the active board, the board now at its place (or the new last one)
 * active. None with one board or none: the last board is never deleted.
 */
export function deleteActiveBoard<B extends StripBoard>(
  boards: readonly B[],
  activeBoardId: string,
  reviewSelectedBoardIds: readonly string[],
  reviewFocusBoardId: string | null,
): DeletedBoardState<B> | null {
  if (boards.length <= 1) return null;
  const found = indexOfBoard(boards, activeBoardId);
  const p = found < 0 ? 0 : found;
  const deletedId = boards[p].id;
  const rest = boards.filter((_, i) => i !== p);
  const next = rest[Math.min(p, rest.length - 1)];
  const alive = new Set(rest.map((b) => b.id));
  const kept = reviewSelectedBoardIds.filter((id) => id !== deletedId && alive.has(id));
  return {
    deletedId,
    boards: rest,
    activeBoardId: next.id,
    reviewSelectedBoardIds: kept.length ? kept : [next.id],
    boardSelectionAnchorId: next.id,
    reviewFocusBoardId: reviewFocusBoardId === deletedId ? next.id : reviewFocusBoardId,
  };
}

// ---- durations and the timeline ---------------------------------------------------------

/** The active board's duration, at least 250 ms; the other boards stay. */
export function withActiveBoardDuration<B extends StripBoard>(boards: B[], activeBoardId: string, ms: number, now: number): B[] {
  const i = indexOfBoard(boards, activeBoardId);
  if (i < 0) return boards;
  const durationMs = Math.max(minBoardDurationMs, Number.isFinite(ms) ? ms : 0);
  return boards.map((b, k) => (k === i ? { ...b, durationMs, updatedAt: now } : b));
}

/** The seconds field's text value, in milliseconds: an empty field counts as 0. */
export function secondsFieldToMs(value: string): number {
  const n = Number(value.trim() === '' ? 0 : value);
  return Number.isFinite(n) ? n * 1000 : 0;
}

/** The seconds field shows the active board's duration with at most two decimals, 2 without one. */
export function secondsFieldValue(board: StripBoard | null | undefined): number {
  if (!board) return 2;
  return Math.round((board.durationMs / 1000) * 100) / 100;
}

export function totalDurationMs(boards: readonly StripBoard[]): number {
  return boards.reduce((sum, b) => sum + b.durationMs, 0);
}

/** Separator i lies between boards i and i + 1; none unless both exist. */
export function beginSeparatorDragState(boards: readonly StripBoard[], separatorIndex: number, pointerX: number, timelineWidth: number): SeparatorDrag | null {
  const left = boards[separatorIndex];
  const right = boards[separatorIndex + 1];
  if (separatorIndex < 0 || !left || !right) return null;
  return {
    separatorIndex,
    startX: pointerX,
    leftDurationMs: left.durationMs,
    rightDurationMs: right.durationMs,
    pxPerMs: timelineWidth / Math.max(1, totalDurationMs(boards)),
  };
}

/**
 * The two neighbours' durations after moving their separator by dx pixels from where the
 * drag began, their sum unchanged. None when the drag is not this separator's, or when
 * the two hold under 500 ms together and no split can give both 250 ms.
 */
export function separatorDragDurations(drag: SeparatorDrag | null, separatorIndex: number, dx: number): { left: number; right: number } | null {
  if (!drag || drag.separatorIndex !== separatorIndex || !(drag.pxPerMs > 0)) return null;
  const sum = drag.leftDurationMs + drag.rightDurationMs;
  if (sum < 2 * minBoardDurationMs) return null;
  const left = Math.max(minBoardDurationMs, Math.min(sum - minBoardDurationMs, drag.leftDurationMs + dx / drag.pxPerMs));
  return { left, right: sum - left };
}

export function applySeparatorDragToBoards<B extends StripBoard>(boards: B[], drag: SeparatorDrag | null, separatorIndex: number, dx: number, now: number): B[] {
  const d = separatorDragDurations(drag, separatorIndex, dx);
  if (!d || !boards[separatorIndex] || !boards[separatorIndex + 1]) return boards;
  return boards.map((b, k) => {
    if (k === separatorIndex) return { ...b, durationMs: d.left, updatedAt: now };
    if (k === separatorIndex + 1) return { ...b, durationMs: d.right, updatedAt: now };
    return b;
  });
}

export interface TimelineSegmentLike {
  startPercent: number;
  widthPercent: number;
}

/** Separators sit at the right edge of every segment but the last, in percent of the track. */
export function separatorPercents(segments: readonly TimelineSegmentLike[]): number[] {
  return segments.slice(0, -1).map((s) => s.startPercent + s.widthPercent);
}

export function stripScrollDistance(direction: -1 | 1, visibleWidth: number): number {
  return direction * Math.max(180, visibleWidth * 0.55);
}

/** A wheel over the strip scrolls it sideways: its horizontal amount, else its vertical one. */
export function stripWheelDelta(deltaX: number, deltaY: number): number {
  return deltaX !== 0 ? deltaX : deltaY;
}

// ---- onion skins ------------------------------------------------------------------------

/** Opacity of the k-th nearest onion board on either side (k = 0 for the neighbour). */
export function onionSkinOpacity(k: number, onionOpacity: number): number {
  return Math.max(0.08, onionOpacity * (1 - 0.22 * k));
}

export function onionButtonTitle(showOnionSkin: boolean, onionLayerCount: number): string {
  return `洋葱皮 · ${showOnionSkin ? `${onionLayerCount} 层` : '关闭'}`;
}

// ---- the playback preview ---------------------------------------------------------------

export interface PreviewState {
  isPreviewPlaying: boolean;
  previewBoardId: string | null;
}

export const stoppedPreview: PreviewState = { isPreviewPlaying: false, previewBoardId: null };

/** The preview starts at the active board, else the first; not with an empty list. */
export function startedPreview(boards: readonly StripBoard[], activeBoardId: string): PreviewState {
  const start = boards.find((b) => b.id === activeBoardId) ?? boards[0];
  return start ? { isPreviewPlaying: true, previewBoardId: start.id } : stoppedPreview;
}

export interface PreviewTick {
  /** The board shown now, and its position (0 when its id is not in the list). */
  shownId: string;
  index: number;
  /** How long it shows. */
  delayMs: number;
  /** What the timer leaves behind: the next board, or the preview stopped after the last. */
  next: PreviewState;
}

/** The one pending timer of the running preview; none when nothing plays. */
export function previewTick(boards: readonly StripBoard[], state: PreviewState, activeBoardId: string): PreviewTick | null {
  if (!state.isPreviewPlaying || !boards.length) return null;
  const shownId = state.previewBoardId || (boards.find((b) => b.id === activeBoardId) ?? boards[0]).id;
  const found = indexOfBoard(boards, shownId);
  const index = found < 0 ? 0 : found;
  const shown = found < 0 ? boards[0] : boards[found];
  const following = boards[index + 1];
  return {
    shownId,
    index,
    delayMs: Math.max(minBoardDurationMs, shown.durationMs),
    next: following ? { isPreviewPlaying: true, previewBoardId: following.id } : stoppedPreview,
  };
}

// ---- board cards ------------------------------------------------------------------------

export function boardCardTitle(board: StripBoard): string {
  return `${board.name} · ${(board.durationMs / 1000).toFixed(1)}s · Shift/Cmd/Ctrl 点击加入审阅`;
}

/** Under a card, on the right: its layer count and its duration as a timecode. */
export function boardCardCaption(layerCount: number, durationMs: number, fps: number): string {
  return `${layerCount}层 · ${formatTimecode(durationMs, fps)}`;
}

export function timelineSegmentTitle(index: number, durationMs: number, fps: number): string {
  return `画板 ${index + 1} · ${formatTimecode(durationMs, fps)} @${fps}fps`;
}

export function separatorLabel(separatorIndex: number): string {
  return `调整画板 ${separatorIndex + 1} 和 ${separatorIndex + 2} 的时长`;
}

export function durationSummary(board: StripBoard | null | undefined, timecode: string, frames: number, fps: number): string {
  return board ? `${timecode} · ${frames} 帧 @ ${fps} fps` : '无当前画板';
}

/** Both footer popovers share one place: a button closes its own, or opens it in place of the other. */
export function toggledFooterPopover<P extends string>(current: P | null, which: P): P | null {
  return current === which ? null : which;
}

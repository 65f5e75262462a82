// The workspace's key table: one row per shortcut with its key test, repeat rule and action.
import { isTypingTarget } from '../../nodes/isTypingTarget';

export interface ShortcutContext {
  selectedIds(): readonly string[];
  hasBoxSelectedEdges(): boolean;
  isNoteActive(nodeId: string): boolean;
  hasClipboard(): boolean;
  /** The storyboard and drawing board owns the keys while open. */
  isBoardOpen(): boolean;
  openNote(nodeId: string): void;
  closeNote(nodeId: string): void;
  toggleNoteControls(nodeId: string): void;
  rate(digit: number): void;
  /** Opens the review stage; false when no selected node qualified. */
  openReviewStage(): boolean;
  toggleDiscarded(markToast: string): void;
  deleteSelection(): void;
  groupByKey(): void;
  zoomBy(factor: number): void;
  resetView(): void;
  undo(): void;
  redo(): void;
  copy(): void;
  paste(): void;
  toggleAgentPanel(): void;
  focusEdit(nodeId: string): void;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

interface ShortcutRow {
  id: string;
  matches(e: KeyPress, ctx: ShortcutContext): boolean;
  /** "ignored": an auto-repeated press only has its default prevented. */
  repeat: 'acts' | 'ignored';
  /** Rows that decide about the default themselves say false. */
  prevent: boolean;
  run(ctx: ShortcutContext, e: KeyPress): void;
}

const mod = (e: KeyPress) => e.ctrlKey || e.metaKey;
const bare = (e: KeyPress) => !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
const letter = (e: KeyPress) => e.key.toLowerCase();
const one = (ctx: ShortcutContext) => (ctx.selectedIds().length === 1 ? ctx.selectedIds()[0] : null);
const some = (ctx: ShortcutContext) => ctx.selectedIds().length > 0;
const isDeleteKey = (e: KeyPress) => e.key === 'Backspace' || e.key === 'Delete';

export const shortcutRows: readonly ShortcutRow[] = [
  {
    id: 'note',
    matches: (e, ctx) => bare(e) && letter(e) === 'n' && !!one(ctx),
    repeat: 'acts',
    prevent: true,
    run: (ctx) => {
      const id = one(ctx) as string;
      if (ctx.isNoteActive(id)) ctx.closeNote(id);
      else ctx.openNote(id);
    },
  },
  {
    id: 'note-controls',
    matches: (e, ctx) => bare(e) && letter(e) === 'p' && !!one(ctx) && ctx.isNoteActive(one(ctx) as string),
    repeat: 'ignored',
    prevent: true,
    run: (ctx) => ctx.toggleNoteControls(one(ctx) as string),
  },
  {
    id: 'rating',
    matches: (e, ctx) => bare(e) && /^[0-5]$/.test(e.key) && some(ctx),
    repeat: 'ignored',
    prevent: true,
    run: (ctx, e) => ctx.rate(Number(e.key)),
  },
  {
    id: 'review-stage',
    matches: (e) => mod(e) && !e.altKey && letter(e) === 'b',
    repeat: 'acts',
    prevent: false,
    run: (ctx, e) => {
      if (ctx.openReviewStage()) e.preventDefault();
    },
  },
  {
    id: 'discard-shift',
    matches: (e, ctx) => isDeleteKey(e) && e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && some(ctx),
    repeat: 'ignored',
    prevent: true,
    run: (ctx) => ctx.toggleDiscarded('已将所选节点标记为淘汰'),
  },
  {
    id: 'delete',
    matches: (e, ctx) => isDeleteKey(e) && (some(ctx) || ctx.hasBoxSelectedEdges()),
    repeat: 'acts',
    prevent: true,
    run: (ctx) => ctx.deleteSelection(),
  },
  { id: 'group', matches: (e) => mod(e) && letter(e) === 'g', repeat: 'acts', prevent: true, run: (ctx) => ctx.groupByKey() },
  { id: 'zoom-in', matches: (e) => mod(e) && e.key === '=', repeat: 'acts', prevent: true, run: (ctx) => ctx.zoomBy(1.2) },
  { id: 'zoom-out', matches: (e) => mod(e) && e.key === '-', repeat: 'acts', prevent: true, run: (ctx) => ctx.zoomBy(0.8) },
  { id: 'zoom-reset', matches: (e) => mod(e) && e.key === '0', repeat: 'acts', prevent: true, run: (ctx) => ctx.resetView() },
  { id: 'undo', matches: (e) => mod(e) && !e.shiftKey && letter(e) === 'z', repeat: 'acts', prevent: true, run: (ctx) => ctx.undo() },
  { id: 'redo', matches: (e) => mod(e) && e.shiftKey && letter(e) === 'z', repeat: 'acts', prevent: true, run: (ctx) => ctx.redo() },
  { id: 'copy', matches: (e, ctx) => mod(e) && letter(e) === 'c' && some(ctx), repeat: 'acts', prevent: true, run: (ctx) => ctx.copy() },
  { id: 'paste', matches: (e, ctx) => mod(e) && letter(e) === 'v' && ctx.hasClipboard(), repeat: 'acts', prevent: true, run: (ctx) => ctx.paste() },
  // Kept from earlier builds: end-to-end flows select everything with it.
  { id: 'agent-panel', matches: (e) => mod(e) && letter(e) === 'j', repeat: 'acts', prevent: true, run: (ctx) => ctx.toggleAgentPanel() },
  {
    id: 'focus-edit',
    matches: (e) => mod(e) && letter(e) === 'i',
    repeat: 'acts',
    prevent: true,
    run: (ctx) => {
      const id = one(ctx);
      if (id) ctx.focusEdit(id);
    },
  },
  {
    id: 'discard',
    matches: (e, ctx) => bare(e) && letter(e) === 'v' && some(ctx),
    repeat: 'ignored',
    prevent: true,
    run: (ctx) => ctx.toggleDiscarded('已标记为淘汰'),
  },
];

/** True while a media workbench, the review stage or the board owns the keys, or the user types. */
export function keysSuspended(e: Pick<KeyPress, 'target'>, ctx: Pick<ShortcutContext, 'isBoardOpen'>): boolean {
  if (typeof document !== 'undefined') {
    if (document.querySelector('[data-media-workbench-root="true"]')) return true;
    if (document.querySelector('[data-review-stage-root="true"]')) return true;
  }
  return ctx.isBoardOpen() || isTypingTarget(e.target);
}

/**
 * Handles one key press; answers the id of the row that took it, or null. Rows are
 * tried in order and no two rows match the same press, so the first match decides.
 */
export function handleWorkspaceKey(e: KeyPress, ctx: ShortcutContext): string | null {
  if (keysSuspended(e, ctx)) return null;
  const row = shortcutRows.find((r) => r.matches(e, ctx));
  if (!row) return null;
  if (row.prevent || (e.repeat && row.repeat === 'ignored')) e.preventDefault();
  if (!(e.repeat && row.repeat === 'ignored')) row.run(ctx, e);
  return row.id;
}

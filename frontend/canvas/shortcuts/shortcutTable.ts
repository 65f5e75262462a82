// The workspace's canvas actions: one registered definition per action with its label,
// key test, repeat rule and perform function. The key handler, menus and toolbars all run
// these definitions. Labels are text-table keys; the marks reached by keys alone (note
// controls, review stage, discard) are shown in no menu or help and carry none.
import { ActionRegistry, type ActionDefinition, type KeyPress } from '../../core/actions';
import { isTypingTarget } from '../../nodes/isTypingTarget';
import type { ArrangeMode } from '../interaction/snapping';
import type { GroupMode } from './nodeMarks';

export type { KeyPress };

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
  zoomBy(factor: number): void;
  resetView(): void;
  /** Fits the selection (or every node) into the view. */
  fitView?(): void;
  undo(): void;
  redo(): void;
  copy(): void;
  paste(): void;
  toggleAgentPanel(): void;
  focusEdit(nodeId: string): void;
  // The selection toolbar's actions.
  arrange(mode: ArrangeMode): void;
  /** Groups or ungroups the selection by the rule of the mode. */
  groupSelection(mode: GroupMode): void;
  /** The toolbar's copy: the selection into the clipboard, with a toast. */
  duplicateSelection(): void;
  downloadSelection(): void;
  // The add-node menus' actions, given the chosen node type.
  /** From the rail's add-node panel: a node in the view. */
  addNode(type: string): void;
  /** From the double-click menu: a node where the menu opened. */
  addNodeAtMenu(type: string): void;
  /** From the menu of a connection dropped on the canvas: a node connected to its start. */
  addConnectedNode(type: string): void;
}

const mod = (e: KeyPress) => e.ctrlKey || e.metaKey;
const bare = (e: KeyPress) => !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey;
const letter = (e: KeyPress) => e.key.toLowerCase();
const one = (ctx: ShortcutContext) => (ctx.selectedIds().length === 1 ? ctx.selectedIds()[0] : null);
const some = (ctx: ShortcutContext) => ctx.selectedIds().length > 0;
const isDeleteKey = (e: KeyPress) => e.key === 'Backspace' || e.key === 'Delete';

const canvasActionDefinitions: readonly ActionDefinition<ShortcutContext>[] = [
  {
    id: 'note',
    fixedLabel: '进入 / 退出 Note',
    keys: (e, ctx) => bare(e) && letter(e) === 'n' && !!one(ctx),
    repeat: 'acts',
    prevent: true,
    perform: (ctx) => {
      const id = one(ctx) as string;
      if (ctx.isNoteActive(id)) ctx.closeNote(id);
      else ctx.openNote(id);
    },
  },
  {
    id: 'note-controls',
    keys: (e, ctx) => bare(e) && letter(e) === 'p' && !!one(ctx) && ctx.isNoteActive(one(ctx) as string),
    repeat: 'ignored',
    prevent: true,
    perform: (ctx) => ctx.toggleNoteControls(one(ctx) as string),
  },
  {
    id: 'rating',
    fixedLabel: '节点星级 / 清除',
    keys: (e, ctx) => bare(e) && /^[0-5]$/.test(e.key) && some(ctx),
    repeat: 'ignored',
    prevent: true,
    perform: (ctx, e) => e && ctx.rate(Number(e.key)),
  },
  {
    id: 'review-stage',
    keys: (e) => mod(e) && !e.altKey && letter(e) === 'b',
    repeat: 'acts',
    prevent: false,
    perform: (ctx, e) => {
      if (ctx.openReviewStage()) e?.preventDefault();
    },
  },
  {
    id: 'discard-shift',
    keys: (e, ctx) => isDeleteKey(e) && e.shiftKey && !e.ctrlKey && !e.metaKey && !e.altKey && some(ctx),
    repeat: 'ignored',
    prevent: true,
    perform: (ctx) => ctx.toggleDiscarded('已将所选节点标记为淘汰'),
  },
  {
    id: 'delete',
    labelKey: 'delete',
    keys: (e, ctx) => isDeleteKey(e) && (some(ctx) || ctx.hasBoxSelectedEdges()),
    repeat: 'acts',
    prevent: true,
    perform: (ctx) => ctx.deleteSelection(),
  },
  // The key toggles; the selection toolbar runs it with "group" or "ungroup".
  {
    id: 'group',
    labelKey: 'groupUngroup',
    keys: (e) => mod(e) && letter(e) === 'g',
    repeat: 'acts',
    prevent: true,
    perform: (ctx, _e, mode) => ctx.groupSelection(mode === 'group' || mode === 'ungroup' ? mode : 'toggle'),
  },
  { id: 'zoom-in', labelKey: 'zoomIn', keys: (e) => mod(e) && e.key === '=', repeat: 'acts', prevent: true, perform: (ctx) => ctx.zoomBy(1.2) },
  { id: 'zoom-out', labelKey: 'zoomOut', keys: (e) => mod(e) && e.key === '-', repeat: 'acts', prevent: true, perform: (ctx) => ctx.zoomBy(0.8) },
  { id: 'zoom-reset', labelKey: 'resetZoomLabel', keys: (e) => mod(e) && e.key === '0', repeat: 'acts', prevent: true, perform: (ctx) => ctx.resetView() },
  { id: 'undo', labelKey: 'undo', keys: (e) => mod(e) && !e.shiftKey && letter(e) === 'z', repeat: 'acts', prevent: true, perform: (ctx) => ctx.undo() },
  { id: 'redo', labelKey: 'redo', keys: (e) => mod(e) && e.shiftKey && letter(e) === 'z', repeat: 'acts', prevent: true, perform: (ctx) => ctx.redo() },
  { id: 'copy', labelKey: 'copy', keys: (e, ctx) => mod(e) && letter(e) === 'c' && some(ctx), repeat: 'acts', prevent: true, perform: (ctx) => ctx.copy() },
  { id: 'paste', labelKey: 'paste', keys: (e, ctx) => mod(e) && letter(e) === 'v' && ctx.hasClipboard(), repeat: 'acts', prevent: true, perform: (ctx) => ctx.paste() },
  { id: 'agent-panel', labelKey: 'openCloseAgent', keys: (e) => mod(e) && letter(e) === 'j', repeat: 'acts', prevent: true, perform: (ctx) => ctx.toggleAgentPanel() },
  {
    id: 'focus-edit',
    labelKey: 'focusEdit',
    keys: (e) => mod(e) && letter(e) === 'i',
    repeat: 'acts',
    prevent: true,
    perform: (ctx) => {
      const id = one(ctx);
      if (id) ctx.focusEdit(id);
    },
  },
  {
    id: 'discard',
    keys: (e, ctx) => bare(e) && letter(e) === 'v' && some(ctx),
    repeat: 'ignored',
    prevent: true,
    perform: (ctx) => ctx.toggleDiscarded('已标记为淘汰'),
  },
  // Reached from the zoom toolbar only.
  { id: 'fit-view', labelKey: 'fitScreen', perform: (ctx) => ctx.fitView?.() },
  // Reached from the selection toolbar only.
  { id: 'arrange-grid', labelKey: 'arrangeGrid', perform: (ctx) => ctx.arrange('grid') },
  { id: 'arrange-horizontal', labelKey: 'arrangeHorizontal', perform: (ctx) => ctx.arrange('horizontal') },
  { id: 'arrange-vertical', labelKey: 'arrangeVertical', perform: (ctx) => ctx.arrange('vertical') },
  { id: 'create-copy', labelKey: 'createCopy', perform: (ctx) => ctx.duplicateSelection() },
  { id: 'batch-download', labelKey: 'batchDownload', perform: (ctx) => ctx.downloadSelection() },
  // Run by the add-node menus with the chosen type; their titles are these labels.
  { id: 'add-node', labelKey: 'addNode', perform: (ctx, _e, type) => type && ctx.addNode(type) },
  { id: 'add-node-at-menu', labelKey: 'addNode', perform: (ctx, _e, type) => type && ctx.addNodeAtMenu(type) },
  { id: 'add-connected-node', labelKey: 'referenceNode', perform: (ctx, _e, type) => type && ctx.addConnectedNode(type) },
];

/** The registry the key handler, menus and toolbars run actions from. */
export const canvasActions = new ActionRegistry<ShortcutContext>(canvasActionDefinitions);

/** True while a media workbench, the review stage or the board owns the keys, or the user types. */
function keysSuspended(e: Pick<KeyPress, 'target'>, ctx: Pick<ShortcutContext, 'isBoardOpen'>): boolean {
  if (typeof document !== 'undefined') {
    if (document.querySelector('[data-media-workbench-root="true"]')) return true;
    if (document.querySelector('[data-review-stage-root="true"]')) return true;
  }
  return ctx.isBoardOpen() || isTypingTarget(e.target);
}

/**
 * Handles one key press; answers the id of the action that took it, or null. Key tests
 * are tried in order and the first that takes the press decides (Shift+Delete marks
 * discarded before Delete deletes).
 */
export function handleWorkspaceKey(e: KeyPress, ctx: ShortcutContext): string | null {
  if (keysSuspended(e, ctx)) return null;
  const row = canvasActions.match(e, ctx);
  if (!row) return null;
  if (row.prevent || (e.repeat && row.repeat === 'ignored')) e.preventDefault();
  if (!(e.repeat && row.repeat === 'ignored')) row.perform(ctx, e);
  return row.id;
}

// The board's keys: the panel switches (bubbling phase) and the board shortcuts (capture
// phase, ahead of the workspace's own handlers), as rules first and listeners after.
import { useEffect } from 'react';
import { isTypingTarget } from '../../../nodes/isTypingTarget';
import { useStoryboardKeys, type BoardTool, type StoryboardState } from '../frame/state';
import { thicknessMaximum } from '../frame/view';
import type { StoryboardOps } from './ops';

export interface KeyFacts {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type PanelSwitch = { panel: 'left' | 'right' } | { bar: 'top' | 'bottom' };

const switches: Record<string, PanelSwitch> = { a: { panel: 'left' }, d: { panel: 'right' }, w: { bar: 'top' }, s: { bar: 'bottom' } };

/** A, D, W and S flip the side panels and the bars; nothing with Ctrl, Meta or Alt. */
export function panelSwitchOf(e: KeyFacts): PanelSwitch | null {
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  return switches[e.key.toLowerCase()] ?? null;
}

export type BoardKeyAction =
  | { type: 'toggleReview' }
  | { type: 'selectAllBoards' }
  | { type: 'closeReview' }
  | { type: 'stepReview'; step: -1 | 1 }
  | { type: 'removeFromReview' }
  | { type: 'restoreToReview' }
  | { type: 'clearCanvas' }
  | { type: 'brush' }
  | { type: 'eraser' }
  | { type: 'tool'; tool: 'lasso' | 'select' }
  | { type: 'strokeSize'; size: number }
  | { type: 'strokeOpacity'; opacity: number }
  | { type: 'deleteBoard' }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'panPressed' }
  | { type: 'panReleased' };

export interface BoardKeyDecision {
  action: BoardKeyAction;
  /** Stopped: the event reaches no further listener. Else only its default action is suppressed. */
  stop: boolean;
}

export interface BoardKeyState {
  isReviewMode: boolean;
  activeTool: BoardTool;
  strokeSize: number;
}

const stopped = (action: BoardKeyAction): BoardKeyDecision => ({ action, stop: true });
const passed = (action: BoardKeyAction): BoardKeyDecision => ({ action, stop: false });

/** The first shortcut row that takes the key, or null. Typing targets are the caller's test. */
export function boardShortcutOf(phase: 'down' | 'up', e: KeyFacts, v: BoardKeyState): BoardKeyDecision | null {
  if (phase === 'up') return e.code === 'Space' && !v.isReviewMode ? stopped({ type: 'panReleased' }) : null;
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && key === 'b') return stopped({ type: 'toggleReview' });
  if (mod && key === 'a') return stopped({ type: 'selectAllBoards' });
  if (v.isReviewMode) {
    if (key === 'Escape') return stopped({ type: 'closeReview' });
    if (key === 'ArrowLeft') return stopped({ type: 'stepReview', step: -1 });
    if (key === 'ArrowRight') return stopped({ type: 'stepReview', step: 1 });
    if (key === 'ArrowDown') return stopped({ type: 'removeFromReview' });
    if (key === 'ArrowUp') return stopped({ type: 'restoreToReview' });
  }
  if (mod && (key === 'Backspace' || key === 'Delete')) return stopped({ type: 'clearCanvas' });
  if (!v.isReviewMode && !mod && !e.altKey) {
    if (key === 'p') return passed({ type: 'brush' });
    if (key === 'e') return passed({ type: 'eraser' });
    if (key === 'l') return passed({ type: 'tool', tool: 'lasso' });
    if (key === 'v') return passed({ type: 'tool', tool: 'select' });
    if (key === '[' || key === '【') return passed({ type: 'strokeSize', size: Math.max(1, v.strokeSize - 1) });
    if (key === ']' || key === '】') return passed({ type: 'strokeSize', size: Math.min(thicknessMaximum(v.activeTool), v.strokeSize + 1) });
    if (/^[0-9]$/.test(key)) return passed({ type: 'strokeOpacity', opacity: key === '0' ? 1 : Number(key) / 10 });
    if (key === 'Backspace' || key === 'Delete') return passed({ type: 'deleteBoard' });
  }
  if (mod && key === 'z') return stopped({ type: e.shiftKey ? 'redo' : 'undo' });
  if (mod && key === 'y') return stopped({ type: 'redo' });
  if (!v.isReviewMode && e.code === 'Space') return stopped({ type: 'panPressed' });
  return null;
}

export function runBoardKeyAction(action: BoardKeyAction, s: StoryboardState, ops: StoryboardOps): void {
  const v = s.get();
  switch (action.type) {
    case 'toggleReview':
      return ops.toggleReview();
    case 'selectAllBoards':
      s.setReviewSelectedBoardIds(v.boards.map((b) => b.id));
      s.setBoardSelectionAnchorId(v.boards[0]?.id ?? null);
      return;
    case 'closeReview':
      return ops.closeReview();
    case 'stepReview':
      return ops.stepReview(action.step);
    case 'removeFromReview':
      return ops.removeFromReview();
    case 'restoreToReview':
      return ops.restoreToReview();
    case 'clearCanvas':
      return ops.clearCanvas();
    case 'brush':
      return ops.selectBrushPreset(v.brushPresetId);
    case 'eraser':
      return ops.selectEraser();
    case 'tool':
      s.setActiveTool(action.tool);
      s.setToolbarPopover(null);
      return;
    case 'strokeSize':
      return ops.changeStrokeSize(action.size);
    case 'strokeOpacity':
      return ops.changeStrokeOpacity(action.opacity);
    case 'deleteBoard':
      return ops.deleteBoard();
    case 'undo':
      return ops.undoCanvas();
    case 'redo':
      return ops.redoCanvas();
    case 'panPressed':
      s.setActiveTool('pan');
      return;
    case 'panReleased':
      if (v.activeTool === 'pan') s.setActiveTool('brush');
      return;
  }
}

const reviewKey = ['isReviewMode'] as const;

/** The panel switches, attached while the board is open outside review mode. */
export function usePanelSwitches(s: StoryboardState, isOpen: boolean): void {
  useStoryboardKeys(s, reviewKey);
  const active = isOpen && !s.isReviewMode;
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const hit = panelSwitchOf(e);
      if (!hit) return;
      e.preventDefault();
      if ('panel' in hit) s.setSidePanels((p) => ({ ...p, [hit.panel]: !p[hit.panel] }));
      else s.setBarsVisible((b) => ({ ...b, [hit.bar]: !b[hit.bar] }));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- setters are stable; the listener needs no other value of the render
  }, [active]);
}

/** The board shortcuts, on key presses and releases in the window's capture phase while open. */
export function useBoardShortcuts(s: StoryboardState, ops: () => StoryboardOps, isOpen: boolean): void {
  useEffect(() => {
    if (!isOpen) return undefined;
    const handle = (phase: 'down' | 'up') => (e: KeyboardEvent) => {
      // The release of Space is handled even in a text field: a blank typed with the pan tool on ends panning.
      if (phase === 'down' && isTypingTarget(e.target)) return;
      const decision = boardShortcutOf(phase, e, s.get());
      if (!decision) return;
      e.preventDefault();
      if (decision.stop) e.stopPropagation();
      runBoardKeyAction(decision.action, s, ops());
    };
    const down = handle('down');
    const up = handle('up');
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the listeners read the latest values through `s.get` and `ops`, both stable
  }, [isOpen]);
}

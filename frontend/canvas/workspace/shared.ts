// What the workspace's concern modules share: the snapshot shape, the save timings, small
// id helpers, and the values the workspace takes from the store, the toast and the settings.
import type { MutableRefObject } from 'react';
import { actionLabel } from '../../core/actions';
import type { TextLookup } from '../../shell/i18n/I18nProvider';
import type { RunGuarded } from '../../shell/useToast';
import type { ProjectStoreValue } from '../../store/ProjectStore';
import { normalizeProjectSnapshot as normalizeStoredSnapshot } from '../../store/snapshot';
import type { CanvasEdgeRecord, CanvasNodeRecord, CanvasViewport, HistoryItem, NodeSizeDefaults, SizeOf } from '../graph/records';
import { canvasActions } from '../shortcuts/shortcutTable';
import type { WorkspaceModels } from './useWorkspaceModels';

export interface CanvasSnapshot {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
  modelPreferences?: unknown;
  historyItems: HistoryItem[];
  viewport: CanvasViewport;
}
export const normalizeProjectSnapshot = (value: unknown) => normalizeStoredSnapshot(value) as unknown as CanvasSnapshot;
export const saveDelayMs = 180;
export const copyDelayMs = 80;
export const switchDelayMs = 260;
export const switchWindowMs = 220;
/** The longest a change waits for the timed save and for the recovery copy under continuous editing. */
const longestWaitMs = 1000;

/** The delay of a debounced write: the quiet period, but never past the longest wait after the first unwritten change. */
export function debounceDelay(quietMs: number, firstPendingAt: number | null, now: number, longestMs = longestWaitMs): number {
  if (firstPendingAt === null) return quietMs;
  return Math.max(0, Math.min(quietMs, firstPendingAt + longestMs - now));
}
export const cullMarginPx = 200;
/** Node views that a move of the view brings into the culled area mount at most this many a frame. */
export const mountsPerFrame = 4;
/** A drawn view that leaves the culled area stays mounted while it is this close to it
 * (canvas pixels), so a pan that comes back draws it without mounting it again. */
export const keepMarginPx = 600;

/** Of the views drawn before, those not culled in now that still `touch` the kept area and still exist. */
export function keptNodes<T extends { id: string }>(drawn: ReadonlySet<string>, culled: ReadonlySet<string>, byId: ReadonlyMap<string, T>, touches: (n: T) => boolean): T[] {
  const out: T[] = [];
  for (const id of drawn) {
    if (culled.has(id)) continue;
    const n = byId.get(id);
    if (n && touches(n)) out.push(n);
  }
  return out;
}

type WorldBox = { left: number; top: number; right: number; bottom: number };

/**
 * The node views to draw: those drawn before that are still culled in, and of the newly
 * culled-in ones (the selected always) at most `budget`, those inside `view` first and then
 * the nearest its centre. Answers the list in the culled order and how many wait.
 */
export function admitNodes<T extends { id: string; x: number; y: number }>(
  culled: readonly T[],
  drawn: ReadonlySet<string>,
  keep: ReadonlySet<string>,
  view: WorldBox,
  budget: number,
): { nodes: readonly T[]; waiting: number } {
  const fresh = culled.filter((n) => !drawn.has(n.id) && !keep.has(n.id));
  if (fresh.length <= budget) return { nodes: culled, waiting: 0 };
  const cx = (view.left + view.right) / 2;
  const cy = (view.top + view.bottom) / 2;
  const inside = (n: T) => n.x >= view.left && n.x <= view.right && n.y >= view.top && n.y <= view.bottom;
  const rank = (n: T) => (inside(n) ? 0 : 1e15) + (n.x - cx) ** 2 + (n.y - cy) ** 2;
  const admitted = new Set(fresh.map((n) => ({ n, r: rank(n) })).sort((a, b) => a.r - b.r).slice(0, budget).map((e) => e.n.id));
  return { nodes: culled.filter((n) => drawn.has(n.id) || keep.has(n.id) || admitted.has(n.id)), waiting: fresh.length - admitted.size };
}

export function describeSaveStatus(status: string, mode: string): { key: string; ring: string } {
  if (status === 'saving') return { key: 'saveStatusSaving', ring: 'ring-amber-400/90' };
  if (status === 'failed') return { key: 'saveStatusFailed', ring: 'ring-red-400/90' };
  return mode === 'disk'
    ? { key: 'saveStatusSavedDisk', ring: 'ring-emerald-400/95' }
    : { key: 'saveStatusSavedLocal', ring: 'ring-amber-400/90' };
}

export interface DanglingConnection {
  isOpen: true;
  source: string;
  sourceHandle: 'left' | 'right';
  x: number;
  y: number;
  startX: number;
  startY: number;
  sourceIds?: string[];
}

export const emptyIds: string[] = [];
export const emptySet: ReadonlySet<string> = new Set();
/** Stored names the title, project list and unlock dialog show as the untitled-project text. */
export const untitledProjectNames: ReadonlySet<string> = new Set(['untitled', '未命名项目', 'Untitled Project']);

export function nodeIdAt(target: EventTarget | null): string | null {
  const el = target instanceof Element ? target.closest('[data-node-id]') : null;
  return el ? el.getAttribute('data-node-id') : null;
}

export function filterSet(set: ReadonlySet<string>, keep: (id: string) => boolean): ReadonlySet<string> {
  let changed = false;
  for (const id of set) if (!keep(id)) changed = true;
  return changed ? new Set([...set].filter(keep)) : set;
}

/** The workspace's inputs from the store, the toast, the text tables and the settings. */
export interface WorkspaceBase {
  store: ProjectStoreValue;
  storeRef: MutableRefObject<ProjectStoreValue>;
  currentProjectId: string;
  projectData: ProjectStoreValue['projectData'];
  isHydrated: boolean;
  saveStatus: ProjectStoreValue['saveStatus'];
  saveMode: ProjectStoreValue['saveMode'];
  writerIdRef: MutableRefObject<string>;
  t: TextLookup;
  showToast: (text: string) => void;
  runGuarded: RunGuarded;
  sizes: NodeSizeDefaults;
  getNodeWidth: SizeOf;
  getNodeHeight: SizeOf;
  workspaceModels: WorkspaceModels;
  modelPreferencesRef: WorkspaceModels['modelPreferencesRef'];
  projectModelPreferences: WorkspaceModels['projectModelPreferences'];
}

/** The node sizes at the interface's node scale. */
export type Sizers = Pick<WorkspaceBase, 'getNodeWidth' | 'getNodeHeight'>;
/** What the managers use of the project store, the toast and the text tables. */
export type WorkspaceServices = Pick<WorkspaceBase, 't' | 'showToast' | 'runGuarded' | 'storeRef'>;
/** The label of a canvas action in the current language. */
export const actionText = (id: string, t: TextLookup) => actionLabel(canvasActions.get(id), t);

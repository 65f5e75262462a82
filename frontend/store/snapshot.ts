// The project snapshot record and its one normaliser, plus the readers of the
// store's local-storage records (the project list's in projectList.ts).
import { logWarn } from '../shell/appLog';
import { readScopedItem, scopedKeyNames } from '../shell/storageKeys';

export {
  defaultProjectId,
  defaultProjectName,
  projectNameOf,
  readCurrentProjectId,
  readProjectList,
  type ProjectListEntry,
} from './projectList';

export type CanvasNodeRecord = { id: string; type: string; x: number; y: number; [member: string]: unknown };
export type CanvasEdgeRecord = { id: string; source: string; target: string; sourceHandle: 'right'; targetHandle: 'left'; [member: string]: unknown };
export type HistoryItem = Record<string, unknown>;
export interface CanvasViewport {
  zoom: number;
  centerX: number;
  centerY: number;
}

export interface ProjectModelSelection {
  customized?: boolean;
  revision?: string;
  visibleModelIds?: { image?: string[]; video?: string[]; music?: string[]; llm?: string[]; [list: string]: string[] | undefined };
  [member: string]: unknown;
}

export interface CanvasSnapshot {
  nodes: CanvasNodeRecord[];
  edges: CanvasEdgeRecord[];
  modelPreferences?: ProjectModelSelection;
  historyItems: HistoryItem[];
  viewport: CanvasViewport;
}

export const maxHistoryItems = 100;
export const projectModelSelectionRevision = 'project-model-selection-v6';
export const projectDataKey = scopedKeyNames.projectData;

export const seedanceVideoModelIds: readonly string[] = Object.freeze([
  'seedance-2.0',
  'seedance-2.0-wide',
  'seedance-2.0-fast',
  'seedance-2.0-fast-wide',
  'seedance-2.0-mini',
  'seedance-2.0-mini-wide',
]);

export const defaultProjectModelSelection: Readonly<ProjectModelSelection> = Object.freeze({
  customized: false,
  revision: projectModelSelectionRevision,
  visibleModelIds: Object.freeze({
    image: Object.freeze(['gpt-image-2', 'nano-banana', 'nano-banana-pro', 'nano-banana-2', 'gemini-3.1-flash-lite-image', 'seedream-v5-pro', 'mj-v7', 'mj-v8.1', 'mj-niji7']) as string[],
    video: Object.freeze(['seedance-2.0', 'seedance-2.0-wide', 'seedance-2.0-fast', 'seedance-2.0-fast-wide', 'seedance-2.0-mini', 'seedance-2.0-mini-wide', 'gemini-omni-flash']) as string[],
    music: Object.freeze(['doubao-seed-audio-1.0', 'suno-5.5']) as string[],
  }),
}) as ProjectModelSelection;

function copySelection(s: Readonly<ProjectModelSelection>): ProjectModelSelection {
  const ids = s.visibleModelIds ?? {};
  const lists: Record<string, string[] | undefined> = {};
  for (const [k, v] of Object.entries(ids)) lists[k] = Array.isArray(v) ? [...v] : v;
  return { ...s, visibleModelIds: lists };
}

export function emptyProjectSnapshot(): CanvasSnapshot {
  return { nodes: [], edges: [], modelPreferences: copySelection(defaultProjectModelSelection), historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } };
}

function toNumber(value: unknown): number {
  if (typeof value === 'number') return value;
  if (value === null || value === false) return 0;
  if (value === true) return 1;
  if (typeof value === 'string') return value.trim() === '' ? 0 : Number(value);
  return Number.NaN;
}

export function normalizeViewport(viewport: unknown): CanvasViewport {
  const v = (viewport && typeof viewport === 'object' ? viewport : {}) as Record<string, unknown>;
  const zoom = toNumber(v.zoom);
  const cx = toNumber(v.centerX);
  const cy = toNumber(v.centerY);
  return {
    zoom: Number.isFinite(zoom) ? Math.min(5, Math.max(0.02, zoom)) : 1,
    centerX: Number.isFinite(cx) ? cx : 0,
    centerY: Number.isFinite(cy) ? cy : 0,
  };
}

export function upgradeProjectModelSelection(selection: unknown): ProjectModelSelection | undefined {
  if (!selection) return undefined;
  const old = selection as ProjectModelSelection;
  let next: ProjectModelSelection;
  if (old.customized === true) {
    next = { ...old, revision: projectModelSelectionRevision };
  } else {
    const lists = { ...(old.visibleModelIds ?? {}) };
    lists.music = (Array.isArray(lists.music) ? lists.music : []).filter((id) => !String(id).startsWith('minimax-speech-2.6'));
    lists.video = (Array.isArray(lists.video) ? lists.video : []).filter((id) => !String(id).startsWith('happyhorse-'));
    next = { ...old, revision: projectModelSelectionRevision, visibleModelIds: lists };
  }
  const video = next.visibleModelIds?.video;
  if (Array.isArray(video) && video.includes('seedance-2.0-vip')) {
    const dropped = new Set(['seedance-2.0-vip', 'seedance-2.0-fast', 'seedance-2.0-mini']);
    next = { ...next, visibleModelIds: { ...next.visibleModelIds, video: [...seedanceVideoModelIds, ...video.filter((id) => !dropped.has(id))] } };
  }
  return next;
}

const isRecord = (value: unknown): boolean => !!value && typeof value === 'object' && !Array.isArray(value);

// Snapshots made here: normalising one again gives an equal one, so a save does it once.
const normalizedSnapshots = new WeakSet<object>();

/** `input` itself when `normalizeProjectSnapshot` made it, else its normalised form. */
export function normalizedOnce(input: unknown): CanvasSnapshot {
  return input && typeof input === 'object' && normalizedSnapshots.has(input) ? (input as CanvasSnapshot) : normalizeProjectSnapshot(input);
}

export function normalizeProjectSnapshot(input: unknown): CanvasSnapshot {
  const s = (input && typeof input === 'object' && !Array.isArray(input) ? input : {}) as Record<string, unknown>;
  const listed = (Array.isArray(s.nodes) ? s.nodes : []) as CanvasNodeRecord[];
  // Entries that are not records (null, numbers, lists) would throw wherever nodes are read.
  const nodes = listed.every(isRecord) ? listed : listed.filter(isRecord);
  const edgeList = Array.isArray(s.edges) ? (s.edges as unknown[]) : [];
  const droppedEdges = edgeList.filter((e) => !isRecord(e)).length;
  if (nodes !== listed || droppedEdges) {
    logWarn('project-save', 'Dropped snapshot entries that are not objects', { droppedNodes: listed.length - nodes.length, droppedEdges });
  }
  const ids = new Set<unknown>();
  for (const node of nodes) if (node && node.id) ids.add(node.id);
  const seen = new Set<string>();
  const edges: CanvasEdgeRecord[] = [];
  for (const edge of edgeList as Record<string, unknown>[]) {
    if (!isRecord(edge)) continue;
    if (!ids.has(edge.source) || !ids.has(edge.target) || edge.source === edge.target) continue;
    const key = `${String(edge.source)}->${String(edge.target)}`;
    if (seen.has(key)) continue;
    seen.add(key);
    // An edge already in its stored form is kept as is (its saved text is reused).
    edges.push((edge.sourceHandle === 'right' && edge.targetHandle === 'left' ? edge : { ...edge, sourceHandle: 'right', targetHandle: 'left' }) as CanvasEdgeRecord);
  }
  const snapshot: CanvasSnapshot = {
    nodes,
    edges,
    modelPreferences: upgradeProjectModelSelection(s.modelPreferences),
    historyItems: Array.isArray(s.historyItems) ? (s.historyItems.slice(0, maxHistoryItems) as HistoryItem[]) : [],
    viewport: normalizeViewport(s.viewport),
  };
  if (snapshot.modelPreferences === undefined) delete snapshot.modelPreferences;
  normalizedSnapshots.add(snapshot);
  return snapshot;
}

export function normalizeProjectData(data: unknown): Record<string, CanvasSnapshot> {
  const out: Record<string, CanvasSnapshot> = {};
  if (!data || typeof data !== 'object') return out;
  for (const [id, value] of Object.entries(data as Record<string, unknown>)) out[id] = normalizeProjectSnapshot(value);
  return out;
}

export function readStoredProjectData(): Record<string, CanvasSnapshot> {
  const raw = readScopedItem(projectDataKey);
  if (!raw) return {};
  try {
    return normalizeProjectData(JSON.parse(raw));
  } catch {
    return {};
  }
}

/** Deep equality of JSON values, independent of object key order. */
export function sameJsonValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const bb = b as unknown[];
    return a.length === bb.length && a.every((v, i) => sameJsonValue(v, bb[i]));
  }
  const ao = a as Record<string, unknown>;
  const bo = b as Record<string, unknown>;
  const ak = Object.keys(ao).filter((k) => ao[k] !== undefined);
  const bk = Object.keys(bo).filter((k) => bo[k] !== undefined);
  return ak.length === bk.length && ak.every((k) => Object.prototype.hasOwnProperty.call(bo, k) && sameJsonValue(ao[k], bo[k]));
}

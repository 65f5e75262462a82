// The view of a project changed after its last graph save: a small account-scoped record
// (`project_views`: project id → view), so a pan or zoom writes a few bytes instead of the
// whole project. A graph save carries the view itself and drops the project's entry; a
// load takes the entry, when there is one, over the view stored with the snapshot.
import type { CanvasViewport } from './snapshot';
import { normalizeViewport } from './snapshot';
import { readScopedItem, writeScopedItem } from '../shell/storageKeys';

const key = 'project_views';
type Views = Record<string, CanvasViewport>;

// The text last read or written and its parse: while storage holds that text, no parse.
let cache: { raw: string | null; views: Views } | null = null;

function read(): Views {
  const raw = readScopedItem(key);
  if (cache && cache.raw === raw) return cache.views;
  let views: Views = {};
  try {
    const value: unknown = raw ? JSON.parse(raw) : {};
    if (value && typeof value === 'object' && !Array.isArray(value)) views = value as Views;
  } catch {
    /* unreadable: no views */
  }
  cache = { raw, views };
  return views;
}

function write(views: Views): boolean {
  const raw = JSON.stringify(views);
  const ok = writeScopedItem(key, raw);
  cache = ok ? { raw, views } : null;
  return ok;
}

/** The view kept for the project since its last graph save, normalised like a stored one. */
export function storedProjectView(projectId: string): CanvasViewport | null {
  const v = read()[projectId];
  return v ? normalizeViewport(v) : null;
}

/** Keeps the project's view; false when storage refused it. */
export function writeProjectView(projectId: string, viewport: CanvasViewport): boolean {
  const views = read();
  const v = normalizeViewport(viewport);
  const old = views[projectId];
  if (old && old.zoom === v.zoom && old.centerX === v.centerX && old.centerY === v.centerY) return true;
  return write({ ...views, [projectId]: v });
}

/** A graph save holds the view now: the project's entry goes. */
export function dropProjectView(projectId: string): void {
  const views = read();
  if (!(projectId in views)) return;
  const { [projectId]: _gone, ...rest } = views;
  write(rest);
}

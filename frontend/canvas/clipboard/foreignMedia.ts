// Nodes copied in one project and pasted into another: their project-relative
// media ("assets/…") live in the source project's folder, so each one is imported
// into the target project, or else replaced by an address that still reads it.
import type { RuntimePreviewMedia } from '../../core/nodeApi';
import type { CanvasNodeRecord } from '../graph/records';
import { projectAssetPath } from '../../store/projectFiles';
import { mimeTypeOf } from '../../store/media/mediaKinds';

export interface ForeignMediaDeps {
  readBytes: (ref: string, projectId: string) => Promise<Uint8Array>;
  /** Imports a file into a project; answers its new reference and a preview address. */
  importFile: (projectId: string, file: File) => Promise<RuntimePreviewMedia>;
  displayUrl: (projectId: string, ref: string) => string | null;
  registerPreview?: (projectId: string, media: RuntimePreviewMedia) => void;
  warn?: (message: string, details: Record<string, unknown>) => void;
}

/** Every "assets/…" string anywhere in the records, once each. */
function projectAssetRefs(nodes: readonly CanvasNodeRecord[]): string[] {
  const found = new Set<string>();
  const walk = (v: unknown) => {
    if (typeof v === 'string') {
      if (v.startsWith('assets/')) found.add(v);
    } else if (Array.isArray(v)) v.forEach(walk);
    else if (v && typeof v === 'object') Object.values(v).forEach(walk);
  };
  nodes.forEach(walk);
  return [...found];
}

/** Deep copies of the records with each mapped string replaced. */
function replaceRefs<T>(value: T, map: ReadonlyMap<string, string>): T {
  if (typeof value === 'string') return (map.get(value) ?? value) as T;
  if (Array.isArray(value)) return value.map((v) => replaceRefs(v, map)) as T;
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = replaceRefs(v, map);
    return out as T;
  }
  return value;
}

async function adoptOne(ref: string, from: string, to: string, deps: ForeignMediaDeps): Promise<string | null> {
  // A path that could leave the project folder is neither read nor resolved.
  if (!projectAssetPath(ref)) return null;
  try {
    const bytes = await deps.readBytes(ref, from);
    const name = ref.split('/').pop() || 'media';
    const file = new File([bytes as BlobPart], name, { type: mimeTypeOf(name) });
    const imported = await deps.importFile(to, file);
    deps.registerPreview?.(to, imported);
    return imported.relativePath;
  } catch (error) {
    const shown = deps.displayUrl(from, ref);
    deps.warn?.('Pasted media kept at its source project', { ref, from, to, error: String(error) });
    return shown && shown !== ref ? shown : null;
  }
}

/** The nodes as they must be pasted into project `to` when they were copied in `from`. */
export async function adoptForeignMedia(
  nodes: readonly CanvasNodeRecord[],
  from: string,
  to: string,
  deps: ForeignMediaDeps,
): Promise<CanvasNodeRecord[]> {
  if (from === to) return [...nodes];
  const refs = projectAssetRefs(nodes);
  if (!refs.length) return [...nodes];
  const map = new Map<string, string>();
  for (const ref of refs) {
    const next = await adoptOne(ref, from, to, deps);
    if (next) map.set(ref, next);
  }
  return nodes.map((n) => replaceRefs(n, map));
}

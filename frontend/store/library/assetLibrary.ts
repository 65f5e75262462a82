// The asset library and canvas templates: account-scoped lists in local storage,
// and the listing rules the browsers show them by.
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import { logError } from '../../shell/appLog';
import { accountScopeChangedEvent, readScopedItem, scopedKeyNames, scopedStorageKey, writeScopedItem } from '../../shell/storageKeys';
import { randomBase36 } from '../media/browserMediaStore';
import { resolveMediaUrl } from '../media/mediaRefs';
import { importMediaAsset, toMediaImportError, type ImportedMedia, type MediaImportErrorCode } from '../media/mediaImport';

export type LibraryAssetType = 'text' | 'image' | 'video' | 'audio';

export interface LibraryAsset {
  id: string;
  name: string;
  type: LibraryAssetType | string;
  data: string;
  prompt?: string;
  description?: string;
  tags?: string[];
  createdAt: number;
  projectId: string;
}

/** A node as a template keeps it: the node record's fields that `templateNodeFields` names. */
export type TemplateNode = Pick<CanvasNodeRecord & { resolution?: string }, (typeof templateNodeFields)[number]>;

export interface TemplateEdge {
  id: string;
  source: string;
  target: string;
  sourceHandle?: string;
  targetHandle?: string;
}

export interface CanvasTemplate {
  id: string;
  name: string;
  preview?: string;
  nodes: TemplateNode[];
  edges: TemplateEdge[];
  createdAt: number;
  lastUsedAt?: number;
  category?: string;
}

export interface AssetUploadFailure {
  name: string;
  code: MediaImportErrorCode;
  message: string;
}

export interface AssetUploadResult {
  successCount: number;
  failures: AssetUploadFailure[];
  uploaded: { asset: LibraryAsset; imported: ImportedMedia }[];
}

export const newAssetId = (now = Date.now()) => `asset_${now}_${randomBase36(4)}`;
export const newTemplateId = (now = Date.now()) => `template_${now}_${randomBase36(4)}`;

const templateNodeFields = [
  'id', 'type', 'x', 'y', 'width', 'height', 'content', 'name', 'promptText',
  'groupId', 'groupName', 'groupColor', 'aspectRatio', 'resolution', 'previewStatus',
] as const;
const templateEdgeFields = ['id', 'source', 'target', 'sourceHandle', 'targetHandle'] as const;

function pick<T extends object>(source: T, fields: readonly string[]): Partial<T> {
  const out: Record<string, unknown> = {};
  for (const f of fields) if (f in source && (source as Record<string, unknown>)[f] !== undefined) out[f] = (source as Record<string, unknown>)[f];
  return out as Partial<T>;
}

export function templatePreviewOf(nodes: TemplateNode[]): string | undefined {
  const node = nodes.find((n) => (n.type === 'image' || n.type === 'video') && typeof n.content === 'string' && n.content);
  return node?.content;
}

/** The template of the chosen nodes (canvas order) and the edges between them. */
export function captureTemplate(
  nodes: readonly object[],
  edges: readonly object[],
  nodeIds: readonly string[],
  name: string,
  untitled: string,
): Omit<CanvasTemplate, 'id' | 'createdAt'> {
  const chosen = new Set(nodeIds);
  const tNodes = nodes.filter((n) => chosen.has((n as TemplateNode).id)).map((n) => pick(n, templateNodeFields) as TemplateNode);
  const tEdges = edges
    .filter((e) => chosen.has((e as TemplateEdge).source) && chosen.has((e as TemplateEdge).target))
    .map((e) => pick(e, templateEdgeFields) as TemplateEdge);
  const preview = templatePreviewOf(tNodes);
  return { name: name.trim() || untitled, ...(preview ? { preview } : {}), nodes: tNodes, edges: tEdges };
}

// ---- listing rules ----------------------------------------------------------

export const allCategory = '全部';

// ---- stored lists -------------------------------------------------------------

function parseList<T>(raw: string | null): T[] {
  try {
    const parsed: unknown = JSON.parse(raw ?? '');
    return Array.isArray(parsed) ? (parsed as T[]) : [];
  } catch {
    return [];
  }
}

const readList = <T>(name: string): T[] => parseList<T>(readScopedItem(name));

/** Told when the storage refuses a change of the asset library or the templates. */
export const assetSaveRefusedText = '素材库修改未能保存：浏览器存储空间已满，请删除不用的素材后重试。';
export const templateSaveRefusedText = '模板修改未能保存：浏览器存储空间已满，请删除不用的模板后重试。';

export interface ScopedListOptions {
  /** Told when the storage refuses to write a change (full or unavailable); the list stays in memory. */
  onSaveRefused?: () => void;
}

/** A list read from the scope in force, written back whole after every change. */
function useScopedList<T>(name: string, options: ScopedListOptions = {}): [T[], Dispatch<SetStateAction<T[]>>] {
  const refusedRef = useRef(options.onSaveRefused);
  refusedRef.current = options.onSaveRefused;
  const wroteRef = useRef(false);
  const [list, setList] = useState<T[]>(() => readList<T>(name));
  // Set while the list was just re-read from a new scope: that list is not written
  // back until it changes, so no scope gets another scope's list.
  const reloaded = useRef(false);
  const listRef = useRef(list);
  listRef.current = list;
  useEffect(() => {
    const reload = () => {
      reloaded.current = true;
      setList(readList<T>(name));
    };
    // Another tab of the same account changed the list: take its list, so this
    // tab's next change does not write back a list without the other's items.
    const follow = (event: StorageEvent) => {
      if (event.storageArea !== localStorage || event.newValue === null || event.key !== scopedStorageKey(name)) return;
      const next = parseList<T>(event.newValue);
      if (JSON.stringify(next) === JSON.stringify(listRef.current)) return;
      reloaded.current = true;
      setList(next);
    };
    window.addEventListener(accountScopeChangedEvent, reload);
    window.addEventListener('storage', follow);
    return () => {
      window.removeEventListener(accountScopeChangedEvent, reload);
      window.removeEventListener('storage', follow);
    };
  }, [name]);
  useEffect(() => {
    if (reloaded.current) {
      reloaded.current = false;
      return;
    }
    // A refused write keeps the list in memory; a change (not the write at mount) says so.
    const first = !wroteRef.current;
    wroteRef.current = true;
    if (!writeScopedItem(name, JSON.stringify(list)) && !first) refusedRef.current?.();
  }, [name, list]);
  return [list, setList];
}

export function useAssetLibrary(options: ScopedListOptions = {}) {
  const [assets, setAssets] = useScopedList<LibraryAsset>(scopedKeyNames.assets, options);

  const uploadFiles = useCallback(
    async (files: readonly File[], projectId: string): Promise<AssetUploadResult> => {
      const failures: AssetUploadFailure[] = [];
      const uploaded: AssetUploadResult['uploaded'] = [];
      for (const file of files) {
        try {
          const imported = await importMediaAsset(projectId, { kind: 'file', file });
          const asset: LibraryAsset = {
            id: newAssetId(),
            name: file.name,
            type: imported.type,
            data: imported.relativePath,
            createdAt: Date.now(),
            projectId,
          };
          setAssets((list) => [...list, asset]);
          uploaded.push({ asset, imported });
        } catch (e) {
          const error = toMediaImportError(e, 'asset-write-failed', `Asset upload failed: ${file.name}`);
          console.error('Asset upload failed:', error);
          logError('asset-library', `Asset upload failed: ${file.name}`, error);
          failures.push({ name: file.name, code: error.code, message: error.message });
        }
      }
      return { successCount: files.length - failures.length, failures, uploaded };
    },
    [setAssets],
  );

  const deleteAsset = useCallback((id: string) => setAssets((list) => list.filter((a) => a.id !== id)), [setAssets]);

  const resolveAssetUrl = useCallback((projectId: string, data: string) => resolveMediaUrl(projectId, data), []);

  return { assets, setAssets, uploadFiles, deleteAsset, resolveAssetUrl };
}

export function useTemplates(options: ScopedListOptions = {}) {
  const [templates, setTemplates] = useScopedList<CanvasTemplate>(scopedKeyNames.templates, options);

  const saveTemplate = useCallback(
    (template: Omit<CanvasTemplate, 'id' | 'createdAt'>): CanvasTemplate => {
      const now = Date.now();
      const stored: CanvasTemplate = { ...template, id: newTemplateId(now), createdAt: now };
      setTemplates((list) => [stored, ...list]);
      return stored;
    },
    [setTemplates],
  );
  const deleteTemplate = useCallback((id: string) => setTemplates((list) => list.filter((t) => t.id !== id)), [setTemplates]);
  const renameTemplate = useCallback(
    (id: string, name: string) => {
      if (!name) return;
      setTemplates((list) => list.map((t) => (t.id === id ? { ...t, name } : t)));
    },
    [setTemplates],
  );
  const markTemplateUsed = useCallback(
    (id: string) => setTemplates((list) => list.map((t) => (t.id === id ? { ...t, lastUsedAt: Date.now() } : t))),
    [setTemplates],
  );

  return { templates, setTemplates, saveTemplate, deleteTemplate, renameTemplate, markTemplateUsed };
}

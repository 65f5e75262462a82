// The frontend side of portable project folders (`.mivoproject`).
import { isDesktop } from '../shell/ipc';
import { isBrowserMediaRef } from './media/browserMediaStore';
import { sanitizeProjectName } from './mivoFormat';
import { isRemoteMediaUrl, mapStringsDeep, mediaDisplayName, readLinkedMedia } from './mivoFile';
import { exportPortableProjectFolder as exportCommand, importPortableProjectFolder as importCommand, inspectPortableProjectFolder, type PortableProjectSummary } from './nativeCommands';
import { openDialog, saveDialog } from './platformFs';
import { writeProjectAsset } from './projectFiles';
import { normalizeProjectSnapshot, type CanvasSnapshot } from './snapshot';
import { getStorageLocation } from './storageLocation';

export const portableDesktopOnly = '大型便携工程文件夹仅在桌面客户端中可用';
export const portableExtension = '.mivoproject';

export interface PortableProjectChoice {
  sourcePath: string;
  projectName: string;
  snapshot: CanvasSnapshot;
  assetCount: number;
  totalAssetBytes: number;
}

const mediaDataUrl = /^data:(image|video|audio)\//i;

function isUnsavedMedia(value: string): boolean {
  return (
    isBrowserMediaRef(value) ||
    value.startsWith('blob:') ||
    value.startsWith('file:') ||
    value.startsWith('mivo-asset://') ||
    mediaDataUrl.test(value) ||
    isRemoteMediaUrl(value)
  );
}

export function collectUnsavedMediaRefs(value: unknown, out: string[] = []): string[] {
  if (typeof value === 'string') {
    if (isUnsavedMedia(value) && !out.includes(value)) out.push(value);
  } else if (Array.isArray(value)) {
    for (const item of value) collectUnsavedMediaRefs(item, out);
  } else if (value && typeof value === 'object') {
    for (const item of Object.values(value)) collectUnsavedMediaRefs(item, out);
  }
  return out;
}

async function assetIdFor(value: string): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(value)));
  return `carried-${[...digest.slice(0, 12)].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
}

/**
 * Media the folder cannot hold as they are (generated results, data and object URLs)
 * are written into the project's assets first. History entries and task results that
 * cannot be read are left out of the folder; only node media that cannot be read remain
 * unsaved.
 */
export async function carryLinkedMedia(projectId: string, snapshot: CanvasSnapshot): Promise<CanvasSnapshot> {
  const carried = new Map<string, Promise<string>>();
  const carry = (value: string): Promise<string> => {
    if (!isUnsavedMedia(value) || value.startsWith('file:') || value.startsWith('mivo-asset://')) return Promise.resolve(value);
    let outcome = carried.get(value);
    if (!outcome) {
      outcome = (async () => {
        const blob = await readLinkedMedia(value);
        if (!blob || !blob.size) return value;
        const bytes = new Uint8Array(await blob.arrayBuffer());
        return String(await writeProjectAsset(projectId, await assetIdFor(value), bytes, blob.type || 'application/octet-stream'));
      })().catch(() => value);
      carried.set(value, outcome);
    }
    return outcome;
  };
  const next = (await mapStringsDeep(snapshot, carry)) as CanvasSnapshot;
  const nodes = next.nodes.map((node) => {
    const task = (node as { mediaTask?: { resultUrl?: unknown } }).mediaTask;
    if (!task || typeof task.resultUrl !== 'string' || !isUnsavedMedia(task.resultUrl)) return node;
    const { resultUrl: _left, ...rest } = task;
    return { ...node, mediaTask: rest } as typeof node;
  });
  const historyItems = next.historyItems.filter((item) => collectUnsavedMediaRefs(item).length === 0);
  return { ...next, nodes, historyItems };
}

export function withPortableExtension(path: string): string {
  return path.toLowerCase().endsWith(portableExtension) ? path : `${path}${portableExtension}`;
}

export function projectFolderPath(absoluteBasePath: string, projectId: string): string {
  return `${absoluteBasePath.replace(/[/\\]+$/, '')}/${projectId}`;
}

export function parsePortableSnapshot(summary: PortableProjectSummary): CanvasSnapshot {
  let parsed: unknown;
  try {
    parsed = JSON.parse(summary.snapshotJson);
  } catch {
    throw new Error('便携工程的 project.json 已损坏');
  }
  return normalizeProjectSnapshot(parsed);
}

// The folder that holds the last export: the next export's dialog starts there, beside it.
let lastExportFolder: string | null = null;

export function parentFolderOf(path: string): string | null {
  const trimmed = path.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut > 0 ? trimmed.slice(0, cut) : cut === 0 ? trimmed.slice(0, 1) : null;
}

export function portableDefaultPath(folder: string | null, name: string): string {
  const file = `${name}${portableExtension}`;
  if (!folder) return file;
  return /[/\\]$/.test(folder) ? `${folder}${file}` : `${folder}/${file}`;
}

export async function exportPortableProjectFolder(projectId: string, projectName: string, snapshot: unknown): Promise<boolean> {
  if (!isDesktop()) throw new Error(portableDesktopOnly);
  const normalized = await carryLinkedMedia(projectId, normalizeProjectSnapshot(snapshot));
  const unsaved = collectUnsavedMediaRefs(normalized);
  if (unsaved.length > 0) throw new Error(`素材“${mediaDisplayName(unsaved[0])}”尚未保存到当前工程，请先导入本地后再制作便携工程。`);
  const target = await saveDialog({
    title: '保存大型便携工程文件夹',
    defaultPath: portableDefaultPath(lastExportFolder, sanitizeProjectName(projectName)),
    filters: [{ name: 'MivoAI 便携工程文件夹', extensions: ['mivoproject'] }],
  });
  if (!target) return false;
  const location = await getStorageLocation();
  await exportCommand({
    sourceProjectDir: projectFolderPath(location.absoluteBasePath, projectId),
    targetPath: withPortableExtension(target),
    projectName: sanitizeProjectName(projectName),
    createdAt: new Date().toISOString(),
    snapshotJson: JSON.stringify(normalized),
  });
  lastExportFolder = parentFolderOf(withPortableExtension(target));
  return true;
}

export async function choosePortableProjectFolder(): Promise<PortableProjectChoice | null> {
  if (!isDesktop()) throw new Error(portableDesktopOnly);
  const picked = await openDialog({ title: '打开 MivoAI 便携工程文件夹', directory: true, multiple: false });
  const sourcePath = typeof picked === 'string' ? picked : Array.isArray(picked) && picked.length === 1 ? picked[0] : null;
  if (!sourcePath) return null;
  const summary = await inspectPortableProjectFolder(sourcePath);
  return { sourcePath, projectName: summary.projectName, snapshot: parsePortableSnapshot(summary), assetCount: summary.assetCount, totalAssetBytes: summary.totalAssetBytes };
}

export async function importPortableProjectFolder(choice: PortableProjectChoice, projectId: string): Promise<CanvasSnapshot> {
  if (!isDesktop()) throw new Error(portableDesktopOnly);
  const location = await getStorageLocation();
  const summary = await importCommand(choice.sourcePath, projectFolderPath(location.absoluteBasePath, projectId));
  return parsePortableSnapshot(summary);
}

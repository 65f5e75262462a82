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

const carriable = (value: string) => isUnsavedMedia(value) && !value.startsWith('file:') && !value.startsWith('mivo-asset://');

/**
 * Reads, once each, the media the folder cannot hold as they are (generated results,
 * data and object URLs); what cannot be read is left out. Nothing is written yet.
 */
async function readCarriableMedia(snapshot: CanvasSnapshot): Promise<Map<string, Blob>> {
  const read = new Map<string, Blob>();
  await Promise.all(
    collectUnsavedMediaRefs(snapshot)
      .filter(carriable)
      .map(async (value) => {
        const blob = await readLinkedMedia(value).catch(() => null);
        if (blob && blob.size) read.set(value, blob);
      }),
  );
  return read;
}

/** History entries and task results holding media that will not be carried are left out. */
function withoutUncarried(snapshot: CanvasSnapshot, carried: ReadonlyMap<string, unknown>): CanvasSnapshot {
  const uncarried = (value: string) => isUnsavedMedia(value) && !carried.has(value);
  const nodes = snapshot.nodes.map((node) => {
    const task = (node as { mediaTask?: { resultUrl?: unknown } }).mediaTask;
    if (!task || typeof task.resultUrl !== 'string' || !uncarried(task.resultUrl)) return node;
    const { resultUrl: _left, ...rest } = task;
    return { ...node, mediaTask: rest } as typeof node;
  });
  const historyItems = snapshot.historyItems.filter((item) => !collectUnsavedMediaRefs(item).some(uncarried));
  return { ...snapshot, nodes, historyItems };
}

/** Writes the read media into the project's assets, one fixed name per address. */
async function writeCarriedMedia(projectId: string, snapshot: CanvasSnapshot, read: ReadonlyMap<string, Blob>): Promise<CanvasSnapshot> {
  const written = new Map<string, Promise<string>>();
  const carry = (value: string): Promise<string> => {
    const blob = read.get(value);
    if (!blob) return Promise.resolve(value);
    let outcome = written.get(value);
    if (!outcome) {
      outcome = (async () => {
        const bytes = new Uint8Array(await blob.arrayBuffer());
        return String(await writeProjectAsset(projectId, await assetIdFor(value), bytes, blob.type || 'application/octet-stream'));
      })().catch(() => value);
      written.set(value, outcome);
    }
    return outcome;
  };
  return withoutUncarried((await mapStringsDeep(snapshot, carry)) as CanvasSnapshot, new Map());
}

function refuseUnsaved(snapshot: CanvasSnapshot, carried: ReadonlyMap<string, unknown> = new Map()): void {
  const unsaved = collectUnsavedMediaRefs(snapshot).filter((value) => !carried.has(value));
  if (unsaved.length > 0) throw new Error(`素材“${mediaDisplayName(unsaved[0])}”尚未保存到当前工程，请先导入本地后再制作便携工程。`);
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
  // Media are read before the dialog (an unreadable node medium refuses the export with no
  // dialog) and written into the project only once a destination was chosen.
  const normalized = normalizeProjectSnapshot(snapshot);
  const read = await readCarriableMedia(normalized);
  const planned = withoutUncarried(normalized, read);
  refuseUnsaved(planned, read);
  const target = await saveDialog({
    title: '保存大型便携工程文件夹',
    defaultPath: portableDefaultPath(lastExportFolder, sanitizeProjectName(projectName)),
    filters: [{ name: 'MivoAI 便携工程文件夹', extensions: ['mivoproject'] }],
  });
  if (!target) return false;
  const carried = await writeCarriedMedia(projectId, planned, read);
  refuseUnsaved(carried);
  const location = await getStorageLocation();
  await exportCommand({
    sourceProjectDir: projectFolderPath(location.absoluteBasePath, projectId),
    targetPath: withPortableExtension(target),
    projectName: sanitizeProjectName(projectName),
    createdAt: new Date().toISOString(),
    snapshotJson: JSON.stringify(carried),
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

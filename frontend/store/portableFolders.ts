// The frontend side of portable project folders (`.mivoproject`).
import { isDesktop } from '../shell/ipc';
import { isBrowserMediaRef } from './media/browserMediaStore';
import { sanitizeProjectName } from './mivoFormat';
import { isRemoteMediaUrl, mediaDisplayName } from './mivoFile';
import { exportPortableProjectFolder as exportCommand, importPortableProjectFolder as importCommand, inspectPortableProjectFolder, type PortableProjectSummary } from './nativeCommands';
import { openDialog, saveDialog } from './platformFs';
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
  const normalized = normalizeProjectSnapshot(snapshot);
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

// Absolute local paths the user brought in by dropping files on the desktop
// window. Only these are read back by path: a reference found in project content
// that the user never dropped here (a project file from elsewhere) cannot make the
// app read an arbitrary file.
import { readScopedItem, writeScopedItem } from '../../shell/storageKeys';

export const localMediaGrantsKey = 'granted_local_media_paths';
const maxGrants = 500;

function readGrants(): string[] {
  try {
    const parsed: unknown = JSON.parse(readScopedItem(localMediaGrantsKey) ?? '[]');
    return Array.isArray(parsed) ? parsed.filter((p): p is string => typeof p === 'string') : [];
  } catch {
    return [];
  }
}

export function grantLocalMediaPath(path: string): void {
  if (!path) return;
  const grants = readGrants().filter((p) => p !== path);
  grants.push(path);
  writeScopedItem(localMediaGrantsKey, JSON.stringify(grants.slice(-maxGrants)));
}

export function isLocalMediaPathGranted(path: string): boolean {
  return readGrants().includes(path);
}

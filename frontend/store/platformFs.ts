// Thin client of the platform file, path and dialog services (docs/platform-commands.md).
import { convertFileSrc, invoke, toBytes } from '../shell/ipc';

export type BaseDir = 'AppLocalData' | 'Download' | 'Home';

export interface FsTarget {
  path: string;
  baseDir?: BaseDir;
}

const opts = (t: FsTarget, extra: Record<string, unknown> = {}) => ({
  path: t.path,
  options: { ...(t.baseDir ? { baseDir: t.baseDir } : {}), ...extra },
});

export const fsExists = (t: FsTarget) => invoke<boolean>('plugin:fs|exists', opts(t));
export const fsMkdir = (t: FsTarget) => invoke<null>('plugin:fs|mkdir', opts(t, { recursive: true })).then(() => undefined);
export const fsReadText = (t: FsTarget) => invoke<string>('plugin:fs|read_text_file', opts(t));
export const fsReadBytes = (t: FsTarget) => invoke<unknown>('plugin:fs|read_file', opts(t)).then(toBytes);
export const fsRemove = (t: FsTarget) => invoke<null>('plugin:fs|remove', opts(t, { recursive: true })).then(() => undefined);

/** Writes the file whole (replaced atomically), or adds to its end with `append`. */
export function fsWriteBytes(t: FsTarget, bytes: Uint8Array, { append = false } = {}): Promise<void> {
  const options = JSON.stringify({ ...(t.baseDir ? { baseDir: t.baseDir } : {}), ...(append ? { append: true } : {}) });
  return invoke<null>('plugin:fs|write_file', bytes, { headers: { path: t.path, options } }).then(() => undefined);
}

export const fsWriteText = (t: FsTarget, text: string) => fsWriteBytes(t, new TextEncoder().encode(text));

export async function ensureDir(t: FsTarget): Promise<void> {
  if (!(await fsExists(t))) await fsMkdir(t);
}

export const resolveDirectory = (directory: BaseDir) => invoke<string>('plugin:path|resolve_directory', { directory });

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

/** Folder or file dialog; the chosen path(s), or null when cancelled. */
export const openDialog = (options: OpenDialogOptions) => invoke<string | string[] | null>('plugin:dialog|open', { options });
export const saveDialog = (options: SaveDialogOptions) => invoke<string | null>('plugin:dialog|save', { options });

export const localFileUrl = (absolutePath: string) => convertFileSrc(absolutePath);

export const trimTrailingSlashes = (path: string) => path.replace(/\/+$/, '');

// When each project's recovery copy and disk file were last written, as stamps of one
// clock kept in web storage. After a crash the copy can hold work the disk file lacks:
// start-up takes the copy when its stamp is newer than the disk file's. A copy too large
// for web storage lies in a file of the app's data folder (`file` set), whose journal
// lines carry their own stamps. Which file is the app's own the shell alone records.
import { currentStoragePrefix, readScopedItem, writeScopedItem } from '../shell/storageKeys';

const key = 'project_save_clock';
// Entries of earlier versions may hold `fileStamp`: it is kept as found and never read.
type Clock = Record<string, { copy?: number; disk?: number; file?: boolean }>;

function read(prefix = currentStoragePrefix()): Clock {
  try {
    const value: unknown = JSON.parse(readScopedItem(key, prefix) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Clock) : {};
  } catch {
    return {};
  }
}

let last = 0;
/** A new stamp, later than every stamp handed out before. */
export function nextStamp(): number {
  last = Math.max(Date.now(), last + 1);
  return last;
}

/** Records a recovery copy of the project (of `stamp`, a new one when not given) unless a
 *  newer copy is recorded already; answers its stamp. */
export function markRecoveryWritten(projectId: string, prefix = currentStoragePrefix(), stamp = nextStamp(), inFile = false): number {
  const clock = read(prefix);
  const entry = clock[projectId] ?? {};
  if ((entry.copy ?? 0) > stamp) return stamp;
  clock[projectId] = { ...entry, copy: stamp, file: inFile || undefined };
  writeScopedItem(key, JSON.stringify(clock), prefix);
  return stamp;
}

/** True when the project's latest recovery copy lies in the recovery file. */
export function recoveryCopyInFile(projectId: string): boolean {
  return !!read()[projectId]?.file;
}

/** Records that the disk file now holds the copy of `copyStamp` (or newer work). */
export function markDiskWritten(projectId: string, copyStamp: number): void {
  const clock = read();
  const entry = clock[projectId] ?? {};
  if ((entry.disk ?? 0) >= copyStamp) return;
  clock[projectId] = { ...entry, disk: copyStamp };
  writeScopedItem(key, JSON.stringify(clock));
}

/** The stamp of the copy the project file holds (0 when none was recorded). */
export function diskStampOf(projectId: string): number {
  return read()[projectId]?.disk ?? 0;
}

/** The stamp of the project's latest recorded recovery copy (0 when none was). */
export function copyStampOf(projectId: string): number {
  return read()[projectId]?.copy ?? 0;
}

/** True when the recovery copy was written after the last completed disk write. */
export function recoveryCopyIsNewer(projectId: string): boolean {
  const entry = read()[projectId];
  return !!entry?.copy && entry.copy > (entry.disk ?? 0);
}

/** What start-up shows: the recovery copy, the project file, or the copy kept in web storage. */
export type StartupChoice = 'copy' | 'file' | 'stored';

export interface StartupFacts {
  /** A recovery copy of the project was found. */
  hasCopy: boolean;
  /** It holds edits the file never got (the save clock, or the recovery journal's own stamps). */
  copyNewer: boolean;
  /** The copy differs from the file (always true when there is no file). */
  copyDiffers: boolean;
  /** A project file was read. */
  hasFile: boolean;
  /** The shell's word on the file's content: the app's own last write or read (true), other
   *  content (false), or unknown (null: no record, or the shell cannot say). */
  fileOwn: boolean | null;
}

/**
 * The start-up choice: a file holding content the app never wrote nor read is shown (the copy
 * is not applied over it); otherwise the copy wins when it holds edits the file never got.
 * Touching the file or writing the same bytes again leaves it the app's own.
 */
export function chooseStartupCopy(f: StartupFacts): StartupChoice {
  const fallback: StartupChoice = f.hasFile ? 'file' : 'stored';
  if (!f.hasCopy || !f.copyNewer || !f.copyDiffers) return fallback;
  if (f.hasFile && f.fileOwn === false) return 'file';
  return 'copy';
}

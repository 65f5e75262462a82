// When each project's recovery copy and disk file were last written, as stamps of one
// sequence kept in web storage. After a crash the copy can hold work the disk file lacks:
// start-up takes the copy when its stamp is newer than the disk file's. A copy too large
// for web storage lies in a file of the app's data folder (`file` set), whose journal
// lines carry their own stamps. Which file is the app's own the shell alone records.
// Stamps only grow: a new one passes every stamp recorded or read before, so a clock set
// back (another system on the machine, a time correction) orders nothing wrongly.
import { currentStoragePrefix, readScopedItem, writeScopedItem } from '../shell/storageKeys';

const key = 'project_save_clock';
// Entries of earlier versions may hold `fileStamp`: it is kept as found and never read.
// `diskSha256`: the content of the file write of `disk` (absent in entries of earlier versions).
type Clock = Record<string, { copy?: number; disk?: number; diskSha256?: string; file?: boolean }>;

function read(prefix = currentStoragePrefix()): Clock {
  try {
    const value: unknown = JSON.parse(readScopedItem(key, prefix) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Clock) : {};
  } catch {
    return {};
  }
}

let last = 0;
const seededScopes = new Set<string>();

/** A stamp read back from a recovery file: later stamps pass it. */
export function noteStampSeen(stamp: number): void {
  if (Number.isFinite(stamp) && stamp > last) last = stamp;
}

/** A new stamp, later than every stamp handed out, recorded in the save clock or read before,
 *  whatever the wall clock says. */
export function nextStamp(): number {
  const prefix = currentStoragePrefix();
  if (!seededScopes.has(prefix)) {
    seededScopes.add(prefix);
    for (const entry of Object.values(read(prefix))) noteStampSeen(Math.max(Number(entry?.copy) || 0, Number(entry?.disk) || 0));
  }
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

/** The project's entry goes: its id now names another project (one a chosen save folder holds). */
export function forgetSaveClock(projectId: string): void {
  const clock = read();
  if (!(projectId in clock)) return;
  delete clock[projectId];
  writeScopedItem(key, JSON.stringify(clock));
}

/** True when the project's latest recovery copy lies in the recovery file. */
export function recoveryCopyInFile(projectId: string): boolean {
  return !!read()[projectId]?.file;
}

/** Records that the disk file now holds the copy of `copyStamp` (or newer work), as the content of `sha256` when known. */
export function markDiskWritten(projectId: string, copyStamp: number, sha256?: string | null): void {
  const clock = read();
  const entry = clock[projectId] ?? {};
  if ((entry.disk ?? 0) > copyStamp || ((entry.disk ?? 0) === copyStamp && (!sha256 || entry.diskSha256 === sha256))) return;
  const { diskSha256: _old, ...rest } = entry;
  clock[projectId] = { ...rest, disk: copyStamp, ...(sha256 ? { diskSha256: sha256 } : {}) };
  writeScopedItem(key, JSON.stringify(clock));
}

/**
 * The shell's record beside the project file says it holds the copy of `copyStamp` (its content of
 * `sha256` is the app's own last write): the save clock takes it when its own record is older,
 * as it is when the data disk could not keep it, and later stamps pass it.
 */
export function noteFileRecord(projectId: string, copyStamp: number, sha256: string): void {
  noteStampSeen(copyStamp);
  if (copyStamp > diskStampOf(projectId)) markDiskWritten(projectId, copyStamp, sha256);
}

/** The save clock's record of the project's last file write, or null when none was made. */
export function diskRecordOf(projectId: string, prefix = currentStoragePrefix()): { stamp: number; sha256?: string } | null {
  const entry = read(prefix)[projectId];
  if (!entry?.disk) return null;
  return typeof entry.diskSha256 === 'string' ? { stamp: entry.disk, sha256: entry.diskSha256 } : { stamp: entry.disk };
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

/** What start-up shows (the recovery copy, the project file, or the copy kept in web storage),
 *  whether the file is another program's version to keep beside it, and whether the page now
 *  holds the file's content (it becomes the app's own: no later write keeps it as an outside copy). */
export interface StartupChoice {
  show: 'copy' | 'file' | 'stored';
  keepOutside: boolean;
  holdFile: boolean;
}

export interface StartupFacts {
  /** A recovery copy of the project was found. */
  hasCopy: boolean;
  /** It holds edits the file never got (the save clock, or the recovery journal's own stamps). */
  copyNewer: boolean;
  /** The copy differs from the file (always true when there is no file). */
  copyDiffers: boolean;
  /** A project file was read. */
  hasFile: boolean;
  /** The file holds content another program wrote after the app's last write. */
  fileOutside: boolean;
}

/**
 * The start-up choice: the copy wins when it holds edits the file never got; when the file was
 * changed outside meanwhile as well, both are kept (the copy is shown and written, and that
 * write keeps the other version beside project.json). Otherwise the file is shown and held.
 */
export function chooseStartupCopy(f: StartupFacts): StartupChoice {
  if (f.hasCopy && f.copyNewer && f.copyDiffers) return { show: 'copy', keepOutside: f.hasFile && f.fileOutside, holdFile: false };
  return { show: f.hasFile ? 'file' : 'stored', keepOutside: false, holdFile: f.hasFile };
}

// The recovery copy of a project too large for web storage (desktop build): two files per
// account scope and project under the app's data folder, written in turn, each with the
// copy's stamp, so a kill during a write leaves the other one whole (one call per copy:
// a rename would wait behind a large project write on the bridge). Large records (a storyboard's
// pictures, embedded media) are written once each into files of their own and the copy names
// them, so a keystroke rewrites only the small part. Start-up reads the copy when the save
// clock says the latest copy lies there.
import { ensureDir, fsReadText, fsRemove, fsWriteText } from './platformFs';
import { describePersistenceError, recoveryRefusedText } from './projectFiles';
import { projectDataText, recordText, snapshotText } from './recordJson';
import { markRecoveryWritten } from './saveClock';
import { currentStoragePrefix, scopedKeyNames, writeScopedItem } from '../shell/storageKeys';

/** Window event with `detail.error`: the recovery copy was refused (the text), or is kept again (null). */
export const recoveryCopyEvent = 'mivo:recovery-copy';
let refusal: string | null = null;
export function reportRecoveryCopy(error: string | null): void {
  if (error === refusal) return;
  refusal = error;
  window.dispatchEvent(new CustomEvent(recoveryCopyEvent, { detail: { error } }));
}
export const recoveryCopyRefusal = () => refusal;

const base = 'AppLocalData' as const;
const folderOf = (prefix: string) => `recovery/${prefix.replace(/[^A-Za-z0-9_-]/g, '_')}`;
const fileOf = (prefix: string, projectId: string) => `${folderOf(prefix)}/${encodeURIComponent(projectId)}.json`;
const recordsFolder = 'recovery/records';
const recordFile = (key: string) => `${recordsFolder}/${key}.json`;
/** A list item that stands for the record in file `key`. */
const refMember = '$recoveryRecord';
const largeRecordChars = 32_768;

// Record files: the key of each record written (by identity), the keys this run wrote or
// adopted, and those each written copy names; a key no copy names any more is removed.
const recordKeys = new WeakMap<object, string>();
const ownKeys = new Set<string>();
const namedBy = new Map<string, Set<string>>();
let keyCounter = 0;

// A record file is written once under a new key, before any copy that names it.
const writeRecord = (key: string, text: string) => fsWriteText({ path: recordFile(key), baseDir: base }, text);
const slotOf = (file: string, slot: number) => `${file.replace(/\.json$/, '')}.${slot}.json`;
const nextSlot = new Map<string, number>();

const madeDirs = new Set<string>();
async function ensureOnce(path: string) {
  if (madeDirs.has(path)) return;
  await ensureDir({ path, baseDir: base });
  madeDirs.add(path);
}

async function put(prefix: string, projectId: string, snapshot: Record<string, unknown>, stamp: number): Promise<void> {
  await ensureOnce(folderOf(prefix));
  await ensureOnce(recordsFolder);
  const named = new Set<string>();
  const out: Record<string, unknown> = { ...snapshot };
  for (const member of ['nodes', 'edges']) {
    const list = snapshot[member];
    if (!Array.isArray(list)) continue;
    const items: unknown[] = [];
    for (const item of list) {
      if (item === null || typeof item !== 'object' || recordText(item).length < largeRecordChars) {
        items.push(item);
        continue;
      }
      let key = recordKeys.get(item);
      if (!key || !ownKeys.has(key)) {
        key = `${Date.now().toString(36)}-${(keyCounter += 1)}`;
        await writeRecord(key, recordText(item));
        recordKeys.set(item, key);
        ownKeys.add(key);
      }
      named.add(key);
      items.push({ [refMember]: key });
    }
    out[member] = items;
  }
  const file = fileOf(prefix, projectId);
  const slot = nextSlot.get(file) ?? 0;
  await fsWriteText({ path: slotOf(file, slot), baseDir: base }, `{"stamp":${stamp},"snapshot":${snapshotText(out) ?? '{}'}}`);
  nextSlot.set(file, 1 - slot);
  // The other slot stays whole with its records: it is the copy should this one be cut short.
  namedBy.set(slotOf(file, slot), named);
  const inUse = new Set([...namedBy.values()].flatMap((keys) => [...keys]));
  for (const key of [...ownKeys]) {
    if (inUse.has(key)) continue;
    ownKeys.delete(key);
    void fsRemove({ path: recordFile(key), baseDir: base }).catch(() => undefined);
  }
}

interface Pending {
  snapshot: Record<string, unknown>;
  stamp: number;
  waiters: { ok: () => void; fail: (error: unknown) => void }[];
}
// Per file: the write under way and the newest copy waiting behind it (older ones are dropped).
const writes = new Map<string, { running: boolean; next: Pending | null }>();

async function drain(key: string, prefix: string, projectId: string) {
  const slot = writes.get(key);
  if (!slot || slot.running) return;
  slot.running = true;
  while (slot.next) {
    const job = slot.next;
    slot.next = null;
    try {
      await put(prefix, projectId, job.snapshot, job.stamp);
      markRecoveryWritten(projectId, prefix, job.stamp, true);
      for (const w of job.waiters) w.ok();
    } catch (error) {
      for (const w of job.waiters) w.fail(error);
    }
  }
  slot.running = false;
  writes.delete(key);
}

/** Writes `snapshot` (the copy of `stamp`) as the project's recovery file; resolves once
 *  it, or a newer copy given meanwhile, is in place. */
export function writeRecoveryFile(projectId: string, snapshot: object, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  const key = `${prefix}\n${projectId}`;
  const slot = writes.get(key) ?? { running: false, next: null };
  writes.set(key, slot);
  return new Promise<void>((ok, fail) => {
    const waiters = [...(slot.next?.waiters ?? []), { ok, fail }];
    slot.next = { snapshot: snapshot as Record<string, unknown>, stamp, waiters };
    void drain(key, prefix, projectId);
  });
}

/** The project's recovery copy with its large records read back, or null when it or one
 *  of its records is absent or unreadable. */
export async function readRecoveryFile(projectId: string, prefix = currentStoragePrefix()): Promise<unknown> {
  const file = fileOf(prefix, projectId);
  // The newer of the two that reads whole (a kill may have cut the other short).
  const slots = await Promise.all(
    [0, 1].map(async (slot) => {
      try {
        const kept = JSON.parse(await fsReadText({ path: slotOf(file, slot), baseDir: base })) as { stamp?: unknown; snapshot?: unknown };
        return typeof kept.stamp === 'number' && kept.snapshot && typeof kept.snapshot === 'object' ? { slot, stamp: kept.stamp, copy: kept.snapshot as Record<string, unknown> } : null;
      } catch {
        return null;
      }
    }),
  );
  const found = slots.flatMap((x) => (x ? [x] : [])).sort((a, b) => b.stamp - a.stamp);
  for (const kept of found) {
    const copy = await withRecords(slotOf(file, kept.slot), kept.copy);
    if (copy) {
      nextSlot.set(file, 1 - kept.slot);
      return copy;
    }
  }
  return null;
}

/** `copy` with the records it names read back, or null when one is absent or unreadable. */
async function withRecords(file: string, copy: Record<string, unknown>): Promise<unknown> {
  try {
    const named = new Set<string>();
    for (const member of ['nodes', 'edges']) {
      const list = copy[member];
      if (!Array.isArray(list)) continue;
      copy[member] = await Promise.all(
        list.map(async (item) => {
          const key = item && typeof item === 'object' ? (item as Record<string, unknown>)[refMember] : undefined;
          if (typeof key !== 'string') return item;
          const record = JSON.parse(await fsReadText({ path: recordFile(key), baseDir: base })) as object;
          // Written already: the next copy names the same file while the record is unchanged.
          recordKeys.set(record, key);
          ownKeys.add(key);
          named.add(key);
          return record;
        }),
      );
    }
    namedBy.set(file, named);
    return copy;
  } catch {
    return null;
  }
}

// Projects found too large for web storage in this run: their copies go to the file at once.
const overflowing = new Set<string>();
export const overflowsWebStorage = (projectId: string, prefix = currentStoragePrefix()) => overflowing.has(`${prefix}\n${projectId}`);

/** `map` without the projects whose copies lie in recovery files (the same map when none). */
export function withoutOverflowing<T>(map: Record<string, T>, prefix = currentStoragePrefix()): Record<string, T> {
  if (!Object.keys(map).some((id) => overflowsWebStorage(id, prefix))) return map;
  return Object.fromEntries(Object.entries(map).filter(([id]) => !overflowsWebStorage(id, prefix)));
}

/** The project's recovery copy did not fit web storage: the stored map drops the project's
 *  older entry (room for the rest), and the copy goes to the recovery file. */
export function overflowRecoveryCopy(map: Record<string, unknown>, projectId: string, snapshot: object, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  overflowing.add(`${prefix}\n${projectId}`);
  writeScopedItem(scopedKeyNames.projectData, projectDataText(withoutOverflowing(map, prefix)), prefix);
  return writeRecoveryFile(projectId, snapshot, stamp, prefix).then(
    () => reportRecoveryCopy(null),
    (error: unknown) => {
      reportRecoveryCopy(recoveryRefusedText(describePersistenceError(error)));
      throw error;
    },
  );
}

// The recovery copy of a project too large for web storage (desktop build): one file per
// account scope and project under the app's data folder, replaced whole through a temporary
// sibling, so a kill during a write leaves the previous copy. Start-up reads it when the
// save clock says the latest copy lies there.
import { invoke } from '../shell/ipc';
import { ensureDir, fsReadText, fsWriteText } from './platformFs';
import { describePersistenceError, recoveryRefusedText } from './projectFiles';
import { projectDataText, snapshotText } from './recordJson';
import { markRecoveryWritten } from './saveClock';
import { currentStoragePrefix, scopedKeyNames, writeScopedItem } from './storageKeys';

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

interface Pending {
  text: string;
  stamp: number;
  waiters: { ok: () => void; fail: (error: unknown) => void }[];
}
// Per file: the write under way and the newest text waiting behind it (older ones are dropped).
const writes = new Map<string, { running: boolean; next: Pending | null }>();

async function put(prefix: string, projectId: string, text: string): Promise<void> {
  const path = fileOf(prefix, projectId);
  await ensureDir({ path: folderOf(prefix), baseDir: base });
  await fsWriteText({ path: `${path}.tmp`, baseDir: base }, text);
  await invoke('plugin:fs|rename', { oldPath: `${path}.tmp`, newPath: path, options: { oldPathBaseDir: base, newPathBaseDir: base } });
}

async function drain(key: string, prefix: string, projectId: string) {
  const slot = writes.get(key);
  if (!slot || slot.running) return;
  slot.running = true;
  while (slot.next) {
    const job = slot.next;
    slot.next = null;
    try {
      await put(prefix, projectId, job.text);
      markRecoveryWritten(projectId, prefix, job.stamp, true);
      for (const w of job.waiters) w.ok();
    } catch (error) {
      for (const w of job.waiters) w.fail(error);
    }
  }
  slot.running = false;
  writes.delete(key);
}

/** Writes the snapshot text `text` (the copy of `stamp`) as the project's recovery file;
 *  resolves once it, or a newer text given meanwhile, is in place. */
export function writeRecoveryFile(projectId: string, text: string, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  const key = `${prefix}\n${projectId}`;
  const slot = writes.get(key) ?? { running: false, next: null };
  writes.set(key, slot);
  return new Promise<void>((ok, fail) => {
    const waiters = [...(slot.next?.waiters ?? []), { ok, fail }];
    slot.next = { text, stamp, waiters };
    void drain(key, prefix, projectId);
  });
}

/** The project's recovery file parsed, or null when absent or unreadable. */
export async function readRecoveryFile(projectId: string, prefix = currentStoragePrefix()): Promise<unknown> {
  try {
    return JSON.parse(await fsReadText({ path: fileOf(prefix, projectId), baseDir: base }));
  } catch {
    return null;
  }
}

/** The project's recovery copy did not fit web storage: the stored map drops the project's
 *  older entry (room for the rest), and the copy goes to the recovery file. */
export function overflowRecoveryCopy(map: Record<string, unknown>, projectId: string, snapshot: unknown, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  const { [projectId]: _older, ...rest } = map;
  writeScopedItem(scopedKeyNames.projectData, projectDataText(rest), prefix);
  return writeRecoveryFile(projectId, snapshotText(snapshot) ?? '{}', stamp, prefix).then(
    () => reportRecoveryCopy(null),
    (error: unknown) => {
      reportRecoveryCopy(recoveryRefusedText(describePersistenceError(error)));
      throw error;
    },
  );
}

// The recovery copy of a project too large for web storage (desktop build): a whole copy in
// two files per account scope and project under the app's data folder, written in turn, each
// with the copy's stamp, so a kill during a write leaves the other one whole; beside it a
// journal that each edit appends its changed records to. The journal is folded into a new
// whole copy once edits pause or it grows past a size. Large records (a storyboard's pictures,
// embedded media) are written once each into files of their own and the whole copy names
// them. Once the project file holds the whole copy it is removed. Start-up reads the copy when
// the save clock says the latest copy lies there.
import { logWarn } from '../shell/appLog';
import { ensureDir, fsExists, fsReadText, fsRemove, fsWriteBytes, fsWriteText } from './platformFs';
import { foldEntries, journalLine, parseJournal, planStartup, type JournalSnapshot, type StartupFile } from './recoveryJournal';
import { describePersistenceError, recoveryRefusedText } from './projectFiles';
import { approxChars, projectDataText, recordText, snapshotText } from './recordJson';
import { diskRecordOf, markRecoveryWritten, nextStamp, noteStampSeen } from './saveClock';
import { currentStoragePrefix, readScopedItem, scopedKeyNames, writeScopedItem } from '../shell/storageKeys';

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

/** Writes the whole copy; answers its size in bytes (the large records apart). */
async function put(prefix: string, projectId: string, snapshot: Record<string, unknown>, stamp: number): Promise<number> {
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
  const text = `{"stamp":${stamp},"snapshot":${snapshotText(out) ?? '{}'}}`;
  await fsWriteText({ path: slotOf(file, slot), baseDir: base }, text);
  nextSlot.set(file, 1 - slot);
  wholeStamps.set(file, stamp);
  // The other slot stays whole with its records: it is the copy should this one be cut short.
  namedBy.set(slotOf(file, slot), named);
  dropUnnamedRecords();
  return utf8Bytes(text);
}

// Record files no kept whole copy names any more are removed.
function dropUnnamedRecords() {
  const inUse = new Set([...namedBy.values()].flatMap((keys) => [...keys]));
  for (const key of [...ownKeys]) {
    if (inUse.has(key)) continue;
    ownKeys.delete(key);
    void fsRemove({ path: recordFile(key), baseDir: base }).catch(() => undefined);
  }
}

// The stamp of the newest whole copy of each file, as written or read in this run.
const wholeStamps = new Map<string, number>();

/** The project file holds the copy of `stamp`: a whole copy it holds is removed (both slots and the records only they name). */
async function dropWholeHeld(prefix: string, projectId: string, stamp: number): Promise<void> {
  const file = fileOf(prefix, projectId);
  const whole = wholeStamps.get(file);
  if (whole === undefined || whole > stamp) return;
  wholeStamps.delete(file);
  for (const slot of [0, 1]) {
    const path = slotOf(file, slot);
    namedBy.delete(path);
    await fsRemove({ path, baseDir: base }).catch(() => undefined);
  }
  nextSlot.delete(file);
  dropUnnamedRecords();
}

const journalOf = (prefix: string, projectId: string) => `${folderOf(prefix)}/${encodeURIComponent(projectId)}.journal`;
/** Edits pause this long before the journal is folded into a whole copy, */
export const journalFoldQuietMs = 2000;
// once it holds at least this share of the whole copy's size: a fold then costs each line
// kept at most twice its own size, however large the project.
const journalFoldShare = 0.5;
/** A journal past this many bytes (UTF-8, as on disk) is folded at once; at a pause, past a quarter of it. */
export const journalFoldBytes = 1 << 20;

/** The UTF-8 length of `text`. */
export function utf8Bytes(text: string): number {
  let n = text.length;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) n += 1;
    else if (c >= 0xd800 && c <= 0xdbff) {
      // A surrogate pair: four bytes for its two units.
      i += 1;
      n += 2;
    } else n += 2;
  }
  return n;
}

// A journal line saying the project file of this SHA-256 holds the copy of its stamp: start-up
// finds the line naming the file it reads and folds only the lines newer than it into that file.
const onFileLine = (stamp: number, sha256: string) => `{"stamp":${stamp},"onFile":true,"sha256":${JSON.stringify(sha256)}}`;

// Per file: the copy the journal ends with (null: the next copy is written whole), the
// journal's size, the pending fold and the chain that runs the file work in order.
interface CopyState {
  last: JournalSnapshot | null;
  lastStamp: number;
  bytes: number;
  /** Bytes of the last whole copy written. */
  wholeBytes: number;
  /** This run's edit lines since the journal was last rewritten, in order; `appended` once in the file. */
  lines: { stamp: number; text: string; bytes: number; appended: boolean }[];
  fold: ReturnType<typeof setTimeout> | null;
  chain: Promise<void>;
  /** A line failed: the lines queued behind it would not follow, until a whole copy is written. */
  broken: boolean;
  /** No line of this run is in the journal yet: the first starts on a line of its own. */
  fresh: boolean;
  /** The newest copy the project file is known to hold (its stamp and SHA-256), from this run's writes. */
  onFile: { stamp: number; sha256: string } | null;
  /** The file the journal's first generation builds on (the head it opens with): the project
   *  file before the last write, which that write left as project.json.bak. Null after a whole copy. */
  generation: { stamp: number; sha256: string } | null;
  /** The head naming `generation` is still to be written, before this run's first line. */
  headDue: boolean;
  /** The generation the last cut kept before its head (the backup's head and its lines): a cut
   *  to the same file again keeps it, as its lines are no longer listed. */
  older: string[];
}
const copies = new Map<string, CopyState>();

const encoder = new TextEncoder();
const appendText = (path: string, text: string) =>
  fsWriteBytes({ path, baseDir: base }, encoder.encode(text), { append: true });

function stateOf(key: string): CopyState {
  let state = copies.get(key);
  if (!state) copies.set(key, (state = { last: null, lastStamp: 0, bytes: 0, wholeBytes: 0, lines: [], fold: null, chain: Promise.resolve(), broken: false, fresh: true, onFile: null, generation: null, headDue: false, older: [] }));
  return state;
}

function run(state: CopyState, work: () => Promise<void>): Promise<void> {
  const done = state.chain.then(work);
  state.chain = done.catch(() => undefined);
  return done;
}

/** Writes `snapshot` as the whole copy, then empties the journal. */
function writeWhole(state: CopyState, prefix: string, projectId: string, snapshot: JournalSnapshot, stamp: number): Promise<void> {
  if (state.fold) clearTimeout(state.fold);
  state.fold = null;
  state.bytes = 0;
  return run(state, async () => {
    state.wholeBytes = await put(prefix, projectId, snapshot, stamp);
    state.broken = false;
    state.fresh = false;
    state.generation = null;
    state.headDue = false;
    state.older = [];
    await fsWriteText({ path: journalOf(prefix, projectId), baseDir: base }, '');
    // Lines queued behind this copy are still to come.
    state.lines = state.lines.filter((l) => !l.appended);
  });
}

/**
 * Rewrites the journal as a head saying the project file of `onFile` holds the copy of its
 * stamp, with this run's lines newer than it after it; before them the generation it replaces:
 * the head naming the file before (now project.json.bak) and the lines since. So when another
 * program replaces project.json while later edits are pending, start-up still rebuilds them on
 * the file they were made on. The journal is replaced whole (a temporary renamed over it), so
 * a kill leaves the old or the new.
 */
function cutTo(state: CopyState, prefix: string, projectId: string, onFile: { stamp: number; sha256: string }, leaving = false): Promise<void> {
  // Also after a line failed: the journal is replaced whole, and the file it names holds what
  // the lost line held, so start-up no longer folds the older lines over that file. Leaving the
  // project with no line pending, the journal is that head alone: a closed session carries one line.
  return run(state, async () => {
    const appended = state.lines.filter((l) => l.appended);
    const kept = appended.filter((l) => l.stamp > onFile.stamp);
    const generation = leaving && !kept.length ? null : state.generation;
    const before = generation && generation.sha256 !== onFile.sha256 && generation.stamp < onFile.stamp ? generation : null;
    // Cut to this file already (a pause after the write's own cut): project.json.bak is unchanged.
    const again = !!generation && generation.sha256 === onFile.sha256 && generation.stamp === onFile.stamp;
    const older = again ? state.older : before ? [onFileLine(before.stamp, before.sha256), ...appended.filter((l) => l.stamp > before.stamp && l.stamp <= onFile.stamp).map((l) => l.text)] : [];
    const head = onFileLine(onFile.stamp, onFile.sha256);
    const text = [...older, head, ...kept.map((l) => l.text)].map((l) => `${l}\n`).join('');
    await fsWriteText({ path: journalOf(prefix, projectId), baseDir: base }, text);
    state.fresh = false;
    state.headDue = false;
    state.generation = onFile;
    state.older = older;
    state.lines = state.lines.filter((l) => !l.appended || l.stamp > onFile.stamp);
    state.bytes = utf8Bytes(text);
    await dropWholeHeld(prefix, projectId, onFile.stamp);
  });
}

const foldNow = (state: CopyState, prefix: string, projectId: string) =>
  state.last ? writeWhole(state, prefix, projectId, state.last, state.lastStamp) : Promise.resolve();

/**
 * Keeps the journal small: when the project file holds every line (its save-clock stamp is
 * the last line's or newer) the journal is cut to one line saying so; else, when `now` or
 * at a pause once it is a quarter of the limit or half the whole copy, it is folded into a
 * new whole copy.
 */
const fileHoldsJournal = (state: CopyState) => (state.onFile && state.onFile.stamp >= state.lastStamp && !state.broken ? state.onFile : null);

// At a pause the project file's write of the last edit may still run: the journal is looked at
// again after each quiet spell, and folded whole only after a few in which the file did not catch up.
function settleAtPause(state: CopyState, prefix: string, projectId: string, spells: number): void {
  state.fold = setTimeout(() => {
    state.fold = null;
    if (!fileHoldsJournal(state) && spells < 4) {
      settleAtPause(state, prefix, projectId, spells + 1);
      return;
    }
    void settle(state, prefix, projectId, false).catch((e) => logWarn('project-save', 'Recovery journal could not be folded', e));
  }, journalFoldQuietMs);
}

function settle(state: CopyState, prefix: string, projectId: string, now: boolean, leaving = false): Promise<void> {
  if (state.bytes <= 0) return state.chain;
  const disk = fileHoldsJournal(state);
  if (disk) return cutTo(state, prefix, projectId, disk, leaving);
  // Before this run wrote a whole copy its size is guessed from the records.
  const whole = state.wholeBytes || (state.last ? approxChars(state.last.nodes) + approxChars(state.last.edges) : 0);
  if (!now && state.bytes < Math.min(whole * journalFoldShare, journalFoldBytes / 4)) return state.chain;
  return foldNow(state, prefix, projectId);
}

/** Writes `snapshot` (the copy of `stamp`) as the project's recovery copy: whole when this run
 *  holds no copy to append to, else as a journal line of what changed. Resolves once it is kept. */
export function writeRecoveryFile(projectId: string, snapshot: object, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  const key = `${prefix}\n${projectId}`;
  const state = stateOf(key);
  const next = snapshot as JournalSnapshot;
  const before = state.last;
  state.last = next;
  const line = before ? journalLine(stamp, before, next) : '';
  // A copy that changes nothing leaves the journal ending with the copy before: a file that
  // holds that one holds this one too, so the journal is still cut once the file is written.
  if (!before || line) state.lastStamp = stamp;
  let written: Promise<void>;
  if (!before) written = writeWhole(state, prefix, projectId, next, stamp);
  else if (!line) written = state.chain;
  else {
    const entry = { stamp, text: line, bytes: utf8Bytes(line), appended: false };
    state.lines.push(entry);
    state.bytes += entry.bytes + 1;
    written = run(state, async () => {
      if (state.broken) throw new Error('an earlier journal line was not written');
      await ensureOnce(folderOf(prefix));
      // After a kill the journal may end in a line cut short: this run's lines start anew, after
      // the head naming the file they build on.
      const head = state.headDue && state.generation ? `${onFileLine(state.generation.stamp, state.generation.sha256)}\n` : '';
      await appendText(journalOf(prefix, projectId), `${state.fresh ? '\n' : ''}${head}${line}\n`);
      state.fresh = false;
      state.headDue = false;
      entry.appended = true;
    });
    if (state.fold) clearTimeout(state.fold);
    state.fold = null;
    if (state.bytes > journalFoldBytes) void settle(state, prefix, projectId, true).catch(() => undefined);
    else settleAtPause(state, prefix, projectId, 0);
  }
  return written.then(
    () => void markRecoveryWritten(projectId, prefix, stamp, true),
    (error: unknown) => {
      // The next copy is written whole: the journal may not follow the last whole copy. The
      // lines appended before stay listed: a cut keeps those newer than the file it names.
      state.broken = true;
      state.last = null;
      state.lines = state.lines.filter((l) => l.appended);
      throw error;
    },
  );
}

/** Resolves once every recovery-file write asked for so far for the project is done (or failed):
 *  a project file write waits for it, so the journal always holds what the file holds. */
export function recoveryCopyKept(projectId: string, prefix = currentStoragePrefix()): Promise<void> {
  return copies.get(`${prefix}\n${projectId}`)?.chain ?? Promise.resolve();
}

/**
 * The project file now holds the copy of `stamp` and has this SHA-256: the journal becomes a
 * line saying so and the lines newer than it, so start-up knows the file by its content and
 * the journal never carries what the file holds (a kill before this only means the lines are
 * folded into a file holding them already).
 */
export function noteFileHolds(projectId: string, stamp: number, sha256: string, prefix = currentStoragePrefix()): Promise<void> {
  const state = copies.get(`${prefix}\n${projectId}`);
  if (!state || (!state.last && !state.broken) || stamp <= 0) return Promise.resolve();
  if (state.onFile && state.onFile.stamp >= stamp) return Promise.resolve();
  state.onFile = { stamp, sha256 };
  return cutTo(state, prefix, projectId, state.onFile);
}

/**
 * The project as this run loaded it (the project file, or the copy start-up rebuilt): the
 * first copy of the run is a journal line of what changed since, so no edit waits for a
 * whole copy of a large project.
 */
export function noteLoadedCopy(projectId: string, snapshot: object, file: { sha256: string } | null = null, prefix = currentStoragePrefix()): void {
  const state = stateOf(`${prefix}\n${projectId}`);
  if (state.last) return;
  state.last = snapshot as JournalSnapshot;
  state.lastStamp = 0;
  // The project file as loaded: the run's lines follow a head naming it (a fresh stamp: every
  // line before is older than what it shows).
  if (file && state.generation?.sha256 !== file.sha256) {
    state.generation = { stamp: nextStamp(), sha256: file.sha256 };
    state.headDue = true;
  }
}

/** Settles every journal of this run now (leaving a project, closing the app): cut to a line
 *  when the project file holds it all, else folded into its whole copy. */
export function foldRecoveryJournals(): Promise<void> {
  return Promise.all(
    [...copies.entries()].map(([key, state]) => {
      const [prefix, projectId] = key.split('\n');
      if (state.fold) clearTimeout(state.fold);
      state.fold = null;
      return settle(state, prefix, projectId, true, true);
    }),
  ).then(() => undefined);
}

/** What start-up found of the project file: its snapshot, its SHA-256 (null: the backup was read
 *  or the shell cannot say) and the shell's word on whose content it is. */
export interface FoundFile extends StartupFile {
  snapshot: object;
}

/** The recovery copy start-up shows: `outside`, the project file was changed by another program
 *  meanwhile (and is kept beside it by the next write). */
export interface RecoveredCopy {
  snapshot: unknown;
  outside: boolean;
}

/**
 * The project's recovery copy: the whole copy or the project file (`disk`), whichever the
 * journal and the save clock say is newer (`planStartup`), with the journal's newer lines folded
 * in; null when neither is there or nothing newer than the file was kept. When the file holds
 * every line, a journal carried from the last run is cut to one head naming it (and a whole copy
 * it holds removed), so no later start reads them again.
 */
export async function readRecoveryCopy(
  projectId: string,
  disk: FoundFile | null,
  prefix = currentStoragePrefix(),
  newerThan = 0,
  readBackup: () => Promise<FoundFile | null> = async () => null,
): Promise<RecoveredCopy | null> {
  const [whole, text] = await Promise.all([readWholeCopy(projectId, prefix), readJournal(prefix, projectId)]);
  const journal = parseJournal(text);
  for (const e of journal.entries) noteStampSeen(e.stamp);
  if (whole) noteStampSeen(whole.stamp);
  let plan = planStartup(journal, whole, disk, disk ? diskRecordOf(projectId, prefix) : null);
  let fileBase = disk;
  // project.json is not the app's file the journal builds on (another program wrote it, or it
  // is unknown): the lines are rebuilt on project.json.bak when a head names that content.
  if (disk && !plan.named && disk.own !== true && plan.from !== 'whole' && journal.entries.some((e) => e.head && e.sha256)) {
    const backup = await readBackup();
    const onBackup = backup?.sha256 ? planStartup(journal, null, { ...backup, own: null }, null) : null;
    if (onBackup?.named && onBackup.edits.length) {
      plan = { ...onBackup, outside: disk.own === false };
      fileBase = backup;
    }
  }
  // This run's journal goes on from this one: its size counts towards the next fold.
  const state = stateOf(`${prefix}\n${projectId}`);
  state.bytes += utf8Bytes(text);
  if (journal.skipped) logWarn('project-save', 'Recovery journal ends with a line that does not read whole; left out', { projectId, skippedLines: journal.skipped });
  if (!plan.from) return null;
  const from = plan.from === 'whole' ? whole!.copy : (fileBase!.snapshot as JournalSnapshot);
  const newest = plan.edits.reduce((n, e) => Math.max(n, e.stamp), plan.from === 'whole' ? whole!.stamp : 0);
  // A copy kept elsewhere since (web storage, of stamp `newerThan`) is the newer one.
  if (newerThan && Math.max(newest, whole?.stamp ?? 0) <= newerThan) return null;
  if (plan.from === 'whole' || plan.edits.length) return { snapshot: foldEntries(from, plan.edits), outside: plan.outside };
  // The file holds every line: the journal is cut now, not carried into the next run.
  if (plan.fileHolds && disk?.sha256) {
    const head = onFileLine(plan.fileHolds, disk.sha256);
    state.onFile = { stamp: plan.fileHolds, sha256: disk.sha256 };
    state.generation = state.onFile;
    state.older = [];
    if (text !== `${head}\n` || whole) void cutTo(state, prefix, projectId, state.onFile).catch((error) => logWarn('project-save', 'Recovery journal could not be cut', error));
  }
  return null;
}

/** The project's whole recovery copy with the journal folded in (no project file to start from). */
export async function readRecoveryFile(projectId: string, prefix = currentStoragePrefix()): Promise<unknown> {
  return (await readRecoveryCopy(projectId, null, prefix))?.snapshot ?? null;
}

async function readWholeCopy(projectId: string, prefix: string): Promise<{ copy: JournalSnapshot; stamp: number } | null> {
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
      wholeStamps.set(file, kept.stamp);
      return { copy: copy as JournalSnapshot, stamp: kept.stamp };
    }
  }
  return null;
}

/** The journal's text ('' when there is none or it cannot be read, logged). */
async function readJournal(prefix: string, projectId: string): Promise<string> {
  const target = { path: journalOf(prefix, projectId), baseDir: base };
  try {
    return (await fsExists(target)) ? await fsReadText(target) : '';
  } catch (error) {
    logWarn('project-save', 'Recovery journal could not be read', error);
    return '';
  }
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
/** Projects of this many records, or about this many characters, keep their copy in the file
 *  from the start: an edit then appends what it changed instead of rewriting web storage. */
export const fileCopyRecords = 1000;
export const fileCopyChars = 1_000_000;

/** True when the project's copy goes to the recovery file (found too large, or this large). */
export function keepsCopyInFile(projectId: string, snapshot: { nodes?: unknown; edges?: unknown }, prefix = currentStoragePrefix()): boolean {
  if (overflowsWebStorage(projectId, prefix)) return true;
  const nodes = Array.isArray(snapshot.nodes) ? snapshot.nodes : [];
  const edges = Array.isArray(snapshot.edges) ? snapshot.edges : [];
  if (nodes.length + edges.length < fileCopyRecords) {
    let chars = 0;
    for (const item of nodes) if ((chars += approxChars(item)) >= fileCopyChars) break;
    if (chars < fileCopyChars) return false;
  }
  overflowing.add(`${prefix}\n${projectId}`);
  return true;
}

/** `map` without the projects whose copies lie in recovery files (the same map when none). */
export function withoutOverflowing<T>(map: Record<string, T>, prefix = currentStoragePrefix()): Record<string, T> {
  if (!Object.keys(map).some((id) => overflowsWebStorage(id, prefix))) return map;
  return Object.fromEntries(Object.entries(map).filter(([id]) => !overflowsWebStorage(id, prefix)));
}

/** The project's recovery copy did not fit web storage: the stored map drops the project's
 *  older entry (room for the rest), and the copy goes to the recovery file. */
export function overflowRecoveryCopy(map: Record<string, unknown>, projectId: string, snapshot: object, stamp: number, prefix = currentStoragePrefix()): Promise<void> {
  overflowing.add(`${prefix}\n${projectId}`);
  const rest = projectDataText(withoutOverflowing(map, prefix));
  if (readScopedItem(scopedKeyNames.projectData, prefix) !== rest) writeScopedItem(scopedKeyNames.projectData, rest, prefix);
  return writeRecoveryFile(projectId, snapshot, stamp, prefix).then(
    () => reportRecoveryCopy(null),
    (error: unknown) => {
      reportRecoveryCopy(recoveryRefusedText(describePersistenceError(error)));
      throw error;
    },
  );
}

/** The project's recovery copy (whole copy, journal and what this run knew of them) goes: its id
 *  now names another project, one a chosen save folder holds, which no copy of this one may reach. */
export async function forgetRecoveryCopy(projectId: string, prefix = currentStoragePrefix()): Promise<void> {
  const key = `${prefix}\n${projectId}`;
  const state = copies.get(key);
  if (state?.fold) clearTimeout(state.fold);
  await state?.chain;
  copies.delete(key);
  overflowing.delete(key);
  const file = fileOf(prefix, projectId);
  wholeStamps.delete(file);
  nextSlot.delete(file);
  for (const path of [slotOf(file, 0), slotOf(file, 1), journalOf(prefix, projectId)]) {
    namedBy.delete(path);
    const target = { path, baseDir: base };
    if (await fsExists(target).catch(() => false)) await fsRemove(target).catch(() => undefined);
  }
  dropUnnamedRecords();
}

/** Test reset: forgets what this run knew of the recovery files, as a restart does. */
export function resetRecoveryFilesForTests(): void {
  for (const state of copies.values()) if (state.fold) clearTimeout(state.fold);
  copies.clear();
  overflowing.clear();
  wholeStamps.clear();
}

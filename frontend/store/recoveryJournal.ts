// The journal of a recovery copy: one line per edit holding only the records it changed,
// appended beside the last whole copy. Start-up folds the lines newer than that copy into it.
import { recordText } from './recordJson';

type Item = Record<string, unknown>;
export type JournalSnapshot = Record<string, unknown> & { nodes?: unknown; edges?: unknown };

const lists = ['nodes', 'edges'] as const;

const idOf = (item: unknown) => (item && typeof item === 'object' ? (item as Item).id : undefined);

/** The ids of `list` when every item is a record with a distinct string id, else null. */
function distinctIds(list: readonly unknown[]): string[] | null {
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const item of list) {
    const id = idOf(item);
    if (typeof id !== 'string' || seen.has(id)) return null;
    seen.add(id);
    ids.push(id);
  }
  return ids;
}

/** The member text of one list's change, or '' when it holds none; null when ids do not allow one. */
function listChange(name: string, before: readonly unknown[], after: readonly unknown[]): string | null {
  if (before === after) return '';
  const ids = distinctIds(after);
  if (!ids) return null;
  let sameOrder = before.length === after.length;
  for (let i = 0; sameOrder && i < after.length; i += 1) sameOrder = idOf(before[i]) === ids[i];
  const set: string[] = [];
  if (sameOrder) {
    for (let i = 0; i < after.length; i += 1) if (after[i] !== before[i]) set.push(`${JSON.stringify(ids[i])}:${recordText(after[i])}`);
  } else {
    const old = new Map<unknown, unknown>();
    for (const item of before) old.set(idOf(item), item);
    after.forEach((item, i) => old.get(ids[i]) !== item && set.push(`${JSON.stringify(ids[i])}:${recordText(item)}`));
  }
  const parts = [];
  if (!sameOrder) parts.push(`"${name}Order":${JSON.stringify(ids)}`);
  if (set.length) parts.push(`"${name}":{${set.join(',')}}`);
  return parts.join(',');
}

/**
 * One journal line (no newline) taking `before` to `after`, or '' when nothing changed.
 * Records are compared by identity (a change makes a new record); lists whose ids are
 * missing or repeated are carried whole.
 */
export function journalLine(stamp: number, before: JournalSnapshot, after: JournalSnapshot): string {
  const parts: string[] = [];
  for (const name of lists) {
    const a = Array.isArray(before[name]) ? (before[name] as unknown[]) : [];
    const b = Array.isArray(after[name]) ? (after[name] as unknown[]) : [];
    const change = listChange(name, a, b);
    if (change === null) parts.push(`"${name}Whole":[${b.map(recordText).join(',')}]`);
    else if (change) parts.push(change);
  }
  const rest: Item = {};
  let restChanged = false;
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  for (const key of keys) {
    if (key === 'nodes' || key === 'edges') continue;
    // A copy made anew with the same values (the workspace's copy after the store's) is no change.
    if (before[key] !== after[key] && JSON.stringify(before[key]) !== JSON.stringify(after[key])) restChanged = true;
    if (key in after) rest[key] = after[key];
  }
  if (restChanged) parts.push(`"rest":${JSON.stringify(rest)}`);
  return parts.length ? `{"stamp":${stamp},${parts.join(',')}}` : '';
}

function applyList(list: readonly unknown[], entry: Item, name: string): unknown[] {
  const whole = entry[`${name}Whole`];
  if (Array.isArray(whole)) return whole;
  const order = entry[`${name}Order`];
  const set = (entry[name] ?? {}) as Item;
  if (Array.isArray(order)) {
    const old = new Map<unknown, unknown>();
    for (const item of list) old.set(idOf(item), item);
    // Over a base the line was not written on (a file changed outside), an id it lacks is left out.
    return order.flatMap((id) => (Object.prototype.hasOwnProperty.call(set, id) ? [set[id]] : old.has(id) ? [old.get(id)] : []));
  }
  return list.map((item) => {
    const id = idOf(item);
    return typeof id === 'string' && Object.prototype.hasOwnProperty.call(set, id) ? set[id] : item;
  });
}

/** One line of a journal as read: an edit, or a head saying which project file the lines after it build on. */
export interface JournalEntry {
  /** The line's place in the save sequence (the member is called `stamp` on disk). */
  stamp: number;
  /** A head: the project file of `sha256` holds the copy of `stamp` (a head of an earlier version names no content). */
  head: boolean;
  sha256?: string;
  item: Item;
}

export interface ParsedJournal {
  entries: JournalEntry[];
  /** Lines left out because they do not read whole (a kill mid-append). */
  skipped: number;
}

function isEntry(value: unknown): value is Item & { stamp: number } {
  return !!value && typeof value === 'object' && !Array.isArray(value) && typeof (value as Item).stamp === 'number';
}

export function parseJournal(text: string): ParsedJournal {
  const entries: JournalEntry[] = [];
  let skipped = 0;
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      value = null;
    }
    if (!isEntry(value)) {
      skipped += 1;
      continue;
    }
    const head = value.onFile === true;
    entries.push({ stamp: value.stamp, head, sha256: head && typeof value.sha256 === 'string' ? value.sha256 : undefined, item: value });
  }
  return { entries, skipped };
}

export interface FoldedJournal {
  snapshot: JournalSnapshot;
  /** The stamp of the newest line folded in, or the base's when none was. */
  stamp: number;
  /** Lines left out because they do not read whole. */
  skipped: number;
}

/** `base` with the edit lines `edits` folded in, in order. */
export function foldEntries(base: JournalSnapshot, edits: readonly JournalEntry[]): JournalSnapshot {
  let snapshot: JournalSnapshot = base;
  for (const { item: entry } of edits) {
    const listOf = (name: string) => applyList(Array.isArray(snapshot[name]) ? (snapshot[name] as unknown[]) : [], entry, name);
    const { nodes: _n, edges: _e, ...kept } = snapshot;
    const rest = entry.rest && typeof entry.rest === 'object' ? (entry.rest as Item) : kept;
    snapshot = { nodes: listOf('nodes'), edges: listOf('edges'), ...rest };
  }
  return snapshot;
}

/**
 * The base copy with the journal's lines newer than `baseStamp` folded in, in order. A line
 * that does not read whole (a kill mid-append) is left out: the run after the kill went on
 * from the state before it.
 */
export function foldJournal(base: JournalSnapshot, baseStamp: number, text: string): FoldedJournal {
  const { entries, skipped } = parseJournal(text);
  const edits = entries.filter((e) => !e.head && e.stamp > baseStamp);
  return { snapshot: foldEntries(base, edits), stamp: edits.reduce((n, e) => Math.max(n, e.stamp), baseStamp), skipped };
}

/** The project file found at start-up: its SHA-256 (null: it is the backup, or the shell cannot say) and the shell's word on it. */
export interface StartupFile {
  sha256: string | null;
  /** Its content is the app's last write or read (true), other content (false), or unknown (null). */
  own: boolean | null;
}

/** The save clock's word: the project file holds the copy of `stamp` (and had this SHA-256, when the entry names one). */
export interface DiskRecord {
  stamp: number;
  sha256?: string;
}

export interface StartupPlan {
  /** What the copy is built on: the whole copy, the project file, or nothing (no copy to build). */
  from: 'whole' | 'file' | null;
  /** The edit lines to fold into it, in order. */
  edits: JournalEntry[];
  /** The file was changed by another program and the journal holds edits it lacks: both are kept. */
  outside: boolean;
  /** Nothing to fold: the file holds every line; the stamp of a head naming it (0: none to write). */
  fileHolds: number;
  /** The file is known by its content (a head or the save clock names it). */
  named: boolean;
}

/**
 * Which copy start-up builds the project on, and which journal lines go on top: never by the
 * wall clock nor on the word of a journal write that may have failed. A head naming the file
 * found says the lines after it are newer than that file. Otherwise the save clock's record of
 * the last file write (by its content), or, for a file the shell counts as the app's own, the
 * newest record of a file write, bounds the lines the file already holds: every line at or below
 * it is older than the file, so a journal that lost lines (a full disk) never undoes what the
 * file got. A journal with no head naming any content (an earlier version's) takes the save
 * clock's and its heads' stamps for any file. A whole copy counts when it is newer than that.
 */
export function planStartup(journal: ParsedJournal, whole: { stamp: number } | null, file: StartupFile | null, disk: DiskRecord | null): StartupPlan {
  const { entries } = journal;
  let lastHead = -1;
  let namedAt = -1;
  for (let i = 0; i < entries.length; i += 1) {
    if (!entries[i].head) continue;
    lastHead = i;
    if (file?.sha256 && entries[i].sha256 === file.sha256) namedAt = i;
  }
  const legacy = !entries.some((e) => e.head && e.sha256 !== undefined);
  const diskStamp = disk?.stamp ?? 0;
  const headStamp = lastHead >= 0 ? entries[lastHead].stamp : 0;
  // The lines placed after `after` whose stamp passes `above` are newer than the file; the
  // file holds the copy of `holds` at least.
  let after = -1;
  let above = 0;
  let holds = 0;
  let outside = false;
  let named = false;
  if (file) {
    if (namedAt >= 0) {
      // A head is written first in the journal it cuts: the lines after it came after the file.
      after = namedAt;
      above = -Infinity;
      holds = entries[namedAt].stamp;
      named = true;
    } else if (disk?.sha256 && disk.sha256 === file.sha256) {
      after = lastHead;
      above = holds = diskStamp;
      named = true;
    } else {
      // A file the shell counts as the app's is its last write or a newer one (a kill before
      // the records of a write); another program's file is judged against the app's last write.
      if (!legacy) after = lastHead;
      const heads = legacy ? entries.filter((e) => e.head).map((e) => e.stamp) : [headStamp];
      above = holds = Math.max(legacy || file.own !== null ? diskStamp : 0, ...heads);
      outside = file.own === false;
    }
  }
  const useWhole = !!whole && (!file || whole.stamp > holds);
  const edits = entries.filter((e, i) => !e.head && (useWhole ? e.stamp > whole!.stamp : i > after && e.stamp > above));
  const pending = useWhole || edits.length > 0;
  const from = useWhole ? 'whole' : file ? 'file' : null;
  const newest = entries.reduce((n, e) => Math.max(n, e.stamp), holds);
  return { from, edits, outside: outside && pending, fileHolds: from === 'file' && !pending && file?.sha256 ? newest : 0, named };
}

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
    if (before[key] !== after[key]) restChanged = true;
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
    return order.map((id) => (Object.prototype.hasOwnProperty.call(set, id) ? set[id] : old.get(id)));
  }
  return list.map((item) => {
    const id = idOf(item);
    return typeof id === 'string' && Object.prototype.hasOwnProperty.call(set, id) ? set[id] : item;
  });
}

export interface FoldedJournal {
  snapshot: JournalSnapshot;
  /** The stamp of the newest line folded in, or the base's when none was. */
  stamp: number;
  /** Lines left out because they do not read whole. */
  skipped: number;
}

function isEntry(value: unknown): value is Item & { stamp: number } {
  return !!value && typeof value === 'object' && !Array.isArray(value) && typeof (value as Item).stamp === 'number';
}

/**
 * The base copy with the journal's lines newer than `baseStamp` folded in, in order. A line
 * that does not read whole (a kill mid-append) is left out: the run after the kill went on
 * from the state before it.
 */
export function foldJournal(base: JournalSnapshot, baseStamp: number, text: string): FoldedJournal {
  const lines = text.split('\n').filter((l) => l.trim() !== '');
  let snapshot: JournalSnapshot = base;
  let stamp = baseStamp;
  let skipped = 0;
  for (const text of lines) {
    let entry: unknown;
    try {
      entry = JSON.parse(text);
    } catch {
      entry = null;
    }
    if (!isEntry(entry)) {
      skipped += 1;
      continue;
    }
    // A line saying the project file holds its stamp changes nothing.
    if (entry.stamp <= stamp || entry.onFile === true) continue;
    const listOf = (name: string) => applyList(Array.isArray(snapshot[name]) ? (snapshot[name] as unknown[]) : [], entry, name);
    const { nodes: _n, edges: _e, ...kept } = snapshot;
    const rest = entry.rest && typeof entry.rest === 'object' ? (entry.rest as Item) : kept;
    snapshot = { nodes: listOf('nodes'), edges: listOf('edges'), ...rest };
    stamp = entry.stamp;
  }
  return { snapshot, stamp, skipped };
}

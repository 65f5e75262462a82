// The JSON text of stored project data (`{ [projectId]: snapshot }`), equal to
// JSON.stringify of it, and of a project file (a snapshot indented by 2 spaces), with the
// text of each node and edge record kept for as long as the record lives. Records are
// never changed in place (every change makes a new record), so an edit serialises only
// the records it replaced.
const recordTexts = new WeakMap<object, string>();
// The same records as they stand in a project file: indented, inside a list two levels deep.
const fileTexts = new WeakMap<object, string>();

// The characters of a record's strings (records never change in place).
const charsOf = new WeakMap<object, number>();
/** About the length of `value`'s JSON text (kept per record). */
export function approxChars(value: unknown): number {
  if (typeof value === 'string') return value.length;
  if (!value || typeof value !== 'object') return 8;
  const kept = charsOf.get(value);
  if (kept !== undefined) return kept;
  let sum = 2;
  for (const v of Array.isArray(value) ? value : Object.values(value)) sum += approxChars(v) + 4;
  charsOf.set(value, sum);
  return sum;
}
const hasToJson = (value: object) => typeof (value as { toJSON?: unknown }).toJSON === 'function';

/** The JSON text of one list item (kept for a record). */
export function recordText(item: unknown): string {
  if (item === null || typeof item !== 'object') return JSON.stringify(item) ?? 'null';
  let text = recordTexts.get(item);
  if (text === undefined) {
    text = JSON.stringify(item) ?? 'null';
    recordTexts.set(item, text);
  }
  return text;
}

// Joining thousands of record texts costs more than the lookups: the joined text of each run
// of `chunkSize` records is kept too (by its first record), and reused while the run holds
// the same records. An edit rejoins the run of the record it replaced.
const chunkSize = 64;
// A large record's chunk holds it alone and leaves its text to be made when asked (`large`).
type Chunk = { items: unknown[]; text: string; large?: boolean };
const dataChunks = new WeakMap<object, Chunk>();
const fileChunks = new WeakMap<object, Chunk>();

function joinedText(list: readonly unknown[], textOf: (item: unknown) => string, sep: string, chunks: WeakMap<object, Chunk>): string {
  const out: string[] = [];
  for (let start = 0; start < list.length; start += chunkSize) {
    const end = Math.min(list.length, start + chunkSize);
    const first = list[start];
    const keyed = first !== null && typeof first === 'object';
    const kept = keyed ? chunks.get(first as object) : undefined;
    let same = !!kept && kept.items.length === end - start;
    for (let i = start; same && i < end; i += 1) same = kept!.items[i - start] === list[i];
    if (same) {
      out.push(kept!.text);
      continue;
    }
    const items: unknown[] = [];
    const parts: string[] = [];
    for (let i = start; i < end; i += 1) {
      items.push(list[i]);
      parts.push(textOf(list[i]));
    }
    const text = parts.join(sep);
    if (keyed) chunks.set(first as object, { items, text });
    out.push(text);
  }
  return out.join(sep);
}

function listText(list: readonly unknown[]): string {
  return `[${joinedText(list, recordText, ',', dataChunks)}]`;
}

function objectText(value: Record<string, unknown>, member: (key: string, v: unknown) => string | undefined): string {
  const parts: string[] = [];
  for (const key of Object.keys(value)) {
    const text = member(key, value[key]);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}:${text}`);
  }
  return `{${parts.join(',')}}`;
}

const isPlainRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v) && !hasToJson(v);

/** The JSON text of one snapshot, equal to JSON.stringify of it. */
export function snapshotText(snapshot: unknown): string | undefined {
  if (!isPlainRecord(snapshot)) return JSON.stringify(snapshot);
  return objectText(snapshot, (key, v) => ((key === 'nodes' || key === 'edges') && Array.isArray(v) ? listText(v) : JSON.stringify(v)));
}

export function projectDataText(data: Record<string, unknown>): string {
  return isPlainRecord(data) ? objectText(data, (_key, v) => snapshotText(v)) : JSON.stringify(data);
}

const indentBy = (text: string, pad: string) => text.replace(/\n/g, `\n${pad}`);

/** A record's text as it stands in a project file: indented, inside a list two levels deep. */
export const listedRecordText = (item: unknown) => indentBy(JSON.stringify(item, null, 2) ?? 'null', '    ');

function fileRecordText(item: unknown): string {
  if (item === null || typeof item !== 'object') return JSON.stringify(item) ?? 'null';
  let text = fileTexts.get(item);
  if (text === undefined) {
    text = listedRecordText(item);
    fileTexts.set(item, text);
  }
  return text;
}

// A record this long stands in a part of its own, so an edit beside it leaves that part as
// it was (the shell keeps the parts of the last write and is sent only the new ones).
const largePartChars = 65_536;

/** The runs of a list's file text: up to `chunkSize` records each, a large record alone. */
function fileChunksOf(list: readonly unknown[]): Chunk[] {
  const out: Chunk[] = [];
  for (let start = 0; start < list.length; ) {
    const first = list[start];
    const keyed = first !== null && typeof first === 'object';
    const kept = keyed ? fileChunks.get(first as object) : undefined;
    let same = !!kept && start + kept.items.length <= list.length;
    for (let i = 0; same && i < kept!.items.length; i += 1) same = kept!.items[i] === list[start + i];
    if (same) {
      out.push(kept!);
      start += kept!.items.length;
      continue;
    }
    const items: unknown[] = [];
    const parts: string[] = [];
    let large = false;
    for (let i = start; i < list.length && items.length < chunkSize; i += 1) {
      large = approxChars(list[i]) >= largePartChars;
      if (large && items.length) {
        large = false;
        break;
      }
      items.push(list[i]);
      if (large) break;
      parts.push(fileRecordText(list[i]));
    }
    const chunk: Chunk = large ? { items, text: '', large } : { items, text: parts.join(',\n    ') };
    if (keyed) fileChunks.set(first as object, chunk);
    out.push(chunk);
    start += items.length;
  }
  return out;
}

/** A project file's text in parts: each list run is a part kept by its object (the same
 *  object, the same text), the rest are plain texts between them (key null). A large record
 *  stands alone with its text left out (null; `largeRecordOf(key)` is the record). */
export interface FileParts {
  texts: (string | null)[];
  keys: (object | null)[];
}

/** The record of a part whose text was left out. */
export const largeRecordOf = (key: object): unknown => (key as Chunk).items[0];

/** The parts of a project file, in order; their texts joined equal JSON.stringify(snapshot, null, 2). */
export function snapshotFileParts(snapshot: unknown): FileParts {
  const texts: (string | null)[] = [];
  const keys: (object | null)[] = [];
  const plain = (text: string) => {
    if (keys.length && keys[keys.length - 1] === null) texts[texts.length - 1] += text;
    else {
      texts.push(text);
      keys.push(null);
    }
  };
  if (!isPlainRecord(snapshot)) {
    plain(JSON.stringify(snapshot, null, 2));
    return { texts, keys };
  }
  let first = true;
  for (const key of Object.keys(snapshot)) {
    const v = snapshot[key];
    const listed = (key === 'nodes' || key === 'edges') && Array.isArray(v);
    const text = listed ? undefined : JSON.stringify(v, null, 2);
    if (!listed && text === undefined) continue;
    plain(`${first ? '{\n  ' : ',\n  '}${JSON.stringify(key)}: `);
    first = false;
    if (!listed) {
      plain(indentBy(text!, '  '));
      continue;
    }
    const chunks = fileChunksOf(v as unknown[]);
    if (!chunks.length) {
      plain('[]');
      continue;
    }
    chunks.forEach((chunk, i) => {
      plain(i ? ',\n    ' : '[\n    ');
      texts.push(chunk.large ? null : chunk.text);
      keys.push(chunk);
    });
    plain('\n  ]');
  }
  plain(first ? '{}' : '\n}');
  return { texts, keys };
}

/** The text of a project file: equal to JSON.stringify(snapshot, null, 2). */
export function snapshotFileText(snapshot: unknown): string {
  const { texts, keys } = snapshotFileParts(snapshot);
  return texts.map((text, i) => text ?? fileRecordText(largeRecordOf(keys[i]!))).join('');
}

// The JSON text of stored project data (`{ [projectId]: snapshot }`), equal to
// JSON.stringify of it, and of a project file (a snapshot indented by 2 spaces), with the
// text of each node and edge record kept for as long as the record lives. Records are
// never changed in place (every change makes a new record), so an edit serialises only
// the records it replaced.
const recordTexts = new WeakMap<object, string>();
// The same records as they stand in a project file: indented, inside a list two levels deep.
const fileTexts = new WeakMap<object, string>();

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
type Chunk = { items: unknown[]; text: string };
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

function fileRecordText(item: unknown): string {
  if (item === null || typeof item !== 'object') return JSON.stringify(item) ?? 'null';
  let text = fileTexts.get(item);
  if (text === undefined) {
    text = indentBy(JSON.stringify(item, null, 2) ?? 'null', '    ');
    fileTexts.set(item, text);
  }
  return text;
}

function fileListText(list: readonly unknown[]): string {
  if (list.length === 0) return '[]';
  return `[\n    ${joinedText(list, fileRecordText, ',\n    ', fileChunks)}\n  ]`;
}

/** The text of a project file: equal to JSON.stringify(snapshot, null, 2). */
export function snapshotFileText(snapshot: unknown): string {
  if (!isPlainRecord(snapshot)) return JSON.stringify(snapshot, null, 2);
  const parts: string[] = [];
  for (const key of Object.keys(snapshot)) {
    const v = snapshot[key];
    const listed = (key === 'nodes' || key === 'edges') && Array.isArray(v);
    const text = listed ? fileListText(v) : JSON.stringify(v, null, 2);
    if (text !== undefined) parts.push(`${JSON.stringify(key)}: ${listed ? text : indentBy(text, '  ')}`);
  }
  return parts.length ? `{\n  ${parts.join(',\n  ')}\n}` : '{}';
}

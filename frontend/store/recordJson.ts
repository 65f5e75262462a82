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

function listText(list: readonly unknown[]): string {
  const parts: string[] = [];
  for (let i = 0; i < list.length; i += 1) parts.push(recordText(list[i]));
  return `[${parts.join(',')}]`;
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

function fileListText(list: readonly unknown[]): string {
  if (list.length === 0) return '[]';
  const parts: string[] = [];
  for (let i = 0; i < list.length; i += 1) {
    const item = list[i];
    if (item !== null && typeof item === 'object') {
      let text = fileTexts.get(item);
      if (text === undefined) {
        text = indentBy(JSON.stringify(item, null, 2) ?? 'null', '    ');
        fileTexts.set(item, text);
      }
      parts.push(text);
    } else parts.push(JSON.stringify(item) ?? 'null');
  }
  return `[\n    ${parts.join(',\n    ')}\n  ]`;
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

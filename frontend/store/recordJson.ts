// The JSON text of stored project data (`{ [projectId]: snapshot }`), equal to
// JSON.stringify of it, with the text of each node and edge record kept for as long as
// the record lives. Records are never changed in place (every change makes a new
// record), so an edit serialises only the records it replaced.
const recordTexts = new WeakMap<object, string>();

const hasToJson = (value: object) => typeof (value as { toJSON?: unknown }).toJSON === 'function';

function listText(list: readonly unknown[]): string {
  const parts: string[] = [];
  for (let i = 0; i < list.length; i += 1) {
    const item = list[i];
    if (item !== null && typeof item === 'object') {
      let text = recordTexts.get(item);
      if (text === undefined) {
        text = JSON.stringify(item) ?? 'null';
        recordTexts.set(item, text);
      }
      parts.push(text);
    } else parts.push(JSON.stringify(item) ?? 'null');
  }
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

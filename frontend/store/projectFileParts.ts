// project.json sent in parts: the shell keeps the parts of its last write of each file, so a
// write sends the parts that changed since (an edit: a run of records) and the shell puts the
// whole text together. The page never builds or sends the whole text of a large project.
import { largeRecordBytes } from './largeRecordBytes';
import { approxChars, largeRecordOf, snapshotFileParts } from './recordJson';

/** The shell's answer when it no longer holds the parts a write refers to. */
export const partsBaseUnknown = '工程文件的分段基准已失效';

interface SentPlan {
  id: string;
  /** Each kept part's object → its place in that write. */
  index: Map<object, number>;
}
const sent = new Map<string, SentPlan>();
let planCounter = 0;
const encoder = new TextEncoder();

export interface PartsCall {
  headers: Record<string, string>;
  body: Uint8Array;
  /** Characters of the whole text. */
  chars: number;
  /** The write succeeded: later writes refer to its parts. */
  commit(): void;
}

/** The call that writes `snapshot` to `path`, referring to the parts of the last write when `reuse`. */
export async function partsCall(path: string, snapshot: unknown, reuse = true): Promise<PartsCall> {
  const { texts, keys } = snapshotFileParts(snapshot);
  const last = reuse ? sent.get(path) : undefined;
  const layout: number[] = [];
  const fresh: Uint8Array[] = [];
  const index = new Map<object, number>();
  let bytes = 0;
  let chars = 0;
  for (let i = 0; i < texts.length; i += 1) {
    const text = texts[i];
    const key = keys[i];
    if (key) index.set(key, i);
    const at = key && last ? last.index.get(key) : undefined;
    chars += text?.length ?? approxChars(largeRecordOf(key!));
    if (at !== undefined) {
      layout.push(-(at + 1));
      continue;
    }
    // A large record's bytes are made off the main thread.
    const encoded = text !== null ? encoder.encode(text) : await largeRecordBytes(largeRecordOf(key!) as object);
    fresh.push(encoded);
    layout.push(encoded.length);
    bytes += encoded.length;
  }
  const body = new Uint8Array(bytes);
  let offset = 0;
  for (const part of fresh) {
    body.set(part, offset);
    offset += part.length;
  }
  planCounter += 1;
  const id = `${Date.now().toString(36)}-${planCounter}`;
  const headers: Record<string, string> = { path, plan: id, parts: JSON.stringify(layout) };
  if (last && layout.some((n) => n < 0)) headers.base = last.id;
  return { headers, body, chars, commit: () => void sent.set(path, { id, index }) };
}

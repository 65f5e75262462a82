// Random base-36 ids of graph records.
const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';

export function randomBase36(length: number): string {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  let out = '';
  for (const b of bytes) out += alphabet[b % 36];
  return out;
}

export const newNodeId = () => randomBase36(9);
export const newEdgeId = () => `edge-${randomBase36(9)}`;
/** Pasted and drag-duplicated nodes and their edges; groups made from a selection. */
export const newCopyId = () => randomBase36(7);
export const newGroupId = () => randomBase36(7);

let lastStamp = 0;
let stampSeq = 0;
/** Millisecond id of a history entry; entries of the same millisecond get "-1", "-2", ... */
export function historyEntryId(now = Date.now()): string {
  if (now === lastStamp) {
    stampSeq += 1;
    return `${now}-${stampSeq}`;
  }
  lastStamp = now;
  stampSeq = 0;
  return String(now);
}

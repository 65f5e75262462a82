// The one writer of project files: every project.json write of the page goes through here.
// Requests are coalesced: a write takes the newest snapshot asked for, and a request that
// a newer write has covered ends without writing. A large project's write waits until the
// requests pause, so typing into it builds and sends the whole text once, after the typing.
import { writeProjectJson } from './projectFiles';
import { markFileStamp } from './saveClock';
import type { CanvasSnapshot } from './snapshot';

interface FileState {
  latest: { seq: number; snapshot: CanvasSnapshot } | null;
  /** The newest request whose snapshot (or a newer one) the file holds. */
  written: number;
  /** When the latest request came. */
  askedAt: number;
  /** Characters of the last text written. */
  chars: number;
}

const files = new Map<string, FileState>();
let lastSeq = 0;

/** Writes of texts this long wait for requests to pause this long (at most `longestWaitMs` in all). */
export const largeFileChars = 2_000_000;
export const largeFileQuietMs = 700;
const longestWaitMs = 2000;

const stateOf = (projectId: string) => {
  let state = files.get(projectId);
  if (!state) files.set(projectId, (state = { latest: null, written: 0, askedAt: 0, chars: 0 }));
  return state;
};

/** Asks for `snapshot` to be written as the project's file; answers the request's number. */
export function requestProjectFile(projectId: string, snapshot: CanvasSnapshot): number {
  const state = stateOf(projectId);
  lastSeq += 1;
  state.latest = { seq: lastSeq, snapshot };
  state.askedAt = Date.now();
  return lastSeq;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Brings the project's file up to request `seq` (run it in the store's save queue): writes
 * the newest snapshot asked for, unless a write since the request already holds it.
 */
export async function writeRequestedProjectFile(projectId: string, seq: number): Promise<void> {
  const state = stateOf(projectId);
  if (state.written >= seq || !state.latest) return;
  if (state.chars >= largeFileChars) {
    const started = Date.now();
    for (;;) {
      const quietFor = Date.now() - state.askedAt;
      const left = Math.min(largeFileQuietMs - quietFor, started + longestWaitMs - Date.now());
      if (left <= 0) break;
      await sleep(left);
    }
  }
  const { seq: newest, snapshot } = state.latest;
  if (state.written >= newest) return;
  const written = await writeProjectJson(projectId, snapshot);
  state.chars = written.chars;
  state.written = Math.max(state.written, newest);
  if (written.stamp) markFileStamp(projectId, written.stamp);
}

/** Writes `snapshot` as the project's file now (behind nothing but the caller's queue). */
export function writeProjectFileNow(projectId: string, snapshot: CanvasSnapshot): Promise<void> {
  return writeRequestedProjectFile(projectId, requestProjectFile(projectId, snapshot));
}

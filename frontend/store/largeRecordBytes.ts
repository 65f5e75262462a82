// The project-file bytes of large records, made by a worker so the page's main thread only
// hands the record over; kept per record (records never change in place). Where no worker
// can start, the main thread makes them.
import { logWarn } from '../shell/appLog';
import { listedRecordText } from './recordJson';

const kept = new WeakMap<object, Promise<Uint8Array>>();
const waiting = new Map<number, { resolve: (bytes: Uint8Array) => void; reject: (e: unknown) => void }>();
let worker: Worker | null | undefined;
let nextId = 0;

const onMainThread = (item: unknown) => new TextEncoder().encode(listedRecordText(item));

function startWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'function' ? new Worker(new URL('./recordTextWorker.ts', import.meta.url), { type: 'module' }) : null;
  } catch (error) {
    logWarn('project-save', 'Record text worker could not start', error);
    worker = null;
  }
  worker?.addEventListener('message', (event: MessageEvent<{ id: number; bytes?: Uint8Array; error?: string }>) => {
    const { id, bytes, error } = event.data;
    const call = waiting.get(id);
    waiting.delete(id);
    if (bytes) call?.resolve(bytes);
    else call?.reject(new Error(error ?? 'no answer'));
  });
  worker?.addEventListener('error', (event) => {
    // A worker that fails to load: what it was asked is made here, and nothing more goes to it.
    logWarn('project-save', 'Record text worker failed', event.message);
    worker?.terminate();
    worker = null;
    for (const call of waiting.values()) call.reject(new Error('worker failed'));
    waiting.clear();
  });
  return worker;
}

function inWorker(w: Worker, item: unknown): Promise<Uint8Array> {
  nextId += 1;
  const id = nextId;
  return new Promise<Uint8Array>((resolve, reject) => {
    waiting.set(id, { resolve, reject });
    w.postMessage({ id, item });
  }).catch(() => onMainThread(item));
}

/** The record's text as it stands in a project file, as UTF-8 bytes. */
export function largeRecordBytes(item: object): Promise<Uint8Array> {
  let bytes = kept.get(item);
  if (!bytes) {
    const w = startWorker();
    bytes = w ? inWorker(w, item) : Promise.resolve().then(() => onMainThread(item));
    kept.set(item, bytes);
  }
  return bytes;
}

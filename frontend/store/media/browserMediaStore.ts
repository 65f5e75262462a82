// Media blobs kept in the webview's IndexedDB: imported and restored media of the
// browser build, the desktop build's fallback copies and the remote-media cache.
// Every call opens its own connection for one transaction; nothing is evicted.
import { fnv1aHex } from '../../core/hash';
import { makeObjectUrl } from './objectUrls';

export const browserMediaDbName = 'mivo-ai-studio-browser-media';
export const browserMediaDbVersion = 1;
export const browserMediaStoreName = 'media';
export const browserMediaPrefix = 'browser-media://';

export interface BrowserMediaRecord {
  id: string;
  blob: Blob;
  name: string;
  mimeType: string;
  createdAt: number;
}

export function isBrowserMediaRef(value: unknown): boolean {
  return typeof value === 'string' && value.startsWith(browserMediaPrefix);
}

const idOf = (ref: unknown) => String(ref).slice(browserMediaPrefix.length);

/** File name reduced to [A-Za-z0-9_.-], runs of other characters as one "-", last 48 kept. */
export function sanitizeMediaName(name: string): string {
  const cleaned = String(name ?? '').replace(/[^A-Za-z0-9_.-]+/g, '-').slice(-48);
  return cleaned || 'asset';
}

export function randomBase36(length: number): string {
  let out = '';
  while (out.length < length) out += Math.random().toString(36).slice(2);
  return out.slice(0, length);
}

export function storedMediaId(name: string, now = Date.now()): string {
  return `${now}-${randomBase36(6)}-${sanitizeMediaName(name)}`;
}

function indexedDbFactory(): IDBFactory | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as { indexedDB?: IDBFactory }).indexedDB ?? undefined;
}

export function openBrowserMediaDb(): Promise<IDBDatabase> {
  const factory = indexedDbFactory();
  if (!factory) return Promise.reject(new Error('IndexedDB is unavailable'));
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(browserMediaDbName, browserMediaDbVersion);
    } catch (e) {
      reject(e);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(browserMediaStoreName)) {
        db.createObjectStore(browserMediaStoreName, { keyPath: 'id' });
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('Unable to open browser media store'));
    request.onblocked = () => undefined;
  });
}

type StoreOp = { kind: 'get'; id: string } | { kind: 'put'; record: BrowserMediaRecord } | { kind: 'delete'; id: string };

/** One request in one transaction on its own connection. */
export async function browserMediaTransaction<T>(op: StoreOp): Promise<T> {
  const db = await openBrowserMediaDb();
  return new Promise<T>((resolve, reject) => {
    let request: IDBRequest | undefined;
    let tx: IDBTransaction;
    try {
      tx = db.transaction(browserMediaStoreName, op.kind === 'get' ? 'readonly' : 'readwrite');
      const store = tx.objectStore(browserMediaStoreName);
      request = op.kind === 'get' ? store.get(op.id) : op.kind === 'put' ? store.put(op.record) : store.delete(op.id);
    } catch (e) {
      db.close();
      reject(e);
      return;
    }
    const req = request;
    // A write counts only once committed: a quota error can still abort it after
    // its request succeeded, and its reference must then never be handed out.
    const waitForCommit = op.kind !== 'get';
    req.onsuccess = () => {
      if (!waitForCommit) resolve(req.result as T);
    };
    req.onerror = () => reject(req.error ?? new Error('Browser media store request failed'));
    tx.oncomplete = () => {
      db.close();
      if (waitForCommit) resolve(req.result as T);
    };
    tx.onerror = () => {
      db.close();
      reject(tx.error ?? req.error ?? new Error('Browser media store transaction failed'));
    };
    tx.onabort = () => {
      db.close();
      reject(tx.error ?? req.error ?? new Error('Browser media store transaction aborted'));
    };
  });
}

export async function putBrowserMedia(blob: Blob, name: string, mimeType: string): Promise<string> {
  const id = storedMediaId(name);
  await browserMediaTransaction({ kind: 'put', record: { id, blob, name, mimeType, createdAt: Date.now() } });
  return browserMediaPrefix + id;
}

export async function getBrowserMedia(ref: unknown): Promise<Blob | null> {
  if (!isBrowserMediaRef(ref)) return null;
  const record = await browserMediaTransaction<BrowserMediaRecord | undefined>({ kind: 'get', id: idOf(ref) });
  return record?.blob ?? null;
}

export async function deleteBrowserMedia(ref: unknown): Promise<void> {
  if (!isBrowserMediaRef(ref)) return;
  await browserMediaTransaction({ kind: 'delete', id: idOf(ref) });
}

/** A new object URL of the stored blob (the caller revokes it), or null. */
export async function browserMediaObjectUrl(ref: unknown): Promise<string | null> {
  const blob = await getBrowserMedia(ref);
  return blob ? makeObjectUrl(blob) : null;
}

export async function remoteMediaCacheId(url: string): Promise<string> {
  const bytes = new TextEncoder().encode(url);
  const subtle = globalThis.crypto?.subtle;
  if (subtle && typeof subtle.digest === 'function') {
    const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
    return `remote-${[...digest].map((b) => b.toString(16).padStart(2, '0')).join('')}`;
  }
  return `remote-${fnv1aHex(bytes)}`;
}

export async function getCachedRemoteMedia(url: string): Promise<Blob | null> {
  if (!url || !indexedDbFactory()) return null;
  const id = await remoteMediaCacheId(url);
  const record = await browserMediaTransaction<BrowserMediaRecord | undefined>({ kind: 'get', id });
  return record?.blob ?? null;
}

export async function cacheRemoteMedia(url: string, blob: Blob, name = 'generated-media', mimeType?: string): Promise<void> {
  if (!url || !indexedDbFactory()) return;
  const id = await remoteMediaCacheId(url);
  const type = mimeType || blob.type || 'application/octet-stream';
  await browserMediaTransaction({ kind: 'put', record: { id, blob, name, mimeType: type, createdAt: Date.now() } });
}

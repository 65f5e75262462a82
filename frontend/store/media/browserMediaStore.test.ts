import { afterEach, describe, expect, it, vi } from 'vitest';
import { installNodeBlob } from './testing';
import {
  browserMediaObjectUrl,
  cacheRemoteMedia,
  deleteBrowserMedia,
  getBrowserMedia,
  getCachedRemoteMedia,
  isBrowserMediaRef,
  putBrowserMedia,
  remoteMediaCacheId,
  sanitizeMediaName,
} from './browserMediaStore';

installNodeBlob();

const text = async (blob: Blob | null) => (blob ? await blob.text() : null);

afterEach(() => vi.restoreAllMocks());

describe('browser media store', () => {
  it.each([
    ['图片.png', '-.png'],
    ['a b  c.mp4', 'a-b-c.mp4'],
    ['', 'asset'],
    ['x'.repeat(60) + '.png', 'x'.repeat(44) + '.png'],
  ])('sanitises %j to %j', (name, expected) => {
    expect(sanitizeMediaName(name)).toBe(expected);
  });

  it('stores each put under a new id and reads, deletes by reference', async () => {
    const blob = new Blob(['pixels'], { type: 'image/png' });
    const a = await putBrowserMedia(blob, '图片.png', 'image/png');
    const b = await putBrowserMedia(blob, '图片.png', 'image/png');
    expect(a).not.toBe(b);
    expect(a).toMatch(/^browser-media:\/\/\d+-[0-9a-z]{6}--\.png$/);
    expect(await text(await getBrowserMedia(a))).toBe('pixels');
    await deleteBrowserMedia(a);
    expect(await getBrowserMedia(a)).toBeNull();
    expect(await browserMediaObjectUrl(a)).toBeNull();
    expect(await text(await getBrowserMedia(b))).toBe('pixels');
  });

  it('a write aborted after its request succeeded (storage full) fails and hands out no reference', async () => {
    const put = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
      const request = put.apply(this, args);
      request.addEventListener('success', () => request.transaction?.abort());
      return request;
    });
    await expect(putBrowserMedia(new Blob(['big']), 'a.mp4', 'video/mp4')).rejects.toThrow('Browser media store transaction aborted');
    await expect(cacheRemoteMedia('https://a.test/v.mp4', new Blob(['big']))).rejects.toThrow();
    vi.restoreAllMocks();
    expect(await getCachedRemoteMedia('https://a.test/v.mp4')).toBeNull();
  });

  it('answers null for a plain address without opening the database', async () => {
    const open = vi.spyOn(window.indexedDB, 'open');
    expect(await getBrowserMedia('https://example.test/a.png')).toBeNull();
    expect(await browserMediaObjectUrl('assets/images/a.png')).toBeNull();
    await deleteBrowserMedia('blob:x');
    expect(open).not.toHaveBeenCalled();
    expect(isBrowserMediaRef('browser-media://')).toBe(true);
    expect(await getBrowserMedia('browser-media://')).toBeNull();
  });

  it('keeps one cache record per address, the later blob', async () => {
    const url = 'https://cdn.example.test/v.mp4';
    await cacheRemoteMedia(url, new Blob(['one']));
    await cacheRemoteMedia(url, new Blob(['two'], { type: 'video/mp4' }));
    expect(await text(await getCachedRemoteMedia(url))).toBe('two');
    expect(await getCachedRemoteMedia('')).toBeNull();
  });

  it('uses SHA-256 ids, or FNV-1a without Web Crypto', async () => {
    expect(await remoteMediaCacheId('https://a.test/x')).toMatch(/^remote-[0-9a-f]{64}$/);
    vi.spyOn(globalThis.crypto, 'subtle', 'get').mockReturnValue(undefined as unknown as SubtleCrypto);
    // FNV-1a of "a" is e40c292c.
    expect(await remoteMediaCacheId('a')).toBe('remote-e40c292c');
  });

  it('without IndexedDB: the cache is skipped, stored media fails', async () => {
    const idb = window.indexedDB;
    Object.defineProperty(window, 'indexedDB', { value: undefined, configurable: true });
    try {
      expect(await getCachedRemoteMedia('https://a.test/x')).toBeNull();
      await expect(cacheRemoteMedia('https://a.test/x', new Blob(['x']))).resolves.toBeUndefined();
      await expect(putBrowserMedia(new Blob(['x']), 'a.png', 'image/png')).rejects.toThrow('IndexedDB is unavailable');
    } finally {
      Object.defineProperty(window, 'indexedDB', { value: idb, configurable: true });
    }
  });
});

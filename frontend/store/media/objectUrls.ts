// Object addresses (blob:) of media, kept with the blob behind each. The desktop page's policy
// lets no fetch read a blob: address ("Load failed"), so a read of one takes its blob from here;
// a read holds the blob from its start, so a revoke meanwhile cannot break it.
const blobs = new Map<string, Blob>();

export const isObjectUrl = (url: unknown): url is string => typeof url === 'string' && url.startsWith('blob:');

/** A new object address of `blob`; the caller revokes it with `revokeObjectUrl`. */
export function makeObjectUrl(blob: Blob): string {
  const url = URL.createObjectURL(blob);
  blobs.set(url, blob);
  return url;
}

export function revokeObjectUrl(url: string): void {
  blobs.delete(url);
  try {
    URL.revokeObjectURL(url);
  } catch {
    // already gone
  }
}

/** The blob behind an address made here and not yet revoked, or null. */
export const blobOfObjectUrl = (url: string): Blob | null => blobs.get(url) ?? null;

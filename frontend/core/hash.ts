// A short, stable hash of bytes (32-bit FNV-1a, eight hex digits): for names, not for security.
export function fnv1aHex(bytes: Uint8Array): string {
  let hash = 2166136261;
  for (const byte of bytes) {
    hash ^= byte;
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

// File names made from user text (node names, project names).

/** A file-name stem: trimmed, a short extension dropped, characters Windows refuses replaced, at most 96 characters. */
export function safeFileStem(name: string, fallback: string): string {
  let s = (name ?? '').trim() || fallback;
  s = s.replace(/\.[a-z0-9]{2,5}$/i, '');
  s = s.replace(/[\\/:*?"<>|]/g, '_').replace(/\s+/g, ' ').replace(/[. ]+$/, '').trim();
  if (!s) return fallback;
  return s.slice(0, 96);
}

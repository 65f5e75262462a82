// Colours of references by the referenced node's stored type, and the joiner of the
// older plain-text "@label" form.
const colors: Record<string, string> = { text: '#f59e0b', image: '#3b82f6', video: '#ef4444', audio: '#22c55e', doodle: '#a855f7' };

export const referenceTypeColor = (type: string) => colors[type] ?? '#888';

/** U+2060, optionally written after "@label" in older prompts. */
export const referenceTagJoiner = '\u2060';

/** What a text tile shows: the first character after leading quotes and blanks, else "文". */
export function textTileGlyph(ref: { content?: string; name?: string; label?: string }): string {
  const text = [ref.content, ref.name, ref.label].find((v) => typeof v === 'string' && v.trim() !== '') ?? '';
  const rest = text.trim().replace(/^["'“‘\s]+/, '');
  return rest ? Array.from(rest)[0] : '文';
}

/** data:, blob: and http(s) addresses are direct: a failed load keeps its element. */
export const isDirectSource = (src: string) => /^(data:|blob:|https?:\/\/)/i.test(src);

// Edits of a music node's style tags ("audioStyle", "audioNegativeStyle": tags joined by ", ").
import type { NodeRecordLike } from '../api/fields';
import { splitStyleTags } from '../audio/audioSettings';

export type StyleField = 'audioStyle' | 'audioNegativeStyle';

/** The field's write after toggling `tag`; null for a blank tag. */
export function toggleStyleTag(node: NodeRecordLike, field: StyleField, tag: string): Record<string, string> | null {
  const t = tag.trim();
  if (!t) return null;
  const tags = splitStyleTags(node[field]);
  const next = tags.includes(t) ? tags.filter((x) => x !== t) : [...tags, t];
  return { [field]: next.join(', ') };
}

/** The field's write after adding a typed tag; null when it is blank or already there. */
export function addCustomStyleTag(node: NodeRecordLike, field: StyleField, typed: string): Record<string, string> | null {
  const t = typed.trim();
  if (!t) return null;
  const tags = splitStyleTags(node[field]);
  if (tags.includes(t)) return null;
  return { [field]: [...tags, t].join(', ') };
}

// The prompt editor's content as DOM: reference tokens, text and line breaks, read
// back into segments. Everything is built with DOM calls; labels and addresses from a
// project never pass through HTML.
import { normalizePromptSegments, promptCaretAnchor, stripCaretAnchors, type PromptSegment } from '../prompt/segments';

export interface PromptReference {
  nodeId: string;
  label: string;
  type: string;
  previewUrl: string;
  color: string;
}

const safePreviewPrefixes = ['http://', 'https://', 'data:image/', 'blob:', 'asset://localhost/', 'mivo://'];

/** Only web, inline-image, blob and the app's own asset addresses are shown as pictures. */
export const isSafePreviewUrl = (url: unknown): url is string =>
  typeof url === 'string' && safePreviewPrefixes.some((p) => url.slice(0, p.length).toLowerCase() === p);

/** A CSS `url("…")` of an address: quotes written as %22, backslashes and line breaks escaped. */
function cssUrl(url: string): string {
  const escaped = url.replace(/"/g, '%22').replace(/[\\\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `url("${escaped}")`;
}

/** Sets a background picture through the CSSOM, or nothing for an address that is not safe. */
function setBackgroundPicture(el: HTMLElement, url: string): boolean {
  if (!isSafePreviewUrl(url)) return false;
  el.style.backgroundImage = cssUrl(url);
  el.style.backgroundSize = 'cover';
  el.style.backgroundPosition = 'center';
  return true;
}

const glyphOf = (ref: PromptReference | undefined) => {
  if (!ref) return '@';
  if (ref.type === 'video') return '▶';
  if (ref.type === 'audio') return '♫';
  return Array.from(ref.label)[0] ?? '@';
};

export function buildToken(doc: Document, nodeId: string, ref: PromptReference | undefined): HTMLSpanElement {
  const token = doc.createElement('span');
  token.dataset.promptReferenceId = nodeId;
  token.dataset.promptReferenceToken = 'true';
  token.contentEditable = 'false';
  token.className = 'prompt-reference-token';
  Object.assign(token.style, {
    display: 'inline-flex',
    alignItems: 'center',
    gap: '3px',
    height: '22px',
    maxWidth: '160px',
    padding: '0 4px 0 2px',
    margin: '0 2px',
    borderRadius: '6px',
    fontSize: '11px',
    verticalAlign: '-4px',
    userSelect: 'none',
    background: `${ref?.color ?? '#888'}22`,
    border: `1px solid ${ref?.color ?? '#888'}66`,
  } satisfies Partial<CSSStyleDeclaration>);
  const thumb = doc.createElement('span');
  Object.assign(thumb.style, { width: '14px', height: '14px', borderRadius: '3px', flex: 'none', display: 'inline-flex', alignItems: 'center', justifyContent: 'center', fontSize: '9px' });
  const pictured = !!ref && (ref.type === 'image' || ref.type === 'doodle') && !!ref.previewUrl && setBackgroundPicture(thumb, ref.previewUrl);
  if (!pictured) thumb.textContent = glyphOf(ref);
  const label = doc.createElement('span');
  label.textContent = ref ? ref.label : '引用';
  Object.assign(label.style, { maxWidth: '110px', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' });
  const remove = doc.createElement('span');
  remove.dataset.removePromptReference = 'true';
  remove.title = `移除 ${ref ? ref.label : '引用'}`;
  remove.textContent = '×';
  Object.assign(remove.style, { cursor: 'pointer', opacity: '0.6', padding: '0 1px' });
  token.append(thumb, label, remove);
  return token;
}

export const isToken = (node: Node | null | undefined): node is HTMLElement =>
  !!node && node.nodeType === 1 && (node as HTMLElement).dataset.promptReferenceToken === 'true';

export const isLoneAnchor = (node: Node | null | undefined) => !!node && node.nodeType === 3 && node.textContent === promptCaretAnchor;

/** Empties the element and draws the segments; a token at the end gets a caret anchor after it. */
export function renderSegmentsInto(el: HTMLElement, segments: readonly PromptSegment[], references: readonly PromptReference[]): void {
  const doc = el.ownerDocument;
  const byId = new Map(references.map((r) => [r.nodeId, r] as const));
  el.replaceChildren();
  for (const s of segments) {
    if (s.type === 'reference') {
      el.append(buildToken(doc, s.nodeId, byId.get(s.nodeId)));
      continue;
    }
    stripCaretAnchors(s.text)
      .split('\n')
      .forEach((piece, i) => {
        if (i > 0) el.append(doc.createElement('br'));
        if (piece) el.append(doc.createTextNode(piece));
      });
  }
  if (isToken(el.lastChild)) el.append(doc.createTextNode(promptCaretAnchor));
}

const blockTags = new Set(['DIV', 'P']);

/** The segments of the element's content, in normal form. */
export function readSegmentsFrom(el: HTMLElement): PromptSegment[] {
  const out: PromptSegment[] = [];
  const walk = (parent: Node) => {
    for (const child of Array.from(parent.childNodes)) {
      if (child.nodeType === 3) {
        out.push({ type: 'text', text: child.textContent ?? '' });
        continue;
      }
      if (child.nodeType !== 1) continue;
      const element = child as HTMLElement;
      const id = element.dataset.promptReferenceId;
      if (id !== undefined) {
        out.push({ type: 'reference', nodeId: id });
        continue;
      }
      if (element.tagName === 'BR') {
        out.push({ type: 'text', text: '\n' });
        continue;
      }
      walk(element);
      if (blockTags.has(element.tagName) && element !== el && element.nextSibling) out.push({ type: 'text', text: '\n' });
    }
  };
  walk(el);
  return normalizePromptSegments(out);
}

// The body of a text node: its text, read-only until a double press starts editing.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { NodeBodyProps } from '../../core/nodeKinds';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { readString } from '../api/fields';

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function TextBody({ node, api, isEditing, setIsEditing, fontSize, isLightBackground = false, textareaRef }: NodeBodyProps) {
  const { t } = useI18n();
  const own = useRef<HTMLTextAreaElement | null>(null);
  const ref = textareaRef ?? own;
  const content = readString(node.content);
  // The field shows what is typed at once; the node's record reaches the views once the typing
  // pauses, and any other text it gets (undo, a run, an import) replaces the field's. A render
  // of an older graph than the one held (keys typed before it drew) replaces nothing.
  const [text, setText] = useState(content);
  const typed = useRef(content);
  const [stored, setStored] = useState(content);
  if (stored !== content) {
    setStored(content);
    if (content !== typed.current) {
      const latest = api.getNodes().find((n) => n.id === node.id);
      if (!latest || readString(latest.content) === content) {
        typed.current = content;
        setText(content);
      }
    }
  }
  // A scroll container only while its text overflows or is edited: one that cannot scroll is
  // drawn the same and costs each frame of a pan a clip, a scroll layer and its repaints.
  const overflows = useTextOverflow(ref, text, fontSize, isEditing);
  const scrolls = isEditing || overflows;
  useEffect(() => {
    if (isEditing) ref.current?.focus();
    // Editing ends on deselection: the field gives the keys back to the canvas.
    else if (ref.current && document.activeElement === ref.current) ref.current.blur();
  }, [isEditing, ref]);
  return (
    <textarea
      ref={ref}
      data-node-id={node.id}
      data-testid="canvas-node-text"
      readOnly={!isEditing}
      className={`h-full w-full resize-none bg-transparent outline-none ${scrolls ? 'overflow-y-auto' : 'overflow-clip'} ${isEditing ? 'cursor-text' : 'cursor-grab'}`}
      style={{ padding: '14px 18px', fontSize, color: isLightBackground ? '#1a1a1a' : '#ddd' }}
      placeholder={isEditing ? '' : t('textPlaceholder')}
      value={text}
      onChange={(e) => {
        if (!isEditing) return;
        typed.current = e.target.value;
        setText(e.target.value);
        api.onContentChange(node.id, e.target.value, true);
      }}
      onDoubleClick={(e) => {
        if (isEditing) return;
        e.stopPropagation();
        setIsEditing(true);
      }}
      onWheel={stop}
      onTouchMove={stop}
      onKeyDown={(e) => {
        if (!isEditing) return;
        if (e.key === 'Escape') ref.current?.blur();
      }}
    />
  );
}

/**
 * Whether the field's text is taller (or wider) than the field: read again when the text, the
 * font or the field's size changes. An edited field scrolls anyway, so a key reads no layout;
 * once editing ends it keeps scrolling (and its scroll offset) until it is read again.
 */
function useTextOverflow(ref: { current: HTMLTextAreaElement | null }, text: string, fontSize: number | undefined, isEditing: boolean): boolean {
  const [overflows, setOverflows] = useState<boolean | null>(false);
  const [wasEditing, setWasEditing] = useState(isEditing);
  if (wasEditing !== isEditing) {
    setWasEditing(isEditing);
    if (!isEditing) setOverflows(null);
  }
  const editingRef = useRef(isEditing);
  editingRef.current = isEditing;
  const read = useCallback(() => {
    const el = ref.current;
    if (el && !editingRef.current) setOverflows(el.scrollHeight > el.clientHeight || el.scrollWidth > el.clientWidth);
  }, [ref]);
  useLayoutEffect(read, [read, text, fontSize, isEditing]);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const sized = new ResizeObserver(read);
    sized.observe(el);
    return () => sized.disconnect();
  }, [ref, read]);
  return overflows !== false;
}

// The body of a text node: its text, read-only until a double press starts editing.
import { useEffect, useRef } from 'react';
import type { NodeBodyProps } from '../../core/nodeKinds';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { readString } from '../api/fields';

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function TextBody({ node, api, isEditing, setIsEditing, fontSize, isLightBackground = false, textareaRef }: NodeBodyProps) {
  const { t } = useI18n();
  const own = useRef<HTMLTextAreaElement | null>(null);
  const ref = textareaRef ?? own;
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
      className={`h-full w-full resize-none overflow-y-auto bg-transparent outline-none ${isEditing ? 'cursor-text' : 'cursor-grab'}`}
      style={{ padding: '14px 18px', fontSize, color: isLightBackground ? '#1a1a1a' : '#ddd' }}
      placeholder={isEditing ? '' : t('textPlaceholder')}
      value={readString(node.content)}
      onChange={(e) => {
        if (isEditing) api.onContentChange(node.id, e.target.value);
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

// The "@" menu of the prompt editor: one row per reference, chosen by click, number key or Enter.
import { AudioLines, Image as ImageIcon, Video } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { isSafePreviewUrl, type PromptReference } from './editorDom';

interface ReferenceMenuProps {
  position: { left: number; top: number };
  references: readonly PromptReference[];
  activeRow: number;
  isLight: boolean;
  onHoverRow: (index: number) => void;
  onChoose: (nodeId: string) => void;
}

function RowThumb({ reference }: { reference: PromptReference }) {
  const box = 'flex h-8 w-8 flex-none items-center justify-center overflow-hidden rounded-md bg-black/10';
  if ((reference.type === 'image' || reference.type === 'doodle') && isSafePreviewUrl(reference.previewUrl)) {
    return (
      <span className={box}>
        <img src={reference.previewUrl} alt="" draggable={false} className="h-full w-full object-cover" />
      </span>
    );
  }
  const Icon = reference.type === 'video' ? Video : reference.type === 'audio' ? AudioLines : ImageIcon;
  return (
    <span className={box} style={{ color: reference.color }}>
      <Icon size={15} />
    </span>
  );
}

export function ReferenceMenu({ position, references, activeRow, isLight, onHoverRow, onChoose }: ReferenceMenuProps) {
  const listRef = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-row-index="${activeRow}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [activeRow]);
  return createPortal(
    <div
      data-ref-menu=""
      data-testid="prompt-reference-menu"
      className={`fixed overflow-y-auto rounded-xl border p-1 shadow-2xl ${isLight ? 'border-black/10 bg-white text-neutral-900' : 'border-white/10 bg-neutral-900 text-neutral-100'}`}
      style={{ left: position.left, top: position.top, zIndex: 12000, minWidth: 210, maxHeight: 'min(360px, 70vh)', overscrollBehavior: 'contain' }}
      onMouseDown={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onPointerDown={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
      ref={listRef}
    >
      <div className="px-2 py-1 text-[11px] opacity-60">选择引用素材（可按 1–9）</div>
      {references.map((r, i) => (
        <div
          key={r.nodeId}
          role="option"
          aria-selected={i === activeRow}
          data-row-index={i}
          className={`flex h-11 cursor-pointer items-center gap-2 rounded-lg px-2 ${i === activeRow ? (isLight ? 'bg-black/5' : 'bg-white/10') : ''}`}
          onMouseEnter={() => onHoverRow(i)}
          onClick={(e) => {
            e.stopPropagation();
            onChoose(r.nodeId);
          }}
        >
          <RowThumb reference={r} />
          <span className="min-w-0 flex-1">
            <span className="block truncate text-xs font-medium">{r.label}</span>
            <span className="block truncate text-[10px] opacity-55">插入到当前光标位置</span>
          </span>
        </div>
      ))}
    </div>,
    document.body,
  );
}

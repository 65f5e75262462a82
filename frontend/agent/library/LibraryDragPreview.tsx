// The label that follows the pointer while a library item is dragged onto the canvas:
// its kind icon and its name, never catching the pointer.
import { createPortal } from 'react-dom';
import { AudioLines, BookText, Image, SquarePlay, type LucideIcon } from 'lucide-react';
import type { DragPreview } from '../../store/library/libraryDrag';

/** How far right of and below the pointer the label's corner sits. */
export const dragLabelOffset = 18;

const kindIcons: Record<string, LucideIcon> = { text: BookText, video: SquarePlay, audio: AudioLines };

// Own members only: a stored type such as "constructor" is just another kind, shown as an image.
export const dragKindIcon = (type: string): LucideIcon => (Object.prototype.hasOwnProperty.call(kindIcons, type) ? kindIcons[type] : Image);

export function LibraryDragPreview({ preview, isLight }: { preview: DragPreview | null; isLight: boolean }) {
  if (!preview || typeof document === 'undefined') return null;
  const Icon = dragKindIcon(preview.type);
  return createPortal(
    <div
      data-testid="library-drag-preview"
      className="pointer-events-none fixed"
      style={{ left: preview.x + dragLabelOffset, top: preview.y + dragLabelOffset, zIndex: 99998 }}
    >
      <div
        className={`flex min-w-[140px] max-w-[220px] items-center gap-2 rounded-2xl border px-3 py-2 shadow-[0_18px_40px_rgba(0,0,0,0.22)] ${
          isLight ? 'border-black/10 bg-white/95 text-[#222]' : 'border-white/10 bg-[#18181b]/92 text-white'
        }`}
      >
        <Icon size={16} className="shrink-0 opacity-70" />
        {preview.name ? <span className="min-w-0 truncate text-[12px] font-medium">{preview.name}</span> : null}
      </div>
    </div>,
    document.body,
  );
}

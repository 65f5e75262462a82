// The crop rectangle laid over the workbench's displayed image. It keeps no rectangle:
// every drag step goes to the host, which passes it back as `rect`.
import { useEffect, useRef, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { nextCropRect, type CropDragMode, type CropRect } from './cropRect';

export interface ImageCropOverlayProps {
  rect: CropRect;
  onChange: (rect: CropRect) => void;
  aspectRatio?: number | null;
}

interface DragRecord {
  pointerId: number;
  captureTarget: Element;
  mode: CropDragMode;
  startX: number;
  startY: number;
  startRect: CropRect;
}

const handles: { mode: CropDragMode; label: string; cursor: string; place: CSSProperties }[] = [
  { mode: 'north-west', label: '调整左上裁切边界', cursor: 'nwse-resize', place: { left: -8, top: -8 } },
  { mode: 'north-east', label: '调整右上裁切边界', cursor: 'nesw-resize', place: { right: -8, top: -8 } },
  { mode: 'south-west', label: '调整左下裁切边界', cursor: 'nesw-resize', place: { left: -8, bottom: -8 } },
  { mode: 'south-east', label: '调整右下裁切边界', cursor: 'nwse-resize', place: { right: -8, bottom: -8 } },
];

const guides: CSSProperties[] = [
  { left: '33.333%', top: 0, bottom: 0, borderLeftWidth: 1 },
  { left: '66.667%', top: 0, bottom: 0, borderLeftWidth: 1 },
  { top: '33.333%', left: 0, right: 0, borderTopWidth: 1 },
  { top: '66.667%', left: 0, right: 0, borderTopWidth: 1 },
];

export default function ImageCropOverlay({ rect, onChange, aspectRatio = null }: ImageCropOverlayProps) {
  const rootRef = useRef<HTMLDivElement | null>(null);
  const dragRef = useRef<DragRecord | null>(null);
  const latest = useRef({ rect, onChange, aspectRatio });
  latest.current = { rect, onChange, aspectRatio };

  const endDrag = () => {
    const drag = dragRef.current;
    if (!drag) return;
    dragRef.current = null;
    try {
      if (drag.captureTarget.hasPointerCapture(drag.pointerId)) drag.captureTarget.releasePointerCapture(drag.pointerId);
    } catch {
      // The element may already be gone; the drag is over either way.
    }
  };

  // Window listeners live as long as the overlay: a release anywhere, focus loss or
  // Escape ends the drag. Keys are never consumed.
  useEffect(() => {
    const onWindowPointerEnd = (e: PointerEvent) => {
      if (dragRef.current && e.pointerId === dragRef.current.pointerId) endDrag();
    };
    const onKeyDown = (e: KeyboardEvent) => {
      if (e.key === 'Escape') endDrag();
    };
    window.addEventListener('pointerup', onWindowPointerEnd, true);
    window.addEventListener('pointercancel', onWindowPointerEnd, true);
    window.addEventListener('blur', endDrag);
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('pointerup', onWindowPointerEnd, true);
      window.removeEventListener('pointercancel', onWindowPointerEnd, true);
      window.removeEventListener('blur', endDrag);
      window.removeEventListener('keydown', onKeyDown);
      endDrag();
    };
  }, []);

  const startDrag = (mode: CropDragMode) => (e: ReactPointerEvent<HTMLElement>) => {
    e.preventDefault();
    e.stopPropagation();
    endDrag();
    const target = e.currentTarget;
    try {
      target.setPointerCapture(e.pointerId);
    } catch {
      // Without capture the window listeners still end the drag.
    }
    dragRef.current = { pointerId: e.pointerId, captureTarget: target, mode, startX: e.clientX, startY: e.clientY, startRect: latest.current.rect };
  };

  const onPointerMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    const drag = dragRef.current;
    if (!drag || e.pointerId !== drag.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    const root = rootRef.current;
    if (!root) return;
    // Measured at every move, so a zoomed or panned workbench maps correctly.
    const box = root.getBoundingClientRect();
    const next = nextCropRect(drag.mode, drag.startRect, { startX: drag.startX, startY: drag.startY, x: e.clientX, y: e.clientY }, box, latest.current.aspectRatio);
    if (next) latest.current.onChange(next);
  };

  const onPointerEnd = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (dragRef.current && e.pointerId === dragRef.current.pointerId) endDrag();
  };

  const onLostCapture = (e: ReactPointerEvent<HTMLElement>) => {
    const drag = dragRef.current;
    if (drag && e.pointerId === drag.pointerId && e.target === drag.captureTarget) endDrag();
  };

  return (
    <div
      ref={rootRef}
      data-testid="image-crop-overlay"
      className="absolute inset-0 overflow-hidden"
      style={{ zIndex: 40, touchAction: 'none' }}
      onMouseDown={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerEnd}
      onPointerCancel={onPointerEnd}
      onLostPointerCapture={onLostCapture}
    >
      <div
        data-crop-rect
        className="absolute border-2 border-white"
        style={{
          left: `${rect.x * 100}%`,
          top: `${rect.y * 100}%`,
          width: `${rect.width * 100}%`,
          height: `${rect.height * 100}%`,
          cursor: 'move',
          boxShadow: '0 0 0 9999px rgba(0,0,0,0.58)',
        }}
        onPointerDown={startDrag('move')}
      >
        {guides.map((style, i) => (
          <div key={i} className="pointer-events-none absolute border-dashed" style={{ ...style, borderColor: 'rgba(255,255,255,0.5)' }} />
        ))}
        {handles.map((h) => (
          <button
            key={h.mode}
            type="button"
            aria-label={h.label}
            data-crop-handle={h.mode}
            className="absolute border border-white p-0"
            style={{
              ...h.place,
              width: 14,
              height: 14,
              borderRadius: 6,
              background: '#111',
              boxShadow: '0 2px 8px rgba(0,0,0,0.55)',
              cursor: h.cursor,
            }}
            onPointerDown={startDrag(h.mode)}
          />
        ))}
      </div>
    </div>
  );
}

// The lazy loader takes the view by its name.
export { ImageCropOverlay };

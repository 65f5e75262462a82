// The workbench's full-window layer: a portal over the dimmed canvas that keeps the
// workbench's presses, clicks, keys and wheels from the node and the canvas behind.
import { useEffect, type KeyboardEvent as ReactKeyboardEvent, type MutableRefObject, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

interface MediaWorkbenchOverlayProps {
  isOpen: boolean;
  overlayRef: MutableRefObject<HTMLDivElement | null>;
  onKeyDownCapture: (e: ReactKeyboardEvent<HTMLDivElement>) => void;
  /** A native, non-passive wheel handler (the default action is always prevented). */
  onWheel: (e: WheelEvent) => void;
  children: ReactNode;
}

const stop = (e: { stopPropagation(): void }) => e.stopPropagation();

export function MediaWorkbenchOverlay({ isOpen, overlayRef, onKeyDownCapture, onWheel, children }: MediaWorkbenchOverlayProps) {
  useEffect(() => {
    const el = overlayRef.current;
    if (!isOpen || !el) return;
    const wheel = (e: WheelEvent) => {
      e.preventDefault();
      e.stopPropagation();
      onWheel(e);
    };
    el.addEventListener('wheel', wheel, { passive: false });
    return () => el.removeEventListener('wheel', wheel);
  }, [isOpen, overlayRef, onWheel]);

  if (!isOpen || typeof document === 'undefined') return null;
  return createPortal(
    <div
      ref={overlayRef}
      data-media-workbench-root="true"
      data-testid="media-workbench"
      tabIndex={-1}
      className="fixed inset-0 flex items-center justify-center overflow-hidden outline-none"
      style={{ zIndex: 10010, background: 'rgba(0,0,0,0.5)', backdropFilter: 'blur(12px)', WebkitBackdropFilter: 'blur(12px)' }}
      onClick={stop}
      onMouseDown={stop}
      onPointerDown={stop}
      onDoubleClickCapture={stop}
      onKeyDownCapture={onKeyDownCapture}
    >
      {children}
    </div>,
    document.body,
  );
}

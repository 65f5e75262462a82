// A popover of the top toolbar: fixed under its button, kept inside the window, open while
// the toolbar's popover state names it. Clicks elsewhere leave it open.
import { useLayoutEffect, useState, type CSSProperties, type ReactNode, type RefObject } from 'react';
import { placePopover, type PopoverPlacement } from '../../../nodes/controls/placement';

interface ToolbarPopoverProps {
  anchor: RefObject<HTMLElement | null>;
  width: number;
  height: number;
  testId: string;
  style: CSSProperties;
  children: ReactNode;
}

export function ToolbarPopover({ anchor, width, height, testId, style, children }: ToolbarPopoverProps) {
  const [place, setPlace] = useState<PopoverPlacement | null>(null);
  useLayoutEffect(() => {
    const measure = () => {
      const el = anchor.current;
      if (el) setPlace(placePopover(el.getBoundingClientRect(), width, height));
    };
    measure();
    window.addEventListener('resize', measure);
    return () => window.removeEventListener('resize', measure);
  }, [anchor, width, height]);
  if (!place) return null;
  return (
    <div
      data-testid={testId}
      className="overflow-y-auto rounded-xl border p-1.5 shadow-xl"
      style={{ ...style, position: 'fixed', left: place.left, top: place.top, bottom: place.bottom, width: place.width, maxHeight: place.maxHeight }}
      onPointerDown={(e) => e.stopPropagation()}
      onWheel={(e) => e.stopPropagation()}
    >
      {children}
    </div>
  );
}

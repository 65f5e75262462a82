// The prompt bar's box: anchored 6 screen pixels under its node, the same size on
// screen at every zoom, above the canvas; presses and clicks stay inside it.
import { useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { pageRectOf, type PageRect } from '../../shell/zoomedRect';
import './promptBar.css';

interface PromptBarProps {
  isVisible: boolean;
  inline?: boolean;
  scale: number;
  offsetTop: number;
  canvasTheme: 'light' | 'dark';
  width: number;
  borderRadius: number;
  fontSize: number;
  onMouseDown?: (event: ReactMouseEvent<HTMLDivElement>) => void;
  children: ReactNode;
}

const barScale = (zoom: number) => 1 / Math.max(zoom, 0.001);
/** The wrapper's top below the node's centre: half the node height plus 6 screen px. */
export const barOffsetTop = (nodeHeight: number, zoom: number) => nodeHeight / 2 + 6 / Math.max(zoom, 0.001);

const edgeMargin = 16;

interface BarShift {
  x: number;
  y: number;
}

/**
 * How far the bar moves (screen px) so that all of it lies inside the window and right
 * of the rail: sideways to the nearest room, and above its node when there is no room
 * below (or up to the bottom margin when there is none above either).
 */
export function barShift(bar: PageRect, nodeScreenHeight: number, view: { width: number; height: number; leftEdge: number }): BarShift {
  const minLeft = Math.max(edgeMargin, view.leftEdge);
  const maxRight = view.width - edgeMargin;
  let x = 0;
  if (bar.width > maxRight - minLeft) x = (minLeft + maxRight) / 2 - (bar.left + bar.width / 2);
  else if (bar.left < minLeft) x = minLeft - bar.left;
  else if (bar.right > maxRight) x = maxRight - bar.right;
  let y = 0;
  const maxBottom = view.height - edgeMargin;
  if (bar.bottom > maxBottom) {
    const aboveTop = bar.top - 12 - nodeScreenHeight - bar.height;
    y = aboveTop >= edgeMargin ? aboveTop - bar.top : Math.max(edgeMargin - bar.top, maxBottom - bar.bottom);
  }
  return { x: Math.round(x), y: Math.round(y) };
}

// The shift is in screen px; the wrapper sits in the zoomed node, so it moves by shift / zoom.
const shiftTransform = (s: BarShift, zoom: number) =>
  s.x || s.y ? `translate(${s.x / Math.max(zoom, 0.001)}px, ${s.y / Math.max(zoom, 0.001)}px) ` : '';

/** The right edge of the toolbar rail (0 without one): the bar never hides under it. */
function railEdge(): number {
  const rail = document.querySelector('[data-testid="toolbar-rail"]');
  return rail ? pageRectOf(rail).right + 8 : 0;
}

/** Frames without a change after which the bar stops measuring until something may move it. */
const quietFrames = 10;
/** What may move the bar on screen: input (pans, zooms, drags, shortcuts) and the window's size. */
const movingEvents = ['wheel', 'pointerdown', 'pointermove', 'pointerup', 'mousedown', 'mousemove', 'mouseup', 'keydown', 'resize'] as const;

/**
 * Keeps the bar inside the window while it shows: measured once a frame while it may move,
 * set when it changes. Idle, it asks for no frame (a loop of frames keeps the window drawing).
 */
function useInsideWindow(nodeScreenHeight: number) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [shift, setShift] = useState<BarShift>({ x: 0, y: 0 });
  const applied = useRef(shift);
  applied.current = shift;
  const wakeRef = useRef<() => void>(() => undefined);
  useLayoutEffect(() => {
    let frame = 0;
    let quiet = 0;
    let last = '';
    const measure = () => {
      frame = 0;
      const el = ref.current;
      if (!el) return;
      const r = pageRectOf(el);
      const s = applied.current;
      // The rectangle without the current shift.
      const base = { left: r.left - s.x, right: r.right - s.x, top: r.top - s.y, bottom: r.bottom - s.y, width: r.width, height: r.height };
      const next = barShift(base, nodeScreenHeight, { width: window.innerWidth, height: window.innerHeight, leftEdge: railEdge() });
      if (next.x !== s.x || next.y !== s.y) setShift(next);
      const seen = `${r.left},${r.top},${r.width},${r.height}`;
      quiet = seen === last ? quiet + 1 : 0;
      last = seen;
      if (quiet < quietFrames) frame = requestAnimationFrame(measure);
    };
    const wake = () => {
      quiet = 0;
      if (!frame) frame = requestAnimationFrame(measure);
    };
    measure();
    // Once more on the next frame, and on as long as it moves.
    wakeRef.current = () => {
      if (!frame) frame = requestAnimationFrame(measure);
    };
    for (const type of movingEvents) window.addEventListener(type, wake, { capture: true, passive: true });
    // A change of its size, or a move by anything else that takes it to the window's edge.
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(wake);
    const crossed = typeof IntersectionObserver === 'undefined' ? null : new IntersectionObserver(wake, { rootMargin: `-${edgeMargin}px`, threshold: 1 });
    if (ref.current) {
      resized?.observe(ref.current);
      crossed?.observe(ref.current);
    }
    return () => {
      cancelAnimationFrame(frame);
      wakeRef.current = () => undefined;
      for (const type of movingEvents) window.removeEventListener(type, wake, { capture: true });
      resized?.disconnect();
      crossed?.disconnect();
    };
  }, [nodeScreenHeight]);
  // A render of the bar (its node moved or changed) measures it again.
  useLayoutEffect(() => wakeRef.current());
  return { ref, shift };
}

export function PromptBar({ isVisible, scale, offsetTop, canvasTheme, width, borderRadius, fontSize, onMouseDown, children }: PromptBarProps) {
  if (!isVisible) return null;
  return (
    <PromptBarBox scale={scale} offsetTop={offsetTop} canvasTheme={canvasTheme} width={width} borderRadius={borderRadius} fontSize={fontSize} onMouseDown={onMouseDown}>
      {children}
    </PromptBarBox>
  );
}

function PromptBarBox({ scale, offsetTop, canvasTheme, width, borderRadius, fontSize, onMouseDown, children }: Omit<PromptBarProps, 'isVisible' | 'inline'>) {
  const light = canvasTheme === 'light';
  const stop = (e: ReactMouseEvent) => e.stopPropagation();
  // offsetTop is half the node's height plus 6 screen px, in world units.
  const nodeScreenHeight = Math.max(0, 2 * (offsetTop - 6 / Math.max(scale, 0.001)) * scale);
  const inside = useInsideWindow(nodeScreenHeight);
  return (
    <div
      className="pointer-events-none absolute"
      // A layer of its own: a typed key repaints the bar, not the whole canvas under it.
      style={{ left: '50%', top: `calc(50% + ${offsetTop}px)`, transform: `${shiftTransform(inside.shift, scale)}translateX(-50%) scale(${barScale(scale)})`, transformOrigin: 'top center', zIndex: 9999, willChange: 'transform' }}
    >
      <div
        ref={inside.ref}
        data-testid="canvas-node-prompt-bar"
        className={`mivo-prompt-bar pointer-events-auto flex flex-col overflow-hidden border shadow-2xl ${light ? 'border-black/10 bg-white text-neutral-900' : 'border-white/10 text-neutral-100'}`}
        style={{
          width: `min(${width}px, calc(100vw - 32px))`,
          maxHeight: 'calc(100vh - 32px)',
          borderRadius,
          fontSize,
          background: light ? '#ffffff' : '#1a1a1a',
          animation: 'mivo-prompt-bar-in 160ms ease-out',
        }}
        onMouseDown={(e) => {
          e.stopPropagation();
          onMouseDown?.(e);
        }}
        onClick={stop}
        onDoubleClick={stop}
      >
        {children}
      </div>
    </div>
  );
}

/** The editor height of the bar: expanded or compact. */
export function usePromptBarLayout(_nodeId: string, _promptText: string, compactHeight: number, expandedHeight: number) {
  const [isPromptExpanded, setIsPromptExpanded] = useState(false);
  return { isPromptExpanded, setIsPromptExpanded, promptTextAreaHeight: isPromptExpanded ? expandedHeight : compactHeight };
}

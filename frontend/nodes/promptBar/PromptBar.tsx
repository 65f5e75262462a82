// The prompt bar's box: anchored 6 screen pixels under its node, the same size on
// screen at every zoom, above the canvas; presses and clicks stay inside it.
import { useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import './promptBar.css';

export interface PromptBarProps {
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

export const barScale = (zoom: number) => 1 / Math.max(zoom, 0.001);
/** The wrapper's top below the node's centre: half the node height plus 6 screen px. */
export const barOffsetTop = (nodeHeight: number, zoom: number) => nodeHeight / 2 + 6 / Math.max(zoom, 0.001);

export function PromptBar({ isVisible, scale, offsetTop, canvasTheme, width, borderRadius, fontSize, onMouseDown, children }: PromptBarProps) {
  if (!isVisible) return null;
  const light = canvasTheme === 'light';
  const stop = (e: ReactMouseEvent) => e.stopPropagation();
  return (
    <div
      className="pointer-events-none absolute"
      style={{ left: '50%', top: `calc(50% + ${offsetTop}px)`, transform: `translateX(-50%) scale(${barScale(scale)})`, transformOrigin: 'top center', zIndex: 9999 }}
    >
      <div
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

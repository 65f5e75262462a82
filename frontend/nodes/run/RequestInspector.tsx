// The request-JSON tool of the prompt bar and the inspector it opens above the
// editor: the route the task runs on and the request the node would send now.
import type { CSSProperties } from 'react';
import { BookOpen } from 'lucide-react';
import type { MediaTask } from '../../generation/mediaTask';
import { barButtonHandlers, stopEvent as stop } from '../promptBar/barEvents';
import { routeLineOf } from './requestPreview';

export function RequestInspector({ previewText, task, isLight }: { previewText: string; task?: Pick<MediaTask, 'routeMode' | 'actualRouteId'> | null; isLight: boolean }) {
  return (
    <div data-testid="canvas-node-request-inspector" className="mb-1.5 text-[11px]" onPointerDown={stop} onMouseDown={stop} onWheel={stop}>
      <div className="mb-1" style={{ color: isLight ? 'rgba(24,24,27,0.65)' : 'rgba(244,244,245,0.65)' }}>
        执行线路：<span data-testid="canvas-node-request-route">{routeLineOf(task)}</span>
      </div>
      <pre
        data-testid="canvas-node-full-prompt-preview"
        className="overflow-auto rounded-md p-2 font-mono text-[10px] leading-snug whitespace-pre-wrap break-all [scrollbar-width:none] [&::-webkit-scrollbar]:hidden"
        style={{ maxHeight: 220, background: isLight ? 'rgba(0,0,0,0.04)' : 'rgba(255,255,255,0.06)' }}
      >
        {previewText}
      </pre>
    </div>
  );
}

export function RequestJsonToolButton({ open, onToggle, style, className }: { open: boolean; onToggle: () => void; style?: CSSProperties; className?: string }) {
  const label = open ? '隐藏提交 JSON' : '查看提交 JSON';
  return (
    <button
      type="button"
      data-testid="canvas-node-full-prompt"
      title={label}
      aria-label={label}
      aria-pressed={open}
      className={className}
      style={{ width: 28, height: 28, display: 'inline-flex', alignItems: 'center', justifyContent: 'center', ...style }}
      {...barButtonHandlers(onToggle)}
    >
      <BookOpen size={14} />
    </button>
  );
}

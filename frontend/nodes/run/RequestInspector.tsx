// The inspector the request-JSON tool opens above the prompt editor: the route the
// task runs on and the request the node would send now.
import type { MediaTask } from '../../generation/requests/mediaTask';
import { stopEvent as stop } from '../controls/barEvents';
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

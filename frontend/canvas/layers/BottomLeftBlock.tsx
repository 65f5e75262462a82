// The bottom-left block: minimap above the zoom toolbar, drawn at the block's own
// zoom, with the range-input and sidebar-entry styles of the workspace.
import type { ReactNode } from 'react';

// Every range input's thumb (dark look; `light-slider` for the light theme), and the
// project sidebar's entry animation.
const workspaceInlineStyles = `
input[type='range']::-webkit-slider-thumb { -webkit-appearance: none; appearance: none; width: 12px; height: 12px; border-radius: 50%; background: #fff; cursor: pointer; box-shadow: 0 0 0 2px rgba(255,255,255,0.2); border: none; }
input[type='range']::-moz-range-thumb { width: 12px; height: 12px; border-radius: 50%; background: #fff; cursor: pointer; box-shadow: 0 0 0 2px rgba(255,255,255,0.2); border: none; }
input[type='range'].light-slider::-webkit-slider-thumb { background: #333; box-shadow: 0 0 0 2px rgba(0,0,0,0.15); }
input[type='range'].light-slider::-moz-range-thumb { background: #333; box-shadow: 0 0 0 2px rgba(0,0,0,0.15); }
@keyframes slideInLeft { from { margin-left: -20px; opacity: 0; } to { margin-left: 0; opacity: 1; } }
`;

export function BottomLeftBlock({ zoom, children }: { zoom: number; children: ReactNode }) {
  return (
    <div
      data-testid="bottom-left-block"
      data-bottom-left-block=""
      className="pointer-events-auto absolute bottom-4 left-4 flex flex-col items-start gap-2"
      style={{ zIndex: 50, zoom }}
    >
      {children}
      <style>{workspaceInlineStyles}</style>
    </div>
  );
}

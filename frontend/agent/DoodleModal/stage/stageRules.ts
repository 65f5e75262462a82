// What the stage shows that depends on nothing but a few values: cursors and onion-skin strength.
import type { BoardTool } from '../frame/state';

/** The eraser hides the system cursor (its ring stands in); a pan by middle button or Alt keeps the tool's cursor. */
export function surfaceCursor(tool: BoardTool, panning: boolean): string {
  switch (tool) {
    case 'pan':
      return panning ? 'grabbing' : 'grab';
    case 'eraser':
      return 'none';
    case 'select':
      return 'move';
    default:
      return 'crosshair';
  }
}

/** Opacity of the i-th onion board on one side, nearest first (i = 0). */
export const onionLayerOpacity = (onionOpacity: number, i: number) => Math.max(0.08, onionOpacity * (1 - 0.22 * i));

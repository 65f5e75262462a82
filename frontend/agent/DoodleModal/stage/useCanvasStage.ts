// STAND-IN for lasso selection and the canvas stage: no selection tools yet. The lasso and
// stage task replaces this file with the real operations under the same names.
import type { PartContext } from '../frame/scope';

export interface StageOps {
  /** The pointer's look over the board surface for the current tool. */
  surfaceCursor: string;
  /** Forgets the lasso and any floating selection. */
  clearSelection: () => void;
}

export function useCanvasStage({ s }: PartContext): StageOps {
  return {
    surfaceCursor: s.activeTool === 'pan' ? 'grab' : 'crosshair',
    clearSelection: () => {
      s.setLassoSelection([]);
      s.setLassoDraft([]);
    },
  };
}

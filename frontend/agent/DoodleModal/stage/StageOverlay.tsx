// STAND-IN for the overlay drawing of the board surface (guides, lasso outline, eraser ring);
// the lasso and stage task replaces it, same component name.
import { useStoryboard } from '../frame/scope';
import { lassoOutlinePath } from '../frame/view';

export function StageOverlay() {
  const { s } = useStoryboard();
  const path = lassoOutlinePath(s.lassoDraft, s.lassoSelection);
  return (
    <svg className="pointer-events-none absolute inset-0 h-full w-full" viewBox={`0 0 ${s.canvasSize.w} ${s.canvasSize.h}`} style={{ zIndex: 30 }}>
      {path && <path d={path} fill="none" stroke="#3b82f6" strokeDasharray="8 6" strokeWidth={2} />}
    </svg>
  );
}

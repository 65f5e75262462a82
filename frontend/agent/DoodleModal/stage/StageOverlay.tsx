// The vector overlay of the board surface, in board pixels: the composition guides, the lasso
// outline and the eraser ring. It takes no pointer input and never enters the canvas.
import { useStoryboard } from '../frame/scope';
import { eraserRingRadius, lassoOutlinePath } from '../frame/view';
import './stage.css';

export function StageOverlay() {
  const { s } = useStoryboard();
  const { w, h } = s.canvasSize;
  const outline = s.lassoDraft.length ? s.lassoDraft : s.lassoSelection;
  const path = lassoOutlinePath(s.lassoDraft, s.lassoSelection);
  const ring = s.activeTool === 'eraser' ? s.eraserCursor : null;
  const radius = eraserRingRadius(s.strokeSize);
  return (
    <svg
      data-testid="storyboard-overlay"
      className="pointer-events-none absolute inset-0 h-full w-full"
      viewBox={`0 0 ${w} ${h}`}
      preserveAspectRatio="none"
      style={{ zIndex: 30, overflow: 'hidden' }}
    >
      {s.showGrid && (
        <>
          <defs>
            <pattern id="doodle-grid-guide" width={120} height={120} patternUnits="userSpaceOnUse">
              <path d="M 120 0 L 0 0 0 120" fill="none" stroke="rgba(59,130,246,0.18)" strokeWidth={2} />
            </pattern>
          </defs>
          <rect data-testid="storyboard-guide-grid" x={0} y={0} width={w} height={h} fill="url(#doodle-grid-guide)" />
        </>
      )}
      {s.showThirds && (
        <g data-testid="storyboard-guide-thirds" stroke="rgba(245,158,11,0.5)" strokeWidth={3} strokeDasharray="18 14">
          <line x1={w / 3} y1={0} x2={w / 3} y2={h} />
          <line x1={(2 * w) / 3} y1={0} x2={(2 * w) / 3} y2={h} />
          <line x1={0} y1={h / 3} x2={w} y2={h / 3} />
          <line x1={0} y1={(2 * h) / 3} x2={w} y2={(2 * h) / 3} />
        </g>
      )}
      {s.showCenterLines && (
        <g data-testid="storyboard-guide-center" stroke="rgba(239,68,68,0.5)" strokeWidth={3} strokeDasharray="20 14">
          <line x1={w / 2} y1={0} x2={w / 2} y2={h} />
          <line x1={0} y1={h / 2} x2={w} y2={h / 2} />
        </g>
      )}
      {path && (
        <path
          data-testid="storyboard-lasso-outline"
          className="doodle-lasso-ants"
          d={path}
          fill={outline.length >= 3 ? 'rgba(59,130,246,0.08)' : 'none'}
          stroke="rgba(37,99,235,0.95)"
          strokeWidth={2}
          strokeDasharray="12 8"
          vectorEffect="non-scaling-stroke"
        />
      )}
      {ring && (
        <g data-testid="storyboard-eraser-ring">
          <circle cx={ring.x} cy={ring.y} r={radius} fill="rgba(59,130,246,0.08)" stroke="rgba(37,99,235,0.9)" strokeWidth={2} strokeDasharray="10 7" vectorEffect="non-scaling-stroke" />
          <circle cx={ring.x} cy={ring.y} r={2.5} fill="rgba(37,99,235,0.95)" />
        </g>
      )}
    </svg>
  );
}

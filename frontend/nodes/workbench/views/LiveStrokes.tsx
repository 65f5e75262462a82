// The live strokes of the active layer over the image box, with the selection.
import { memo } from 'react';
import { useRecord, type StateRecord, type StrokeState } from '../store';
import { doodleStrokeToPath, normalizeRect, type DoodleStroke } from '../strokes';

const StrokePath = memo(function StrokePath({ stroke }: { stroke: DoodleStroke }) {
  return <path d={doodleStrokeToPath(stroke.points, stroke.kind === 'rect')} fill="none" stroke={stroke.color} strokeWidth={stroke.size} strokeOpacity={stroke.opacity} strokeLinecap="round" strokeLinejoin="round" />;
});

/**
 * The live strokes of the active layer over the image box, with the selection. `strokesShown`
 * off: the layer's own picture shows them (they are what it was made from), only the selection here.
 */
export function LiveStrokes({ record, box, strokesShown = true }: { record: StateRecord<StrokeState>; box: { width: number; height: number }; strokesShown?: boolean }) {
  const d = useRecord(record);
  const byId = new Map(d.strokes.map((s) => [s.id, s]));
  const highlight = (id: string, opacity: number) => {
    const s = byId.get(id);
    if (!s) return null;
    return <path key={`sel-${id}`} d={doodleStrokeToPath(s.points, s.kind === 'rect')} fill="none" stroke="#3b82f6" strokeWidth={s.size + 8} strokeOpacity={opacity} strokeLinecap="round" strokeLinejoin="round" />;
  };
  const rect = d.selectionRect ? normalizeRect(d.selectionRect) : null;
  return (
    <svg data-testid="media-workbench-strokes" className="pointer-events-none absolute inset-0 h-full w-full" viewBox={`0 0 ${box.width} ${box.height}`} preserveAspectRatio="none">
      {strokesShown ? d.strokes.map((s) => <StrokePath key={s.id} stroke={s} />) : null}
      {d.selectedId ? highlight(d.selectedId, 0.32) : null}
      {d.selectedIds.filter((id) => id !== d.selectedId).map((id) => highlight(id, 0.24))}
      {rect ? <rect x={rect.x} y={rect.y} width={rect.width} height={rect.height} fill="rgba(59,130,246,0.12)" stroke="#3b82f6" strokeWidth={1.5} strokeDasharray="6 4" /> : null}
    </svg>
  );
}

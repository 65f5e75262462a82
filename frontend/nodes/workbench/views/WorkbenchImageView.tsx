// The image in the middle of the workbench with its layers, the live strokes and the crop overlay.
import { useLayoutEffect, useState } from 'react';
import { readString } from '../../api/fields';
import { flipPreviewStyle } from '../../image/flipPreview';
import { useLayerPictureUrls } from '../../media/layerPictures';
import { LazyImageCropOverlay } from '../lazyViews';
import { useRecord, useSelected, type StateRecord, type StrokeState } from '../store';
import type { DoodleLayer } from '../strokes';
import { transformOf, type PartProps } from '../viewProps';
import { LiveStrokes } from './LiveStrokes';

export function WorkbenchImageView({ wb, frame }: PartProps) {
  const { drawing, edits, view, inputs } = wb;
  const transform = transformOf(useRecord(wb.store.view));
  const { drawLayers, activeLayerId, order } = useRecord(wb.store.layers);
  const isDrawMode = useSelected(wb.store.tools, (t) => t.isDrawMode);
  const hasLiveStrokes = useSelected(wb.store.strokes, (s) => s.strokes.length > 0);
  const { cropMode, cropRect } = useRecord(wb.store.crop);
  // The overlay's ratio follows the chosen entry and the picture's natural size.
  useSelected(wb.store.chrome, (c) => c.mediaNaturalSize);
  const [box, setBox] = useState({ width: 1, height: 1 });
  const measure = () => {
    const el = inputs.image.current;
    if (!el) return;
    const w = Math.max(1, Math.round(el.offsetWidth));
    const h = Math.max(1, Math.round(el.offsetHeight));
    setBox((b) => (b.width === w && b.height === h ? b : { width: w, height: h }));
  };
  const byId = new Map(drawLayers.map((l) => [l.id, l]));
  // Bottom of the panel first: the panel's top entry is painted last.
  const painted = [...order]
    .reverse()
    .filter((id) => id !== 'base')
    .map((id) => byId.get(id))
    .filter((l): l is DoodleLayer => !!l && l.visible && !!l.dataUrl && !(isDrawMode && l.id === activeLayerId && hasLiveStrokes));
  const paintedUrls = useLayerPictureUrls(frame.currentProjectId, painted.map((l) => l.dataUrl));
  const drawingOn = isDrawMode && !cropMode;
  const pan = view.panHandlers;
  const handlers = cropMode
    ? { onPointerMove: pan.onPointerMove, onPointerUp: pan.onPointerUp, onPointerCancel: pan.onPointerCancel }
    : drawingOn
      ? { onPointerDown: drawing.pointerDown, onPointerMove: drawing.pointerMove, onPointerUp: drawing.pointerUp, onPointerCancel: drawing.pointerUp }
      : pan;
  return (
    <div className="absolute inset-0 flex items-center justify-center" style={{ zIndex: 10 }} {...handlers}>
      <div style={{ transform, willChange: 'transform', touchAction: 'none', cursor: cropMode ? 'default' : drawingOn ? 'crosshair' : 'grab' }}>
        <div ref={(el) => { inputs.image.current = el; }} className="relative">
          <img
            data-testid="media-workbench-image"
            src={frame.media?.effectiveMediaSrc || ''}
            alt={readString(frame.node.name)}
            draggable={false}
            className="block select-none object-contain"
            style={{ maxWidth: '72vw', maxHeight: '70vh', ...flipPreviewStyle(frame.flipPreview) }}
            onLoad={(e) => {
              const img = e.currentTarget;
              wb.store.chrome.set({ mediaNaturalSize: img.naturalWidth && img.naturalHeight ? { width: img.naturalWidth, height: img.naturalHeight } : null });
              measure();
            }}
          />
          {painted.map((l, i) => (
            <img key={l.id} src={paintedUrls[i]} alt="" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full" />
          ))}
          {isDrawMode ? <LiveStrokesMeasured record={wb.store.strokes} box={box} measure={measure} /> : null}
          {cropMode ? <LazyImageCropOverlay rect={cropRect} aspectRatio={edits.overlayRatio()} onChange={(r) => wb.store.crop.set({ cropRect: r })} /> : null}
        </div>
      </div>
    </div>
  );
}

/** Measured again whenever the strokes change, so the overlay keeps the box's size. */
function LiveStrokesMeasured({ record, box, measure }: { record: StateRecord<StrokeState>; box: { width: number; height: number }; measure: () => void }) {
  useRecord(record);
  useLayoutEffect(measure);
  return <LiveStrokes record={record} box={box} />;
}

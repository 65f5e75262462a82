// The image in the middle of the workbench with its layers, the live strokes and the crop overlay.
import { useEffect, useLayoutEffect, useState } from 'react';
import { readString } from '../../api/fields';
import { flipPreviewStyle } from '../../image/flipPreview';
import { useLayerPictureUrls } from '../../media/layerPictures';
import { LazyImageCropOverlay } from '../lazyViews';
import { useRecord, useSelected, type StateRecord, type StrokeState, type WorkbenchStore } from '../store';
import { sameStrokes, type DoodleLayer } from '../strokes';
import { transformOf, type PartProps } from '../viewProps';
import { LiveStrokes } from './LiveStrokes';

/**
 * The picture the view shows: a new address only once it has decoded, so the view never stands
 * empty or half drawn while it loads; the old one stays until then.
 */
function useDecodedPicture(src: string): string {
  const [shown, setShown] = useState(src);
  useEffect(() => {
    if (src === shown) return undefined;
    let live = true;
    const next = new Image();
    next.src = src;
    const show = () => {
      if (live) setShown(src);
    };
    next.decode().then(show, show);
    return () => {
      live = false;
    };
  }, [src, shown]);
  return shown;
}

/**
 * After the page has drawn the frame that holds `src`, the store hears that it is on screen. It
 * hears it after that frame's callbacks: what it enables is then drawn by a frame of its own, from
 * which a greyed button counts presses (drawn in the same frame, it took none until the next).
 */
function reportShown(store: WorkbenchStore, src: string) {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => store.chrome.set({ shownPicture: src }), 0)));
}

export function WorkbenchImageView({ wb, frame }: PartProps) {
  const { drawing, edits, view, inputs } = wb;
  const transform = transformOf(useRecord(wb.store.view));
  const { drawLayers, activeLayerId, order } = useRecord(wb.store.layers);
  const isDrawMode = useSelected(wb.store.tools, (t) => t.isDrawMode);
  const { cropMode, cropRect, flipShown } = useRecord(wb.store.crop);
  // The overlay's ratio follows the chosen entry and the picture's natural size.
  useSelected(wb.store.chrome, (c) => c.mediaNaturalSize);
  const src = useDecodedPicture(frame.media?.effectiveMediaSrc || '');
  const [box, setBox] = useState({ width: 1, height: 1 });
  const measure = () => {
    const el = inputs.image.current;
    if (!el) return;
    const w = Math.max(1, Math.round(el.offsetWidth));
    const h = Math.max(1, Math.round(el.offsetHeight));
    setBox((b) => (b.width === w && b.height === h ? b : { width: w, height: h }));
  };
  const byId = new Map(drawLayers.map((l) => [l.id, l]));
  const active = activeLayerId ? byId.get(activeLayerId) : undefined;
  // While drawing, the active layer's live strokes are the layer: its picture shows only while
  // it is what they make (or the picture it keeps under them, when it was not made from strokes).
  const liveDiffers = useSelected(wb.store.strokes, (s) => !!active && !sameStrokes(s.strokes, active.strokes));
  const editing = isDrawMode && !!active;
  const painted = [...order]
    .reverse()
    .filter((id) => id !== 'base')
    .map((id) => byId.get(id))
    .filter((l): l is DoodleLayer => !!l && l.visible && !!l.dataUrl && !(editing && l === active && liveDiffers && l.strokes.length > 0));
  const paintedUrls = useLayerPictureUrls(frame.currentProjectId, painted.map((l) => l.dataUrl));
  const drawingOn = isDrawMode && !cropMode;
  const pan = view.panHandlers;
  const handlers = cropMode
    ? { onPointerMove: pan.onPointerMove, onPointerUp: pan.onPointerUp, onPointerCancel: pan.onPointerCancel }
    : drawingOn
      ? { onPointerDown: drawing.pointerDown, onPointerMove: drawing.pointerMove, onPointerUp: drawing.pointerUp, onPointerCancel: drawing.pointerUp }
      : pan;
  const shown = () => {
    measure();
    reportShown(wb.store, src);
  };
  return (
    <div className="absolute inset-0 flex items-center justify-center" style={{ zIndex: 10 }} {...handlers}>
      {/* A box (and so a compositing layer) of its own for each picture: WebKitGTK kept tiles of an
          earlier picture in a reused one when the picture and its size changed at device scale 2.
          The picture is decoded as it is drawn, so the frame counted as drawn holds it (a decode
          on another thread left the box blank for seconds on a loaded machine). */}
      <div key={src} style={{ transform, willChange: 'transform', touchAction: 'none', cursor: cropMode ? 'default' : drawingOn ? 'crosshair' : 'grab' }}>
        <div ref={(el) => { inputs.image.current = el; }} className="relative">
          <img
            data-testid="media-workbench-image"
            decoding="sync"
            src={src}
            alt={readString(frame.node.name)}
            draggable={false}
            className="block select-none object-contain"
            style={{ maxWidth: '72vw', maxHeight: '70vh', ...flipPreviewStyle(flipShown?.src === src ? flipShown.flip : null) }}
            onLoad={(e) => {
              const img = e.currentTarget;
              wb.store.chrome.set({ mediaNaturalSize: img.naturalWidth && img.naturalHeight ? { width: img.naturalWidth, height: img.naturalHeight } : null });
              shown();
            }}
            onError={shown}
          />
          {painted.map((l, i) => (
            <img key={l.id} src={paintedUrls[i]} alt="" draggable={false} className="pointer-events-none absolute inset-0 h-full w-full" />
          ))}
          {isDrawMode && (!active || active.visible) ? <LiveStrokesMeasured record={wb.store.strokes} box={box} measure={measure} strokesShown={!active || liveDiffers} /> : null}
          {cropMode ? <LazyImageCropOverlay rect={cropRect} aspectRatio={edits.overlayRatio()} onChange={(r) => wb.store.crop.set({ cropRect: r })} /> : null}
        </div>
      </div>
    </div>
  );
}

/** Measured again whenever the strokes change, so the overlay keeps the box's size. */
function LiveStrokesMeasured({ record, box, measure, strokesShown }: { record: StateRecord<StrokeState>; box: { width: number; height: number }; measure: () => void; strokesShown: boolean }) {
  useRecord(record);
  useLayoutEffect(measure);
  return <LiveStrokes record={record} box={box} strokesShown={strokesShown} />;
}

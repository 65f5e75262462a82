// Workbench components on the test page, hosted the way the node view hosts them.
import { LazyImageCropOverlay, LazyVideoTrimEditor, type CropRect } from '../../nodes/workbench/lazyViews';
import { recorder, type HarnessView } from './recording';
import * as imageOps from '../../nodes/workbench/imageOperations';
import * as strokes from '../../nodes/workbench/strokes';
import * as certification from '../../nodes/certification/certification';
import { normalizeRouteCapabilities } from '../../generation/models/modelRoutes';
import { LiveStrokes, workbenchModelMenuPlacement } from '../../nodes/workbench/WorkbenchChrome';
import { createDrawingManager } from '../../nodes/workbench/managers/drawing';
import { createWorkbenchStore } from '../../nodes/workbench/store';
import { useEffect, useRef, useState } from 'react';

const CropHost: HarnessView = ({ params, props, setProps }) => {
  const rect = (props.rect as CropRect | undefined) ?? { x: 0.1, y: 0.1, width: 0.8, height: 0.8 };
  const zoom = Number(params.get('zoom') ?? 1);
  const ratio = props.aspectRatio === undefined ? null : (props.aspectRatio as number | null);
  return (
    <div style={{ position: 'absolute', left: 0, top: 0, zoom }}>
      <div data-testid="crop-image-box" style={{ position: 'absolute', left: 100, top: 80, width: 400, height: 300, background: 'linear-gradient(45deg, #345, #a73)' }}>
        <LazyImageCropOverlay rect={rect} aspectRatio={ratio} onChange={recorder('onChange', (r) => setProps({ rect: r }))} />
      </div>
    </div>
  );
};

const num = (v: unknown, fallback = 0) => (typeof v === 'number' ? v : fallback);

const TrimHost: HarnessView = ({ props, setProps }) => (
  <LazyVideoTrimEditor
    source={typeof props.source === 'string' ? props.source : ''}
    duration={num(props.duration)}
    currentTime={num(props.currentTime)}
    startSeconds={num(props.startSeconds)}
    endSeconds={num(props.endSeconds)}
    isProcessing={props.isProcessing === true}
    stillFrameMarkers={(props.stillFrameMarkers as number[] | undefined) ?? []}
    onChange={recorder('onChange', (s, e) => setProps({ startSeconds: s, endSeconds: e }))}
    onSeek={recorder('onSeek', (t) => setProps({ currentTime: t }))}
    onPreview={recorder('onPreview')}
    onReset={recorder('onReset')}
    onComplete={recorder('onComplete')}
    onCreateStillFrame={recorder('onCreateStillFrame')}
    onClose={recorder('onClose')}
  />
);


// The workbench's pure rules and pixel edits, called from the test through `window.__ops`.

const OpsHost: HarnessView = () => {
  (window as unknown as { __ops: unknown }).__ops = { ...imageOps, ...strokes, ...certification, normalizeRouteCapabilities, workbenchModelMenuPlacement };
  return <div data-testid="ops-ready" />;
};

/** A 400 × 300 drawing surface with one active layer; the tool comes from the props. */
const DrawHost: HarnessView = ({ props }) => {
  const box = useRef<HTMLElement | null>(null);
  const [store] = useState(() => {
    const s = createWorkbenchStore();
    s.layers.set({ activeLayerId: 'L' });
    return s;
  });
  const [d] = useState(() => createDrawingManager(store, box));
  const tool = props.tool as string | undefined;
  useEffect(() => {
    d.setTools({ isDrawMode: true, isEraserTool: tool === 'eraser', isBoxSelectTool: tool === 'box', isRectTool: tool === 'rect' });
  }, [d, tool]);
  // What the test reads and calls, under the names it uses.
  (window as unknown as { __draw: unknown }).__draw = {
    get isDrawMode() { return store.tools.get().isDrawMode; },
    get isEraserTool() { return store.tools.get().isEraserTool; },
    get isBoxSelectTool() { return store.tools.get().isBoxSelectTool; },
    get mediaSelectedStrokeIds() { return store.strokes.get().selectedIds; },
    mediaDrawStrokesRef: { get current() { return store.strokes.get().strokes; } },
    mediaRedoStackRef: d.redoStack,
    updateMediaDrawStrokes: d.updateStrokes,
    undoMediaStroke: d.undo,
    redoMediaStroke: d.redo,
  };
  return (
    <div
      ref={(el) => {
        box.current = el;
      }}
      data-testid="draw-box"
      style={{ position: 'absolute', left: 100, top: 100, width: 400, height: 300, background: '#eee', touchAction: 'none' }}
      onPointerDown={d.pointerDown}
      onPointerMove={d.pointerMove}
      onPointerUp={d.pointerUp}
    >
      {props.overlay ? <LiveStrokes record={store.strokes} box={{ width: 400, height: 300 }} /> : null}
    </div>
  );
};

export const workbenchViews: Record<string, HarnessView> = { crop: CropHost, trim: TrimHost, ops: OpsHost, draw: DrawHost };

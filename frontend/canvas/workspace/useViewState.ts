// The view: pan and scale with their mirrors, the canvas element and the conversions between window, canvas and world points.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { type CanvasViewport } from '../graph/records';
import { canvasPointFromClient, clampNodeIntoView, currentViewportOf, panForViewport, type CanvasPoint, type Point } from '../view/viewport';
import { type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';

/** Quiet time after which a zoom burst counts as ended. */
export const zoomSettleMs = 300;

export type ViewStateDeps = Pick<WorkspaceBase & GraphStateApi, 'viewportRef'>;

export function useViewState(ws: ViewStateDeps) {
  const { viewportRef } = ws;
  const [pan, setPanState] = useState<Point>({ x: 0, y: 0 });
  const [scale, setScaleState] = useState(1);
  const panRef = useRef(pan);
  const scaleRef = useRef(scale);
  const canvasRef = useRef<HTMLDivElement | null>(null);
  const [canvasSize, setCanvasSize] = useState({ width: 0, height: 0 });
  const isSpaceHeldRef = useRef(false);

  // The world layer and the dot spacing of the stage's background: a view change is
  // written to them at once, ahead of the render that follows it.
  const worldRef = useRef<HTMLDivElement | null>(null);
  const dotSpacingRef = useRef(25);
  const paintView = (p: Point, s: number) => {
    const world = worldRef.current;
    if (world) {
      world.style.transform = `translate(${p.x}px, ${p.y}px) scale(${s})`;
      world.dataset.pan = `${p.x},${p.y}`;
      world.dataset.scale = String(s);
    }
    const stage = canvasRef.current;
    if (stage) {
      stage.style.backgroundPosition = `${p.x}px ${p.y}px`;
      stage.style.backgroundSize = `${dotSpacingRef.current * s}px ${dotSpacingRef.current * s}px`;
    }
  };
  // Node views get the scale once a zoom burst has settled.
  const [settledScale, setSettledScale] = useState(scale);
  const setView = useCallback((nextPan: Point, nextScale: number) => {
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    paintView(nextPan, nextScale);
    setPanState(nextPan);
    setScaleState(nextScale);
  }, []);
  // Wheel and gesture steps: the mirrors take each step at once (so steps within a frame
  // compose) and the layer is written once per frame. A pan's state follows in that frame;
  // a zoom burst only composites (the layer is scaled) and the state, culling and node
  // views follow once, when it has settled.
  const viewFrameRef = useRef(0);
  const burstTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const setViewInFrame = useCallback((nextPan: Point, nextScale: number) => {
    const zoomStep = nextScale !== scaleRef.current;
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    if (zoomStep || burstTimerRef.current) {
      if (zoomStep) {
        if (burstTimerRef.current) clearTimeout(burstTimerRef.current);
        burstTimerRef.current = setTimeout(() => {
          burstTimerRef.current = null;
          setView(panRef.current, scaleRef.current);
          setSettledScale(scaleRef.current);
        }, zoomSettleMs);
      }
      if (viewFrameRef.current) return;
      viewFrameRef.current = requestAnimationFrame(() => {
        viewFrameRef.current = 0;
        paintView(panRef.current, scaleRef.current);
      });
      return;
    }
    if (viewFrameRef.current) return;
    viewFrameRef.current = requestAnimationFrame(() => {
      viewFrameRef.current = 0;
      if (burstTimerRef.current) paintView(panRef.current, scaleRef.current);
      else setView(panRef.current, scaleRef.current);
    });
  }, [setView]);
  useEffect(
    () => () => {
      cancelAnimationFrame(viewFrameRef.current);
      if (burstTimerRef.current) clearTimeout(burstTimerRef.current);
    },
    [],
  );
  // Other view changes (toolbar, keys, fit) draw the node views again after the same wait.
  useEffect(() => {
    if (settledScale === scale) return undefined;
    const timer = setTimeout(() => setSettledScale(scaleRef.current), zoomSettleMs);
    return () => clearTimeout(timer);
  }, [scale, settledScale]);
  const setPan = useCallback((nextPan: Point) => setView(nextPan, scaleRef.current), [setView]);

  const canvasBox = () => {
    const el = canvasRef.current;
    return el ? { width: el.clientWidth, height: el.clientHeight } : null;
  };
  const currentViewport = useCallback((): CanvasViewport => {
    const box = canvasBox();
    return currentViewportOf(panRef.current, scaleRef.current, box?.width, box?.height);
  }, []);
  // A jump (a project's stored view, fit, centring) settles at once: culling keeps nothing of
  // the view it left, which a zoom burst would (a load would mount every view in between).
  const applyViewport = useCallback(
    (v: CanvasViewport) => {
      const box = canvasBox();
      if (!box) return;
      setView(panForViewport(box.width, box.height, v), v.zoom);
      setSettledScale(v.zoom);
    },
    [setView],
  );
  const getViewportCenterWorld = useCallback(() => {
    const v = currentViewport();
    return { x: v.centerX, y: v.centerY };
  }, [currentViewport]);
  const resolveCanvasPoint = useCallback((clientX: number, clientY: number): CanvasPoint | null => {
    const el = canvasRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return canvasPointFromClient({ clientX, clientY, rect: r, pan: panRef.current, scale: scaleRef.current });
  }, []);
  const constrainNodeToViewport = useCallback((x: number, y: number, width: number, height: number) => {
    const box = canvasBox();
    if (!box) return { x, y };
    return clampNodeIntoView({ x, y, width, height, canvasWidth: box.width, canvasHeight: box.height, pan: panRef.current, scale: scaleRef.current, padding: 64 });
  }, []);

  // From the observed size: no layout read in the frame that moved the view.
  useEffect(() => {
    viewportRef.current = canvasSize.width || canvasSize.height ? currentViewportOf(pan, scale, canvasSize.width, canvasSize.height) : currentViewport();
  }, [pan, scale, canvasSize, currentViewport]);

  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return undefined;
    const measure = () => setCanvasSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  return { pan, setPanState, scale, setScaleState, settledScale, panRef, scaleRef, canvasRef, worldRef, dotSpacingRef, setViewInFrame, canvasSize, setCanvasSize, isSpaceHeldRef, setView, setPan, canvasBox, currentViewport, applyViewport, getViewportCenterWorld, resolveCanvasPoint, constrainNodeToViewport };
}

export type ViewStateApi = ReturnType<typeof useViewState>;

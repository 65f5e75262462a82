// The view: pan and scale with their mirrors, the canvas element and the conversions between window, canvas and world points.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { type CanvasViewport } from '../graph/records';
import { canvasPointFromClient, clampNodeIntoView, currentViewportOf, panForViewport, type CanvasPoint, type Point } from '../view/viewport';
import { type WorkspaceBase } from './shared';
import type { GraphStateApi } from './useGraphState';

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

  const setView = useCallback((nextPan: Point, nextScale: number) => {
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    setPanState(nextPan);
    setScaleState(nextScale);
  }, []);
  const setPan = useCallback((nextPan: Point) => setView(nextPan, scaleRef.current), [setView]);

  const canvasBox = () => {
    const el = canvasRef.current;
    return el ? { width: el.clientWidth, height: el.clientHeight } : null;
  };
  const currentViewport = useCallback((): CanvasViewport => {
    const box = canvasBox();
    return currentViewportOf(panRef.current, scaleRef.current, box?.width, box?.height);
  }, []);
  const applyViewport = useCallback(
    (v: CanvasViewport) => {
      const box = canvasBox();
      if (!box) return;
      setView(panForViewport(box.width, box.height, v), v.zoom);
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

  useEffect(() => {
    viewportRef.current = currentViewport();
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

  return { pan, setPanState, scale, setScaleState, panRef, scaleRef, canvasRef, canvasSize, setCanvasSize, isSpaceHeldRef, setView, setPan, canvasBox, currentViewport, applyViewport, getViewportCenterWorld, resolveCanvasPoint, constrainNodeToViewport };
}

export type ViewStateApi = ReturnType<typeof useViewState>;

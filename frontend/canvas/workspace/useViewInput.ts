// View input: the page-zoom guard, the space key, wheel and gesture zoom, zoom steps, fit and reset.
import { useCallback, useEffect } from 'react';
import { isTypingTarget } from '../../nodes/isTypingTarget';
import { centerViewport, clampScale, fitViewport, zoomAbout, zoomAtPoint } from '../view/viewport';
import { type Sizers } from './shared';
import type { WorkspaceStore } from './store/WorkspaceStore';
import type { ViewStateApi } from './useViewState';

interface ViewInputInputs {
  workspace: WorkspaceStore;
  view: ViewStateApi;
  sizers: Sizers;
}

export function useViewInput({ workspace, view, sizers }: ViewInputInputs) {
  const { getNodeWidth, getNodeHeight } = sizers;
  const { panRef, scaleRef, canvasRef, isSpaceHeldRef, setView, setViewInFrame, canvasBox, applyViewport } = view;
  const { nodesRef } = workspace.graph;
  const { selectedIdsRef } = workspace.selection;
  useEffect(() => {
    const guardWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) e.preventDefault();
    };
    const guardGesture = (e: Event) => e.preventDefault();
    document.addEventListener('wheel', guardWheel, { capture: true, passive: false });
    document.addEventListener('gesturestart', guardGesture, { capture: true, passive: false } as AddEventListenerOptions);
    document.addEventListener('gesturechange', guardGesture, { capture: true, passive: false } as AddEventListenerOptions);
    const down = (e: KeyboardEvent) => {
      if (document.querySelector('[data-media-workbench-root="true"]')) return;
      if (e.code === 'Space' && !e.repeat && !isTypingTarget(e.target)) {
        e.preventDefault();
        isSpaceHeldRef.current = true;
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.code === 'Space') isSpaceHeldRef.current = false;
    };
    window.addEventListener('keydown', down);
    window.addEventListener('keyup', up);
    return () => {
      document.removeEventListener('wheel', guardWheel, { capture: true } as EventListenerOptions);
      document.removeEventListener('gesturestart', guardGesture, { capture: true } as EventListenerOptions);
      document.removeEventListener('gesturechange', guardGesture, { capture: true } as EventListenerOptions);
      window.removeEventListener('keydown', down);
      window.removeEventListener('keyup', up);
    };
  }, [isSpaceHeldRef]);

  useEffect(() => {
    const el = canvasRef.current;
    if (!el) return undefined;
    const gesture = { active: false, scale: 1, pan: { x: 0, y: 0 } };
    const onWheel = (e: WheelEvent) => {
      if (e.target instanceof Element && e.target.closest('[data-dropdown], [data-ref-menu], .settings-scroll-area, .reference-strip-scroll')) return;
      e.preventDefault();
      if (gesture.active) return;
      if (e.ctrlKey || e.metaKey) {
        const r = el.getBoundingClientRect();
        const z = zoomAtPoint({ prevScale: scaleRef.current, prevPan: panRef.current, mouseX: e.clientX - r.left, mouseY: e.clientY - r.top, deltaY: e.deltaY });
        setViewInFrame(z.pan, z.scale);
      } else {
        setViewInFrame({ x: panRef.current.x - e.deltaX, y: panRef.current.y - e.deltaY }, scaleRef.current);
      }
    };
    const applyGesture = (e: Event & { scale?: number; clientX?: number; clientY?: number }) => {
      e.preventDefault();
      const r = el.getBoundingClientRect();
      const a = { x: (e.clientX ?? r.left + r.width / 2) - r.left, y: (e.clientY ?? r.top + r.height / 2) - r.top };
      const g = e.scale ? e.scale : 1;
      const s = Math.min(5, Math.max(0.1, gesture.scale * Math.max(0.05, g)));
      setViewInFrame(zoomAbout(gesture.scale, gesture.pan, a, s).pan, s);
    };
    const onGestureStart = (e: Event) => {
      gesture.active = true;
      gesture.scale = scaleRef.current;
      gesture.pan = panRef.current;
      applyGesture(e);
    };
    const onGestureEnd = (e: Event) => {
      e.preventDefault();
      gesture.active = false;
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    el.addEventListener('gesturestart', onGestureStart, { passive: false } as AddEventListenerOptions);
    el.addEventListener('gesturechange', applyGesture, { passive: false } as AddEventListenerOptions);
    el.addEventListener('gestureend', onGestureEnd, { passive: false } as AddEventListenerOptions);
    return () => {
      el.removeEventListener('wheel', onWheel);
      el.removeEventListener('gesturestart', onGestureStart);
      el.removeEventListener('gesturechange', applyGesture);
      el.removeEventListener('gestureend', onGestureEnd);
    };
  }, [canvasRef, panRef, scaleRef, setViewInFrame]);

  const zoomBy = useCallback(
    (factor: number) => {
      const box = canvasBox();
      const anchor = box ? { x: box.width / 2, y: box.height / 2 } : { x: 0, y: 0 };
      const z = zoomAbout(scaleRef.current, panRef.current, anchor, clampScale(scaleRef.current * factor));
      setView(z.pan, z.scale);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- canvasBox reads the canvas element's ref only, so it needs no new callback per render
    [setView, panRef, scaleRef],
  );
  const setScaleAtOrigin = useCallback((s: number) => setView(panRef.current, clampScale(s)), [panRef, setView]);
  const viewTargets = useCallback(() => {
    const ids = new Set(selectedIdsRef.current);
    return ids.size ? nodesRef.current.filter((n) => ids.has(n.id)) : nodesRef.current;
  }, [selectedIdsRef, nodesRef]);
  const fitView = useCallback(() => {
    const targets = viewTargets();
    const box = canvasBox();
    if (!targets.length) return applyViewport({ zoom: 1, centerX: 0, centerY: 0 });
    if (!box) return;
    applyViewport(fitViewport({ targetNodes: targets, canvasWidth: box.width, canvasHeight: box.height, getNodeWidth, getNodeHeight }));
    // eslint-disable-next-line react-hooks/exhaustive-deps -- canvasBox reads the canvas element's ref only, so it needs no new callback per render
  }, [applyViewport, getNodeWidth, getNodeHeight, viewTargets]);
  const resetView = useCallback(() => {
    const targets = viewTargets();
    if (!targets.length || !canvasRef.current) return applyViewport({ zoom: 1, centerX: 0, centerY: 0 });
    applyViewport(centerViewport(targets, getNodeWidth, getNodeHeight));
  }, [viewTargets, canvasRef, applyViewport, getNodeWidth, getNodeHeight]);

  return { zoomBy, setScaleAtOrigin, viewTargets, fitView, resetView };
}


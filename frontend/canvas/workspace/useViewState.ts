// The view: pan and scale with their mirrors, the canvas element and the conversions between window, canvas and world points.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { type CanvasNodeRecord, type CanvasViewport } from '../graph/records';
import { pageRectOf } from '../view/zoomedRect';
import { ChromeCover, readChromeCover } from './chromeCover';
import { canvasPointFromClient, clampNodeIntoView, promptBarZone, currentViewportOf, panForViewport, type CanvasPoint, type Point } from '../view/viewport';
import { ValueStore } from '../view/valueStore';
import type { ViewStore } from './store/WorkspaceStore';

/** Quiet time after which a zoom burst counts as ended. */
const zoomSettleMs = 300;
/** Quiet time after which a pan's view is given to the workspace's state (saves, toolbar). */
const panSettleMs = 150;
/** Screen height of a video node's prompt bar, for a bar not open now. */
const closedBarHeight = 240;

/** The view on screen. */
interface ScreenView {
  pan: Point;
  scale: number;
}
/** The view the culling follows, with the scale the node views are drawn at. */
export interface CullView extends ScreenView {
  settledScale: number;
}

type ViewStateDeps = Pick<ViewStore, 'viewportRef'>;

export function useViewState(ws: ViewStateDeps) {
  const { viewportRef } = ws;
  const [pan, setPanState] = useState<Point>({ x: 0, y: 0 });
  const [scale, setScaleState] = useState(1);
  const panRef = useRef(pan);
  const scaleRef = useRef(scale);
  const canvasRef = useRef<HTMLDivElement | null>(null);
  const [canvasSize, setCanvasSize] = useState({ width: 0, height: 0 });
  const isSpaceHeldRef = useRef(false);

  // The world layer and the dot spacing of the stage's background: every view change is
  // written to them at once (a wheel step in its own event), ahead of any render.
  const worldRef = useRef<HTMLDivElement | null>(null);
  const dotSpacingRef = useRef(25);
  // What each element was last given, so an unchanged view writes nothing.
  const paintedWorldRef = useRef<{ el: HTMLElement | null; key: string }>({ el: null, key: '' });
  const paintedStageRef = useRef<{ el: HTMLElement | null; key: string }>({ el: null, key: '' });
  const paintView = (p: Point, s: number) => {
    const world = worldRef.current;
    const worldKey = `${p.x},${p.y},${s}`;
    if (world && (paintedWorldRef.current.el !== world || paintedWorldRef.current.key !== worldKey)) {
      paintedWorldRef.current = { el: world, key: worldKey };
      world.style.transform = `translate(${p.x}px, ${p.y}px) scale(${s})`;
      world.dataset.pan = `${p.x},${p.y}`;
      world.dataset.scale = String(s);
    }
    const stage = canvasRef.current;
    const stageKey = `${worldKey},${dotSpacingRef.current}`;
    if (stage && (paintedStageRef.current.el !== stage || paintedStageRef.current.key !== stageKey)) {
      paintedStageRef.current = { el: stage, key: stageKey };
      stage.style.backgroundPosition = `${p.x}px ${p.y}px`;
      stage.style.backgroundSize = `${dotSpacingRef.current * s}px ${dotSpacingRef.current * s}px`;
    }
  };
  // The elements take the view from here only (not from the render), so a render that
  // follows a step never writes an older view over a newer one.
  useLayoutEffect(() => paintView(panRef.current, scaleRef.current));

  // The view on screen, for what is placed in canvas pixels over the world (selection
  // toolbar, guides, menus, minimap): set once a frame, those follow without a render of
  // the workspace.
  const [viewStore] = useState(() => new ValueStore<ScreenView>({ pan, scale }));
  // The view the culling follows: a pan's steps at once, a zoom burst once it has settled.
  const [settledScale, setSettledScaleState] = useState(scale);
  const [cullStore] = useState(() => new ValueStore<CullView>({ pan, scale, settledScale: scale }));
  const settledScaleRef = useRef(settledScale);
  const canvasSizeRef = useRef({ width: 0, height: 0 });
  const refreshViewport = () => {
    const { width, height } = canvasSizeRef.current;
    if (width || height) viewportRef.current = currentViewportOf(panRef.current, scaleRef.current, width, height);
  };
  const publish = (cull: boolean) => {
    const view = { pan: panRef.current, scale: scaleRef.current };
    viewStore.set(view);
    if (cull) cullStore.set({ ...view, settledScale: settledScaleRef.current });
    refreshViewport();
  };
  const setSettledScale = useCallback((s: number) => {
    settledScaleRef.current = s;
    setSettledScaleState(s);
    const c = cullStore.get();
    if (c.settledScale !== s) cullStore.set({ ...c, settledScale: s });
  }, [cullStore]);
  const settleTimerRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  /** Sets the view at once; `settled`: the node views take its scale at once too (a jump, a settled burst). */
  const setView = useCallback((nextPan: Point, nextScale: number, settled = false) => {
    if (settleTimerRef.current) clearTimeout(settleTimerRef.current);
    settleTimerRef.current = null;
    if (settled) {
      settledScaleRef.current = nextScale;
      setSettledScaleState(nextScale);
    }
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    paintView(nextPan, nextScale);
    publish(true);
    setPanState(nextPan);
    setScaleState(nextScale);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- publish reads only refs and the stores, so one callback serves every render
  }, []);
  // A move of the view: the culling follows at once; the workspace's own state (saves of
  // the view, the zoom toolbar) once the view has been still for a moment.
  const zoomBurstRef = useRef<ReturnType<typeof setTimeout> | null>(null);
  const moveView = () => {
    const inBurst = !!zoomBurstRef.current;
    publish(!inBurst);
    if (inBurst) return;
    if (settleTimerRef.current) clearTimeout(settleTimerRef.current);
    settleTimerRef.current = setTimeout(() => {
      settleTimerRef.current = null;
      setPanState(panRef.current);
      setScaleState(scaleRef.current);
    }, panSettleMs);
  };
  // Wheel and gesture steps: the mirrors take each step at once (so steps within a frame
  // compose); the first step of a frame is written to the world layer in its own event, the
  // later ones with what follows the view (overlays, culling) once in that frame. (Each
  // write ahead of the next event's hit test would cost a style and layout pass.) A zoom
  // burst only composites (the layer is scaled); culling and the node views follow once,
  // when it has settled.
  const viewFrameRef = useRef(0);
  const setViewInFrame = useCallback((nextPan: Point, nextScale: number) => {
    const zoomStep = nextScale !== scaleRef.current;
    panRef.current = nextPan;
    scaleRef.current = nextScale;
    if (zoomStep) {
      if (zoomBurstRef.current) clearTimeout(zoomBurstRef.current);
      if (settleTimerRef.current) clearTimeout(settleTimerRef.current);
      settleTimerRef.current = null;
      zoomBurstRef.current = setTimeout(() => {
        zoomBurstRef.current = null;
        setView(panRef.current, scaleRef.current, true);
      }, zoomSettleMs);
    }
    if (viewFrameRef.current) return;
    paintView(nextPan, nextScale);
    viewFrameRef.current = requestAnimationFrame(() => {
      viewFrameRef.current = 0;
      paintView(panRef.current, scaleRef.current);
      moveView();
    });
  // eslint-disable-next-line react-hooks/exhaustive-deps -- moveView reads only refs and the stores, so one callback serves every render
  }, [setView]);
  useEffect(
    () => () => {
      cancelAnimationFrame(viewFrameRef.current);
      if (zoomBurstRef.current) clearTimeout(zoomBurstRef.current);
      if (settleTimerRef.current) clearTimeout(settleTimerRef.current);
    },
    [],
  );
  // Other view changes (toolbar, keys, fit) draw the node views again after the same wait.
  useEffect(() => {
    if (settledScale === scale) return undefined;
    const timer = setTimeout(() => setSettledScale(scaleRef.current), zoomSettleMs);
    return () => clearTimeout(timer);
  }, [scale, setSettledScale, settledScale]);
  // Pans by press (middle button, space) and the minimap: already once a frame.
  const setPan = useCallback((nextPan: Point) => {
    panRef.current = nextPan;
    paintView(nextPan, scaleRef.current);
    moveView();
  // eslint-disable-next-line react-hooks/exhaustive-deps -- moveView reads only refs and the stores, so one callback serves every render
  }, []);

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
      setView(panForViewport(box.width, box.height, v), v.zoom, true);
    },
    [setView],
  );
  const getViewportCenterWorld = useCallback(() => {
    const v = currentViewport();
    return { x: v.centerX, y: v.centerY };
  }, [currentViewport]);
  // The centre of what shows of the canvas: the stage less the chrome over it (the rail, the agent column).
  const getVisibleCenterWorld = useCallback(() => {
    const box = canvasBox();
    if (!box) return getViewportCenterWorld();
    const i = chromeCover().insets;
    const x = ((i.leftInset ?? 0) + box.width - (i.rightInset ?? 0)) / 2;
    const y = ((i.topInset ?? 0) + box.height - (i.bottomInset ?? 0)) / 2;
    return { x: (x - panRef.current.x) / scaleRef.current, y: (y - panRef.current.y) / scaleRef.current };
  }, [getViewportCenterWorld]);
  const resolveCanvasPoint = useCallback((clientX: number, clientY: number): CanvasPoint | null => {
    const el = canvasRef.current;
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return canvasPointFromClient({ clientX, clientY, rect: r, pan: panRef.current, scale: scaleRef.current });
  }, []);
  // The box and the chrome's insets, kept until the chrome or the canvas changes: a free-spot
  // search asks for up to a thousand probes, and a read of the chrome's rects is a layout of the page.
  const chromeCoverRef = useRef<ChromeCover | null>(null);
  const chromeCover = () => chromeCoverRef.current?.read() ?? readChromeCover(canvasRef.current);
  const constrainNodeToViewport = useCallback((x: number, y: number, width: number, height: number) => {
    const { box, insets } = chromeCover();
    if (!box) return { x, y };
    return clampNodeIntoView({ x, y, width, height, canvasWidth: box.width, canvasHeight: box.height, pan: panRef.current, scale: scaleRef.current, padding: 64, ...insets });
  }, []);
  /** The canvas's size as last read with the chrome (no layout read when nothing changed). */
  const keptCanvasBox = useCallback(() => chromeCover().box, []);
  // The node's open bar as it shows, else one of the set width and a video node's height.
  const promptBarZoneOf = useCallback((node: CanvasNodeRecord, nodeHeight: number, barWidth: number) => {
    const open = typeof document === 'undefined' ? null : document.querySelector(`[data-node-id="${CSS.escape(node.id)}"] [data-testid="canvas-node-prompt-bar"]`);
    const shown = open ? pageRectOf(open) : null;
    const bar = shown && shown.height > 0 ? shown : { width: Math.min(barWidth, (typeof window === 'undefined' ? barWidth : window.innerWidth) - 32), height: closedBarHeight };
    return promptBarZone(node, nodeHeight, bar, scaleRef.current);
  }, []);

  // The prompt bars that show on the stage, in world units by their centre: a new node keeps clear of them.
  const openPromptBarZones = useCallback(() => {
    const el = canvasRef.current;
    if (!el) return [];
    // No layout read when no bar shows.
    const bars = [...el.querySelectorAll('[data-node-id] [data-testid="canvas-node-prompt-bar"]')];
    if (!bars.length) return [];
    const c = pageRectOf(el);
    const k = Math.max(scaleRef.current, 0.001);
    const pan = panRef.current;
    return bars
      .map((bar) => pageRectOf(bar))
      .filter((r) => r.width > 0 && r.height > 0)
      .map((r) => ({ x: (r.left + r.width / 2 - c.left - pan.x) / k, y: (r.top + r.height / 2 - c.top - pan.y) / k, width: r.width / k, height: r.height / k }));
  }, []);

  // From the observed size: no layout read in the frame that moved the view.
  canvasSizeRef.current = canvasSize;
  useEffect(() => {
    viewportRef.current = canvasSize.width || canvasSize.height ? currentViewportOf(panRef.current, scaleRef.current, canvasSize.width, canvasSize.height) : currentViewport();
  }, [pan, scale, canvasSize, currentViewport, viewportRef]);

  useLayoutEffect(() => {
    const el = canvasRef.current;
    if (!el) return undefined;
    const measure = () => setCanvasSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    const cover = (chromeCoverRef.current = new ChromeCover(el));
    return () => {
      ro.disconnect();
      cover.stop();
      if (chromeCoverRef.current === cover) chromeCoverRef.current = null;
    };
  }, []);

  return { pan, setPanState, scale, setScaleState, settledScale, viewStore, cullStore, panRef, scaleRef, canvasRef, worldRef, dotSpacingRef, setViewInFrame, canvasSize, setCanvasSize, isSpaceHeldRef, setView, setPan, canvasBox, currentViewport, applyViewport, getViewportCenterWorld, getVisibleCenterWorld, resolveCanvasPoint, constrainNodeToViewport, keptCanvasBox, promptBarZoneOf, openPromptBarZones };
}

export type ViewStateApi = ReturnType<typeof useViewState>;

// The media workbench of one image or video node: the full-window editor with pan and
// zoom, drawing layers, image edits, the trim bar, the chrome around the media, and the
// node's prompt, model and run. Its state lives while the node is mounted.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from 'react';
import type { CanvasNodeRecord } from '../../core/records';
import { useI18n } from '../../shell/i18n/I18nProvider';
import { mediaRefToDataUrl } from '../../store/media/mediaRefs';
import { certificationResetPatch, readString } from '../api/fields';
import type { NodeFrameView } from '../frame/slots';
import { isTypingTarget } from '../isTypingTarget';
import { downloadNodeMedia } from '../run/download';
import { clipRange, isPlayableSelection } from './trimRules';
import type { NodeRunHandle } from '../run/nodeRunChannel';
import type { CropRect } from './cropRect';
import {
  applyImageOperation,
  appendPromptLine,
  canvasToPngBlob,
  composeLayers,
  createProcessingCanvas,
  cropRectForRatio,
  cropOverlayRatio,
  imageAspectOf,
  loadImageElement,
  messageOf,
  multiAngleInstruction,
  openingCropRect,
  operationKeyOf,
  wheelPixels,
  wheelZoomFactor,
  wholeImage,
  zoomAbout,
  type CropRatioId,
  type ImageOperation,
  type ImageOperationKey,
} from './imageOperations';
import { setLiveComposite } from './liveComposite';
import { MediaWorkbenchOverlay } from './MediaWorkbenchOverlay';
import { cloneDoodleStrokes, layerHasContent, readLayers, type DoodleLayer } from './strokes';
import { useMediaDrawing } from './useMediaDrawing';
import { useWorkbenchLayers } from './useWorkbenchLayers';
import { WorkbenchChrome, WorkbenchImageView, WorkbenchVideoView, type WorkbenchControls } from './WorkbenchChrome';


interface PanDrag {
  dragging: boolean;
  pointerId: number | null;
  target: Element | null;
  startX: number;
  startY: number;
  startPanX: number;
  startPanY: number;
}

const idleDrag: PanDrag = { dragging: false, pointerId: null, target: null, startX: 0, startY: 0, startPanX: 0, startPanY: 0 };
const noSubscription = () => () => {};
const noHandle = () => null;

export function MediaWorkbench(view: NodeFrameView) {
  const { node, api } = view;
  const { t } = useI18n();
  const mode = view.mediaWorkbenchMode;
  const src = view.media?.effectiveMediaSrc || '';
  const isImageFullscreen = mode !== null;
  const mediaWorkbenchMode = mode ?? 'image';
  const isImageNode = node.type === 'image';
  const latestNode = useRef(node);
  latestNode.current = node;
  const latestApi = useRef(api);
  latestApi.current = api;

  const overlayRef = useRef<HTMLDivElement | null>(null);
  const imgContainerRef = useRef<HTMLElement | null>(null);
  // One video ref and one set of still-frame markers for both players of the node.
  const videoElementRef = view.videoRef;

  // View
  const [imageZoom, setImageZoom] = useState(1);
  const [imagePan, setImagePan] = useState({ x: 0, y: 0 });
  const zoomRef = useRef(1);
  const panRef = useRef({ x: 0, y: 0 });
  const pendingPanRef = useRef({ x: 0, y: 0 });
  const panFrameRef = useRef<number | null>(null);
  const panDragRef = useRef<PanDrag>(idleDrag);

  // Chrome
  const [isMediaEditMode, setIsMediaEditMode] = useState(false);
  const [isPromptBubbleOpen, setIsPromptBubbleOpen] = useState(false);
  const [isRenamingMedia, setIsRenamingMedia] = useState(false);
  const [mediaTopBarVisible, setMediaTopBarVisible] = useState(true);
  const [mediaLeftBarVisible, setMediaLeftBarVisible] = useState(true);
  const [mediaRightBarVisible, setMediaRightBarVisible] = useState(true);
  const [isInfoPopoverOpen, setIsInfoPopoverOpen] = useState(false);
  const [mediaNaturalSize, setMediaNaturalSize] = useState<{ width: number; height: number } | null>(null);

  // Trim
  const [isTrimMode, setIsTrimMode] = useState(false);
  const [isClipProcessing, setIsClipProcessing] = useState(false);
  const [workbenchVideoDuration, setWorkbenchVideoDuration] = useState(0);
  const [workbenchCurrentTime, setWorkbenchCurrentTime] = useState(0);
  const [trimStartSeconds, setTrimStartSeconds] = useState(0);
  const [trimEndSeconds, setTrimEndSeconds] = useState(0);

  // Image edits
  const [cropMode, setCropMode] = useState(false);
  const [cropRatioId, setCropRatioId] = useState<CropRatioId>('original');
  const [cropRect, setCropRect] = useState<CropRect>(wholeImage);
  const [imageOperationKey, setImageOperationKey] = useState<ImageOperationKey | null>(null);
  const operationRef = useRef<ImageOperationKey | null>(null);

  // Layers and drawing
  const [drawLayers, setDrawLayers] = useState<DoodleLayer[]>([]);
  const drawLayersRef = useRef<DoodleLayer[]>([]);
  const [activeLayerId, setActiveLayerIdState] = useState<string | null>(null);
  const activeLayerIdRef = useRef<string | null>(null);
  const setActiveLayerId = useCallback((id: string | null) => {
    activeLayerIdRef.current = id;
    setActiveLayerIdState(id);
  }, []);
  const drawing = useMediaDrawing(activeLayerId, imgContainerRef);
  const stillFrames = view.stillFrames;
  const { stillFrameMarkers } = stillFrames;
  const drawingRef = useRef(drawing);
  drawingRef.current = drawing;
  // A frame taken by either player turns drawing off.
  useEffect(() => {
    const after = stillFrames.afterCaptureRef;
    after.current = () => drawingRef.current.setIsDrawMode(false);
    return () => {
      after.current = null;
    };
  }, [stillFrames.afterCaptureRef]);

  // The prompt bar's run and model choice, read while open.
  const channel = view.runChannel;
  const run: NodeRunHandle | null = useSyncExternalStore(isImageFullscreen ? channel.subscribe : noSubscription, isImageFullscreen ? channel.get : noHandle);

  const viewBoxSize = useCallback(() => {
    const box = imgContainerRef.current?.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) return { width: Math.max(1, Math.round(box.width)), height: Math.max(1, Math.round(box.height)) };
    const n = latestNode.current;
    const w = mediaNaturalSizeRef.current?.width || (typeof n.width === 'number' ? n.width : 0) || 1024;
    const h = mediaNaturalSizeRef.current?.height || (typeof n.height === 'number' ? n.height : 0) || 1024;
    return { width: Math.max(1, Math.round(w)), height: Math.max(1, Math.round(h)) };
  }, []);
  const mediaNaturalSizeRef = useRef(mediaNaturalSize);
  mediaNaturalSizeRef.current = mediaNaturalSize;

  const commitActiveMediaDrawLayer = useCallback(async (): Promise<DoodleLayer[]> => {
    const list = drawLayersRef.current;
    const id = activeLayerIdRef.current;
    const d = drawingRef.current;
    const strokes = d.mediaDrawStrokesRef.current;
    const layer = list.find((l) => l.id === id);
    if (!id || !strokes.length || !layer) return list;
    const size = viewBoxSize();
    let surface: ReturnType<typeof createProcessingCanvas>;
    try {
      surface = createProcessingCanvas(size.width, size.height);
    } catch {
      return list;
    }
    const { canvas, ctx } = surface;
    if (layer.dataUrl && !layer.strokes.length) {
      try {
        ctx.drawImage(await loadImageElement(layer.dataUrl), 0, 0, canvas.width, canvas.height);
      } catch {
        // A picture that does not load is left out.
      }
    }
    for (const s of strokes) d.drawVectorStrokeOnCanvas(ctx, s);
    const copy = cloneDoodleStrokes(strokes);
    const now = drawLayersRef.current;
    const next = now.map((l) => (l.id === id ? { ...l, dataUrl: canvas.toDataURL('image/png'), strokes: copy } : l));
    drawLayersRef.current = next;
    setDrawLayers(next);
    const n = latestNode.current;
    latestApi.current.onUpdateNode(n.id, {
      doodleLayers: next.some(layerHasContent) ? next : undefined,
      ...(certificationResetPatch(n, 'drawing') ?? {}),
    } as Partial<CanvasNodeRecord>);
    d.updateMediaDrawStrokes(copy);
    d.resetMediaDrawSelection();
    d.resetMediaDrawInteraction();
    return next;
  }, [viewBoxSize]);

  const layers = useWorkbenchLayers({
    activeLayerId,
    cloneDoodleStrokes,
    commitActiveMediaDrawLayer,
    drawLayers,
    drawLayersRef,
    isDrawMode: drawing.isDrawMode,
    isImageFullscreen,
    mediaRedoStackRef: drawing.mediaRedoStackRef,
    nodeId: node.id,
    storedLayers: node.doodleLayers,
    firstLayerName: t('layer1'),
    onUpdateNode: api.onUpdateNode,
    setActiveLayerId,
    setDrawLayers,
    setIsDrawMode: drawing.setIsDrawMode,
    showToast: api.showToast,
    updateMediaDrawStrokes: drawing.updateMediaDrawStrokes,
    resetMediaDrawSelection: drawing.resetMediaDrawSelection,
    resetMediaDrawInteraction: drawing.resetMediaDrawInteraction,
  });

  // Stored layers come in while the workbench is open and drawing is off.
  useEffect(() => {
    if (!isImageFullscreen || drawing.isDrawMode) return;
    const stored = readLayers(node.doodleLayers);
    if (!stored.length) return;
    drawLayersRef.current = stored;
    setDrawLayers(stored);
    if (!stored.some((l) => l.id === activeLayerIdRef.current)) setActiveLayerId(stored[0].id);
  }, [isImageFullscreen, drawing.isDrawMode, node.doodleLayers, setActiveLayerId]);

  const setView = useCallback((zoom: number, pan: { x: number; y: number }) => {
    zoomRef.current = zoom;
    panRef.current = pan;
    pendingPanRef.current = pan;
    setImageZoom(zoom);
    setImagePan(pan);
  }, []);

  const setWorkbenchPan = useCallback((pan: { x: number; y: number }) => {
    panRef.current = pan;
    pendingPanRef.current = pan;
    if (panFrameRef.current !== null) return;
    panFrameRef.current = requestAnimationFrame(() => {
      panFrameRef.current = null;
      setImagePan(pendingPanRef.current);
    });
  }, []);

  const zoomImageViewAt = useCallback(
    (requested: number, clientX: number, clientY: number) => {
      const box = overlayRef.current?.getBoundingClientRect();
      const centreX = box ? box.left + box.width / 2 : window.innerWidth / 2;
      const centreY = box ? box.top + box.height / 2 : window.innerHeight / 2;
      const next = zoomAbout(zoomRef.current, panRef.current, requested, clientX - centreX, clientY - centreY);
      setView(next.zoom, next.pan);
    },
    [setView],
  );

  const resetDrawingTools = useCallback(() => {
    const d = drawingRef.current;
    d.setIsDrawMode(false);
    d.setIsBoxSelectTool(false);
    d.setIsEraserTool(false);
    d.setIsRectTool(false);
  }, []);

  // Opening and closing
  const wasOpen = useRef(false);
  useEffect(() => {
    if (isImageFullscreen === wasOpen.current) return;
    wasOpen.current = isImageFullscreen;
    setIsPromptBubbleOpen(false);
    setIsInfoPopoverOpen(false);
    setCropMode(false);
    if (isImageFullscreen) {
      setIsMediaEditMode(true);
      setMediaTopBarVisible(true);
      setMediaLeftBarVisible(true);
      setMediaRightBarVisible(true);
      setView(1, { x: 0, y: 0 });
      setCropRect(openingCropRect);
    } else {
      setIsMediaEditMode(false);
      setIsTrimMode(false);
    }
  }, [isImageFullscreen, setView]);

  const shown = isImageFullscreen && !!src;
  useEffect(() => {
    if (!shown) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    const frame = requestAnimationFrame(() => overlayRef.current?.focus({ preventScroll: true }));
    const el = overlayRef.current;
    let base = 1;
    const start = (e: Event) => {
      e.preventDefault();
      base = zoomRef.current;
    };
    const change = (e: Event) => {
      e.preventDefault();
      const g = e as Event & { scale?: number; clientX?: number; clientY?: number };
      const box = el?.getBoundingClientRect();
      const x = typeof g.clientX === 'number' ? g.clientX : box ? box.left + box.width / 2 : window.innerWidth / 2;
      const y = typeof g.clientY === 'number' ? g.clientY : box ? box.top + box.height / 2 : window.innerHeight / 2;
      zoomImageViewAt(base * Math.max(0.05, g.scale ?? 1), x, y);
    };
    el?.addEventListener('gesturestart', start, { passive: false });
    el?.addEventListener('gesturechange', change, { passive: false });
    return () => {
      cancelAnimationFrame(frame);
      document.body.style.overflow = previous;
      el?.removeEventListener('gesturestart', start);
      el?.removeEventListener('gesturechange', change);
    };
  }, [shown, zoomImageViewAt]);

  const stopWorkbenchPan = useCallback(() => {
    const drag = panDragRef.current;
    panDragRef.current = idleDrag;
    if (drag.target && drag.pointerId !== null) {
      try {
        if (drag.target.hasPointerCapture(drag.pointerId)) drag.target.releasePointerCapture(drag.pointerId);
      } catch {
        // Released already.
      }
    }
  }, []);
  useEffect(() => {
    window.addEventListener('blur', stopWorkbenchPan);
    return () => {
      window.removeEventListener('blur', stopWorkbenchPan);
      stopWorkbenchPan();
      if (panFrameRef.current !== null) cancelAnimationFrame(panFrameRef.current);
    };
  }, [stopWorkbenchPan]);

  const startWorkbenchPan = (e: ReactPointerEvent) => {
    if (e.button !== 0 || !e.isPrimary) return;
    e.preventDefault();
    e.stopPropagation();
    stopWorkbenchPan();
    const target = e.currentTarget as Element;
    panDragRef.current = { dragging: true, pointerId: e.pointerId, target, startX: e.clientX, startY: e.clientY, startPanX: panRef.current.x, startPanY: panRef.current.y };
    try {
      target.setPointerCapture(e.pointerId);
    } catch {
      panDragRef.current = idleDrag;
    }
  };
  const moveWorkbenchPan = (e: ReactPointerEvent) => {
    const drag = panDragRef.current;
    if (!drag.dragging || drag.pointerId !== e.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    setWorkbenchPan({ x: drag.startPanX + e.clientX - drag.startX, y: drag.startPanY + e.clientY - drag.startY });
  };
  const endWorkbenchPan = (e: ReactPointerEvent) => {
    if (panDragRef.current.pointerId !== e.pointerId) return;
    e.preventDefault();
    e.stopPropagation();
    stopWorkbenchPan();
  };

  const closeMediaWorkbench = useCallback(async () => {
    setCropMode(false);
    try {
      await commitActiveMediaDrawLayer();
    } catch (e) {
      latestApi.current.showToast(messageOf(e, '保存编辑结果失败'));
      return;
    }
    resetDrawingTools();
    setIsMediaEditMode(false);
    setIsPromptBubbleOpen(false);
    setIsTrimMode(false);
    view.setMediaWorkbenchMode(null);
  }, [commitActiveMediaDrawLayer, resetDrawingTools, view]);

  const onKeyDownCapture = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    const key = e.key.toLowerCase();
    if ((e.ctrlKey || e.metaKey) && (key === 'z' || key === 'y')) {
      e.preventDefault();
      e.stopPropagation();
      const d = drawingRef.current;
      if (!d.isDrawMode) return;
      if (key === 'y' || e.shiftKey) d.redoMediaStroke();
      else d.undoMediaStroke();
      return;
    }
    if (e.key === 'Backspace' || e.key === 'Delete') {
      if (isTypingTarget(e.target)) return;
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const onWheel = useCallback(
    (e: WheelEvent) => {
      if (e.ctrlKey || e.metaKey) {
        zoomImageViewAt(zoomRef.current * wheelZoomFactor(e.deltaY), e.clientX, e.clientY);
        return;
      }
      const p = panRef.current;
      setWorkbenchPan({ x: p.x - wheelPixels(e.deltaX, e.deltaMode), y: p.y - wheelPixels(e.deltaY, e.deltaMode) });
    },
    [zoomImageViewAt, setWorkbenchPan],
  );

  // A new video forgets the trim range.
  useEffect(() => {
    setWorkbenchVideoDuration(0);
    setWorkbenchCurrentTime(0);
    setTrimStartSeconds(0);
    setTrimEndSeconds(0);
    setIsTrimMode(false);
  }, [node.content]);

  // Composed picture
  const composeEditedImageCanvas = useCallback(async (): Promise<HTMLCanvasElement | null> => {
    const n = latestNode.current;
    let source = src;
    if (n.type === 'video') {
      const list = drawLayersRef.current;
      source = list.find((l) => l.id === activeLayerIdRef.current)?.dataUrl || list.find((l) => l.dataUrl)?.dataUrl || '';
    }
    if (!source) return null;
    const committed = await commitActiveMediaDrawLayer();
    let dataUrl: string;
    try {
      dataUrl = await mediaRefToDataUrl(source, readString(n.mediaMimeType) || 'image/png');
    } catch (e) {
      throw new Error(messageOf(e, '无法读取图片数据'), { cause: e });
    }
    const fallback = mediaNaturalSizeRef.current ?? (typeof n.width === 'number' && typeof n.height === 'number' ? { width: n.width, height: n.height } : null);
    return composeLayers(dataUrl, committed, fallback);
  }, [src, commitActiveMediaDrawLayer]);

  const composeEditedImageDataUrl = useCallback(async () => {
    const canvas = await composeEditedImageCanvas();
    return canvas ? canvas.toDataURL('image/png') : '';
  }, [composeEditedImageCanvas]);

  // Live layers with content make the node's picture the composed one.
  const hasLiveContent = isImageNode && (drawLayers.some(layerHasContent) || drawing.mediaDrawStrokes.length > 0);
  useEffect(() => {
    setLiveComposite(node.id, hasLiveContent ? composeEditedImageDataUrl : null);
    return () => setLiveComposite(node.id, null);
  }, [node.id, hasLiveContent, composeEditedImageDataUrl]);

  const clearLiveLayers = () => {
    drawLayersRef.current = [];
    setDrawLayers([]);
    setActiveLayerId(null);
    drawingRef.current.updateMediaDrawStrokes([]);
  };

  const setFlipPreview = view.setFlipPreview;

  const runImageOperation = async (op: ImageOperation) => {
    if (latestNode.current.type !== 'image' || operationRef.current) return;
    const commit = latestApi.current.onCommitImageComposite;
    if (!commit) {
      latestApi.current.showToast('当前版本无法保存编辑后的图片素材');
      return;
    }
    const key = operationKeyOf(op);
    operationRef.current = key;
    setImageOperationKey(key);
    if (key === 'flip-horizontal' || key === 'flip-vertical') setFlipPreview(key);
    try {
      const canvas = await composeEditedImageCanvas();
      if (!canvas) throw new Error('当前没有可处理的图片');
      const result = await applyImageOperation(canvas, op);
      if (!(await commit(latestNode.current.id, result))) throw new Error('图片处理结果保存失败');
      clearLiveLayers();
      drawingRef.current.resetMediaDrawSelection();
      drawingRef.current.resetMediaDrawInteraction();
      resetDrawingTools();
      setCropMode(false);
      setView(1, { x: 0, y: 0 });
    } catch (e) {
      latestApi.current.showToast(messageOf(e, '图片处理失败，请稍后重试'));
    } finally {
      operationRef.current = null;
      setImageOperationKey(null);
      setFlipPreview(null);
    }
  };

  const commitEditedImage = async (): Promise<boolean> => {
    if (latestNode.current.type !== 'image') return true;
    const committed = await commitActiveMediaDrawLayer();
    if (!committed.some(layerHasContent)) return true;
    const commit = latestApi.current.onCommitImageComposite;
    if (!commit) throw new Error('当前版本无法保存编辑后的图片素材');
    const canvas = await composeEditedImageCanvas();
    if (!canvas) throw new Error('无法生成编辑后的图片素材');
    const image = await canvasToPngBlob(canvas);
    if (!(await commit(latestNode.current.id, image))) throw new Error('编辑后的图片素材保存失败');
    clearLiveLayers();
    return true;
  };

  const saveEditAsNewNode = async () => {
    const n = latestNode.current;
    const create = latestApi.current.onCreateDerivedImage;
    if (n.type !== 'image' || !create) throw new Error('当前素材暂不支持另存为编辑节点');
    const content = await composeEditedImageDataUrl();
    if (!content) throw new Error('当前没有可保存的编辑结果');
    const name = `${readString(n.name).trim() || '图片'} 编辑结果`;
    if (!create(n.id, { content, name, promptText: readString(n.promptText) })) throw new Error('编辑结果节点创建失败');
    latestApi.current.showToast('已创建新的编辑结果节点');
  };

  /** The prompt as the workbench writes it: the next run derives its segments again. */
  const writePrompt = (text: string) => latestApi.current.onUpdateNode(latestNode.current.id, { promptText: text, promptSegments: undefined } as Partial<CanvasNodeRecord>);

  const addMultiAngleInstruction = () => {
    writePrompt(appendPromptLine(readString(latestNode.current.promptText), multiAngleInstruction));
    setIsPromptBubbleOpen(true);
    latestApi.current.showToast('已加入多角度编辑说明');
  };

  const imageAspect = imageAspectOf(mediaNaturalSize, node);
  const setCropRatio = (id: CropRatioId) => {
    setCropRatioId(id);
    if (id === 'free') return;
    const ratio = cropOverlayRatio(id, imageAspect);
    if (ratio !== null) setCropRect(cropRectForRatio(imageAspect, ratio));
  };
  const toggleCrop = () => {
    if (cropMode) {
      setCropMode(false);
      return;
    }
    setCropRatioId('original');
    setCropRect(wholeImage);
    resetDrawingTools();
    setCropMode(true);
  };

  // Trim wiring
  const resetTrimRange = () => {
    const v = videoElementRef.current;
    const d = workbenchVideoDuration || v?.duration || 0;
    setTrimStartSeconds(0);
    setTrimEndSeconds(Number.isFinite(d) ? d : 0);
    if (v) v.currentTime = 0;
    setWorkbenchCurrentTime(0);
  };
  const trimEnd = trimEndSeconds || workbenchVideoDuration;
  const previewTrimRange = async () => {
    const v = videoElementRef.current;
    if (!v || !isPlayableSelection(trimEnd - trimStartSeconds)) return;
    v.currentTime = trimStartSeconds;
    setWorkbenchCurrentTime(trimStartSeconds);
    try {
      await v.play();
    } catch {
      latestApi.current.showToast('无法播放当前裁剪片段');
    }
  };
  const completeTrimClip = async () => {
    const create = latestApi.current.onCreateVideoClip;
    if (!create || !isPlayableSelection(trimEnd - trimStartSeconds) || isClipProcessing) return;
    setIsClipProcessing(true);
    try {
      if (await create(latestNode.current.id, clipRange(trimStartSeconds, trimEnd))) {
        setIsTrimMode(false);
        resetDrawingTools();
        view.setMediaWorkbenchMode(null);
      }
    } catch (e) {
      latestApi.current.showToast(messageOf(e, '视频片段生成失败'));
    } finally {
      setIsClipProcessing(false);
    }
  };

  /** A still frame from the workbench's player or trim bar: a failure is a toast and a log line. */
  const handleStillFrameCapture = async (seconds?: number, video?: HTMLVideoElement | null) => {
    try {
      return await stillFrames.handleStillFrameCapture(seconds, video);
    } catch (e) {
      console.error('[workbench] still frame failed', e);
      latestApi.current.showToast(messageOf(e, '静帧图片节点创建失败'));
      return NaN;
    }
  };

  const downloadImage = async () => {
    try {
      const url = await composeEditedImageDataUrl();
      if (!url) throw new Error('当前没有可下载的内容');
      downloadNodeMedia(latestNode.current, url, 'image', latestApi.current);
    } catch (e) {
      latestApi.current.showToast(messageOf(e, '下载失败，请稍后重试'));
    }
  };

  const generate = async () => {
    try {
      if (!run) throw new Error('编辑准备失败，请稍后重试');
      if (latestNode.current.type === 'image') {
        const image = await composeEditedImageDataUrl();
        if (!image) throw new Error('当前没有可编辑的图片');
        await run.requestNodeRun('edit-current', image);
      } else await run.requestNodeRun('default');
    } catch (e) {
      latestApi.current.showToast(messageOf(e, '编辑准备失败，请稍后重试'));
    }
  };

  const controls: WorkbenchControls = {
    node,
    api,
    mode: mediaWorkbenchMode,
    src,
    resolvedSrc: view.media?.resolvedMediaSrc || '',
    flipPreview: view.flipPreview,
    run,
    isGenerating: view.isGenerating,
    sizeConfig: view.sizeConfig,
    canvasTheme: view.canvasTheme,
    drawing,
    layers,
    drawLayers,
    activeLayerId,
    setActiveLayerId,
    commitActiveMediaDrawLayer,
    mediaNaturalSize,
    isPromptBubbleOpen,
    setIsPromptBubbleOpen,
    isRenamingMedia,
    setIsRenamingMedia,
    mediaTopBarVisible,
    setMediaTopBarVisible,
    mediaLeftBarVisible,
    setMediaLeftBarVisible,
    mediaRightBarVisible,
    setMediaRightBarVisible,
    isInfoPopoverOpen,
    setIsInfoPopoverOpen,
    isTrimMode,
    toggleTrim: () => {
      if (isTrimMode) {
        setIsTrimMode(false);
        return;
      }
      if (!(trimEndSeconds > 0)) resetTrimRange();
      setMediaLeftBarVisible(false);
      setMediaRightBarVisible(false);
      setIsPromptBubbleOpen(false);
      setIsTrimMode(true);
    },
    cropMode,
    cropRatioId,
    setCropRatio,
    toggleCrop,
    cancelCrop: () => setCropMode(false),
    applyCrop: () => void runImageOperation({ type: 'crop', rect: cropRect }),
    imageOperationKey,
    runImageOperation,
    commitEditedImage,
    saveEditAsNewNode,
    addMultiAngleInstruction,
    writePrompt,
    downloadImage,
    fitView: () => setView(1, { x: 0, y: 0 }),
    closeMediaWorkbench,
    generate,
    resetView: () => setView(1, { x: 0, y: 0 }),
  };

  const panHandlers = {
    onPointerDown: startWorkbenchPan,
    onPointerMove: moveWorkbenchPan,
    onPointerUp: endWorkbenchPan,
    onPointerCancel: endWorkbenchPan,
    onLostPointerCapture: stopWorkbenchPan,
  };
  const transform = `translate3d(${imagePan.x}px, ${imagePan.y}px, 0) scale(${imageZoom})`;
  const noteText = useMemo(() => readString((node.noteData as { text?: unknown } | undefined)?.text).trim(), [node.noteData]);

  return (
    <MediaWorkbenchOverlay isOpen={shown} overlayRef={overlayRef} onKeyDownCapture={onKeyDownCapture} onWheel={onWheel}>
      {mediaWorkbenchMode === 'video' ? (
        <WorkbenchVideoView
          src={src}
          transform={transform}
          isTrimMode={isTrimMode}
          videoElementRef={videoElementRef}
          panHandlers={panHandlers}
          onTime={setWorkbenchCurrentTime}
          onDuration={(d) => {
            setWorkbenchVideoDuration(d);
            setTrimEndSeconds((end) => (end > 0 && end <= d ? end : d));
          }}
          onNaturalSize={setMediaNaturalSize}
          onCaptureFrame={api.onCreateStillFrame ? (seconds, video) => handleStillFrameCapture(seconds, video) : undefined}
          trim={{
            source: src,
            duration: workbenchVideoDuration,
            currentTime: workbenchCurrentTime,
            startSeconds: trimStartSeconds,
            endSeconds: trimEnd,
            isProcessing: isClipProcessing,
            stillFrameMarkers,
            onChange: (s, e) => {
              setTrimStartSeconds(s);
              setTrimEndSeconds(e);
            },
            onSeek: (time) => {
              if (videoElementRef.current) videoElementRef.current.currentTime = time;
              setWorkbenchCurrentTime(time);
            },
            onPreview: () => void previewTrimRange(),
            onReset: resetTrimRange,
            onComplete: () => void completeTrimClip(),
            onCreateStillFrame: () => void handleStillFrameCapture(),
            onClose: () => setIsTrimMode(false),
          }}
        />
      ) : (
        <WorkbenchImageView
          controls={controls}
          transform={transform}
          imgContainerRef={imgContainerRef}
          workbenchLayerOrder={layers.workbenchLayerOrder}
          cropRect={cropRect}
          cropRatio={cropOverlayRatio(cropRatioId, imageAspect)}
          onCropChange={setCropRect}
          onNaturalSize={setMediaNaturalSize}
          panHandlers={panHandlers}
        />
      )}
      {isMediaEditMode ? <WorkbenchChrome controls={controls} /> : null}
      {noteText ? <NoteCard text={noteText} onAdd={() => {
        const n = latestNode.current;
        writePrompt(appendPromptLine(readString(n.promptText), noteText));
        latestApi.current.showToast('已将 Note 加入编辑提示词');
      }} /> : null}
    </MediaWorkbenchOverlay>
  );
}

function NoteCard({ text, onAdd }: { text: string; onAdd: () => void }) {
  return (
    <div
      data-media-control=""
      data-testid="media-workbench-note"
      className="absolute left-4 top-4 flex flex-col gap-2 rounded-2xl border border-white/10 bg-[#2b2b30]/95 p-3 text-xs text-[#dedee5] shadow-xl"
      style={{ zIndex: 50, maxWidth: 280 }}
      onClick={(e) => e.stopPropagation()}
    >
      <div className="font-semibold">Note 备注</div>
      <div className="settings-scroll-area overflow-y-auto whitespace-pre-wrap" style={{ maxHeight: 112 }}>
        {text}
      </div>
      <button type="button" className="self-start rounded-lg bg-white/10 px-2 py-1 hover:bg-white/20" onClick={onAdd}>
        加入编辑提示词
      </button>
    </div>
  );
}

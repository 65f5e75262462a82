// Presses on one node: selection, text editing, opening the media workbench, entering a
// group, dragging (Alt: a duplicate) and the corner resize of text nodes. Every graph
// change goes through the node API.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent, type MutableRefObject } from 'react';
import type { NodeApi } from '../../core/nodeApi';
import { followPress } from '../../core/pressSession';
import { nodeKindOf } from '../../core/nodeKinds';
import type { CanvasNodeRecord } from '../../core/records';
import type { MediaWorkbenchMode } from './slots';

export type Corner = 'top-left' | 'top-right' | 'bottom-left' | 'bottom-right';

const doublePressMs = 400;
const doublePressPx = 10;
const dragThresholdPx = 3;
const cornerZonePx = 20;
const minTextWidth = 300;
const minTextHeight = 200;

// Presses anywhere in the page, counted as they begin: the two presses of a double press on a
// node have none between them (a press on another node or the canvas starts a new pair).
let pressesSeen = 0;
if (typeof document !== 'undefined') document.addEventListener('mousedown', () => void (pressesSeen += 1), true);

/** A second press counts as a double press below 400 ms and 10 px on each axis, without modifiers. */
export function isDoublePress(now: number, x: number, y: number, last: { t: number; x: number; y: number }, modifiers: boolean): boolean {
  return !modifiers && last.t > 0 && now - last.t < doublePressMs && Math.abs(x - last.x) < doublePressPx && Math.abs(y - last.y) < doublePressPx;
}

/** The corner of a box under a point (screen px), or null. */
export function cornerAt(rect: { left: number; top: number; right: number; bottom: number }, x: number, y: number): Corner | null {
  const nearLeft = x - rect.left < cornerZonePx && x >= rect.left - cornerZonePx;
  const nearRight = rect.right - x < cornerZonePx && x <= rect.right + cornerZonePx;
  const nearTop = y - rect.top < cornerZonePx && y >= rect.top - cornerZonePx;
  const nearBottom = rect.bottom - y < cornerZonePx && y <= rect.bottom + cornerZonePx;
  const h = nearLeft ? 'left' : nearRight ? 'right' : null;
  const v = nearTop ? 'top' : nearBottom ? 'bottom' : null;
  return h && v ? (`${v}-${h}` as Corner) : null;
}

interface ResizeStart {
  nodeId: string;
  x: number;
  y: number;
  w: number;
  h: number;
  nx: number;
  ny: number;
}

/** The new size and centre of a corner resize; the two opposite edges stay in place. */
export function resizeFromCorner(start: ResizeStart, corner: Corner, dx: number, dy: number) {
  const right = corner.endsWith('right');
  const bottom = corner.startsWith('bottom');
  const width = Math.max(minTextWidth, right ? start.w + dx : start.w - dx);
  const height = Math.max(minTextHeight, bottom ? start.h + dy : start.h - dy);
  const x = right ? start.nx + (width - start.w) / 2 : start.nx - (width - start.w) / 2;
  const y = bottom ? start.ny + (height - start.h) / 2 : start.ny - (height - start.h) / 2;
  return { width, height, x, y };
}

const excludedTargets = 'input, button, .dropdown-menu, [data-node-interaction], [data-resize-handle], [data-close-btn]';

interface NodeInteractionOptions {
  node: CanvasNodeRecord;
  api: NodeApi;
  scale: number;
  isDoodle: boolean;
  isSelected: boolean;
  selectedCount: number;
  isGroupNodeLocked: boolean;
  defaultWidth: number;
  defaultHeight: number;
  isEditing: boolean;
  setIsEditing: (editing: boolean) => void;
  textareaRef: MutableRefObject<HTMLTextAreaElement | null>;
  lastClickTimeRef: MutableRefObject<number>;
  /** Where the last press was, and which press of the page it was. */
  lastClickPosRef: MutableRefObject<{ x: number; y: number; press: number }>;
  nodeClickSuppressedRef: MutableRefObject<boolean>;
  setPromptBarDragHidden: (hidden: boolean) => void;
  setPromptBarIntentOpen: (open: boolean) => void;
  closeEditorDropdowns: (except?: string) => void;
  /** Opens the media workbench; absent while no workbench is mounted. */
  openMediaWorkbench?: (mode: MediaWorkbenchMode) => void;
}

export function useNodeInteraction(o: NodeInteractionOptions) {
  const [hoveredCorner, setHoveredCornerState] = useState<Corner | null>(null);
  // Every pointer move over the node sets the corner: the same value again would still
  // draw the node once more after each of its updates (a drag frame), so only a change is set.
  const hoveredCornerRef = useRef<Corner | null>(null);
  const setHoveredCorner = useCallback((corner: Corner | null) => {
    if (hoveredCornerRef.current === corner) return;
    hoveredCornerRef.current = corner;
    setHoveredCornerState(corner);
  }, []);
  const nodeBoxRef = useRef<HTMLDivElement | null>(null);
  const isNodeDraggingRef = useRef(false);
  const isResizingRef = useRef(false);
  const resizeCornerRef = useRef<Corner | null>(null);
  const resizeStartRef = useRef<ResizeStart | null>(null);
  const [, setDragRenders] = useState(0);
  const latest = useRef(o);
  latest.current = o;

  // Corner resize: its listeners exist from the press to the next release (every mounted
  // view listening all the time costs each pointer move one call per view).
  const stopResizeRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopResizeRef.current?.(), []);

  const startResize = useCallback((event: ReactMouseEvent, corner: Corner) => {
    const { node, defaultWidth, defaultHeight } = latest.current;
    event.stopPropagation();
    event.preventDefault();
    stopResizeRef.current?.();
    isResizingRef.current = true;
    resizeCornerRef.current = corner;
    resizeStartRef.current = {
      nodeId: node.id,
      x: event.clientX,
      y: event.clientY,
      w: typeof node.width === 'number' && node.width ? node.width : defaultWidth,
      h: typeof node.height === 'number' && node.height ? node.height : defaultHeight,
      nx: node.x,
      ny: node.y,
    };
    let began = false;
    const move = (e: MouseEvent) => {
      const start = resizeStartRef.current;
      const at = resizeCornerRef.current;
      if (!isResizingRef.current || !start || !at) return;
      e.preventDefault();
      const { scale, api } = latest.current;
      // One resize is one undo step, taken before its first change.
      if (!began) {
        began = true;
        api.onBeforeMove();
      }
      const next = resizeFromCorner(start, at, (e.clientX - start.x) / scale, (e.clientY - start.y) / scale);
      api.onResize(start.nodeId, next.width, next.height);
      api.onUpdatePosition(start.nodeId, next.x, next.y);
    };
    const ended = () => {
      stopResizeRef.current = null;
      isResizingRef.current = false;
      resizeCornerRef.current = null;
      resizeStartRef.current = null;
    };
    const unlisten = followPress(event, { move, end: ended });
    stopResizeRef.current = () => {
      unlisten();
      ended();
    };
  }, []);

  const updateHoveredCorner = useCallback((event: ReactMouseEvent) => {
    const { isSelected, node } = latest.current;
    const box = nodeBoxRef.current;
    if (!box || !isSelected || !nodeKindOf(node.type)?.capabilities.editsTextInPlace) {
      setHoveredCorner(null);
      return;
    }
    setHoveredCorner(cornerAt(box.getBoundingClientRect(), event.clientX, event.clientY));
  }, [setHoveredCorner]);

  const startDrag = (press: MouseEvent, start: CanvasNodeRecord, alt: boolean, withEdges: boolean) => {
    isNodeDraggingRef.current = true;
    let movedId: string | null = null;
    let began = false;
    let hidBar = false;
    let frame = 0;
    let last = { x: press.clientX, y: press.clientY };
    const update = () => {
      frame = 0;
      const dx = last.x - press.clientX;
      const dy = last.y - press.clientY;
      if (Math.abs(dx) < dragThresholdPx && Math.abs(dy) < dragThresholdPx) return;
      const { api, scale } = latest.current;
      if (!began) {
        began = true;
        if (alt) movedId = api.onDuplicateForDrag(start.id, withEdges) ?? start.id;
        else {
          api.onBeforeMove();
          movedId = start.id;
        }
      }
      latest.current.nodeClickSuppressedRef.current = true;
      if (!hidBar) {
        // Once per drag: the same values again would only draw the node once more per frame.
        hidBar = true;
        latest.current.setPromptBarDragHidden(true);
        latest.current.setPromptBarIntentOpen(false);
      }
      api.onUpdatePosition(movedId ?? start.id, start.x + dx / scale, start.y + dy / scale);
    };
    const move = (e: MouseEvent) => {
      last = { x: e.clientX, y: e.clientY };
      if (!frame) frame = requestAnimationFrame(update);
    };
    const end = () => {
      if (frame) {
        cancelAnimationFrame(frame);
        update();
      }
      isNodeDraggingRef.current = false;
      latest.current.setPromptBarDragHidden(false);
      latest.current.api.onMoveEnd(movedId ?? start.id);
      setDragRenders((n) => n + 1);
    };
    followPress(press, { move, end });
  };

  const handleMouseDown = (event: ReactMouseEvent) => {
    const c = latest.current;
    if (isResizingRef.current) return;
    c.setPromptBarDragHidden(false);
    c.closeEditorDropdowns();
    const { node, api } = c;
    const modifiers = event.shiftKey || event.ctrlKey || event.metaKey || event.altKey;
    // The press's own time: a busy page that handles the second press late still sees the user's gap.
    const now = event.timeStamp > 0 ? event.timeStamp : performance.now();
    const press = pressesSeen;
    const last = c.lastClickPosRef.current;
    const double = last.press === press - 1 && isDoublePress(now, event.clientX, event.clientY, { t: c.lastClickTimeRef.current, ...last }, modifiers);
    const remember = () => {
      c.lastClickTimeRef.current = now;
      c.lastClickPosRef.current = { x: event.clientX, y: event.clientY, press };
    };
    if (double) c.lastClickTimeRef.current = 0;
    const kind = nodeKindOf(node.type);
    const stop = () => {
      event.stopPropagation();
      event.preventDefault();
    };

    if (c.isGroupNodeLocked && node.groupId) {
      if (double) {
        stop();
        api.onEnterGroupEdit(node.groupId);
        // A drawing node's double click opens its board, grouped or not.
        if (c.isDoodle) api.onOpenStoryboard?.(node.id);
      } else remember();
      return;
    }
    if (kind?.capabilities.editsTextInPlace && !c.isEditing) {
      if (double) {
        stop();
        api.onSelect(node.id, event);
        c.setIsEditing(true);
        // Only while still editing: a focus landing after editing ended keeps the canvas keys.
        requestAnimationFrame(() => {
          if (latest.current.isEditing) latest.current.textareaRef.current?.focus();
        });
        return;
      }
      remember();
    } else if (c.isDoodle && api.onOpenStoryboard) {
      if (double) {
        stop();
        api.onOpenStoryboard(node.id);
        return;
      }
      remember();
    } else if (kind?.capabilities.workbench && c.openMediaWorkbench) {
      const hasContent = typeof node.content === 'string' && node.content.trim() !== '';
      const opens = hasContent && !(kind.capabilities.workbench === 'image' && c.isDoodle);
      if (double && opens) {
        stop();
        c.openMediaWorkbench(kind.capabilities.workbench);
        return;
      }
      if (!double) remember();
    } else if (!double) remember();

    const target = event.target as HTMLElement;
    const readOnlyText = target.tagName === 'TEXTAREA' && kind?.capabilities.editsTextInPlace && !c.isEditing;
    if ((target.tagName === 'TEXTAREA' && !readOnlyText) || target.closest?.(excludedTargets)) {
      event.stopPropagation();
      return;
    }
    c.nodeClickSuppressedRef.current = false;
    c.setPromptBarIntentOpen(false);
    const alt = event.altKey;
    if (!alt) api.onSelect(node.id, event);
    const inEditedGroup = !!node.groupId && !c.isGroupNodeLocked;
    if (!alt && c.isSelected && c.selectedCount > 1 && !inEditedGroup) {
      event.preventDefault();
      return;
    }
    stop();
    startDrag(event.nativeEvent, node, alt, alt && (event.ctrlKey || event.metaKey));
  };

  return { hoveredCorner, setHoveredCorner, updateHoveredCorner, nodeBoxRef, isNodeDraggingRef, isResizingRef, resizeCornerRef, resizeStartRef, startResize, handleMouseDown };
}

// The workbench's state: one record per concern, each with its own listeners, so a view
// draws again only when a record it reads changes. Handlers read the records directly;
// nothing needs a ref that mirrors a state.
import { useSyncExternalStore } from 'react';
import { ListenerStore } from '../../core/listenerStore';
import type { FlipPreview } from '../../core/nodeKinds';
import type { CropRect } from './cropRect';
import { wholeImage, type CropRatioId, type ImageOperationKey } from './imageOperations';
import type { DoodleLayer, DoodleStroke, SelectionRect } from './strokes';

export class StateRecord<T extends object> extends ListenerStore<T> {
  /** Merges the patch; listeners hear of it only when a field really changed. */
  set(patch: Partial<T> | ((value: T) => Partial<T>)) {
    const p = typeof patch === 'function' ? patch(this.value) : patch;
    const keys = Object.keys(p) as (keyof T)[];
    if (keys.every((k) => Object.is(this.value[k], p[k]))) return;
    this.replace({ ...this.value, ...p });
  }
}

export function useRecord<T extends object>(record: StateRecord<T>): T {
  return useSyncExternalStore(record.subscribe, record.get);
}

export type Size = { width: number; height: number };
export type Point = { x: number; y: number };

export interface ViewState {
  zoom: number;
  pan: Point;
}

interface ChromeState {
  isMediaEditMode: boolean;
  isPromptBubbleOpen: boolean;
  isRenamingMedia: boolean;
  mediaTopBarVisible: boolean;
  mediaLeftBarVisible: boolean;
  mediaRightBarVisible: boolean;
  isInfoPopoverOpen: boolean;
  mediaNaturalSize: Size | null;
  /** The picture address the image view has on screen (loaded, or failed, and drawn), '' before the first. */
  shownPicture: string;
}

interface TrimState {
  isTrimMode: boolean;
  isClipProcessing: boolean;
  duration: number;
  currentTime: number;
  startSeconds: number;
  /** 0: not set. */
  endSeconds: number;
}

interface CropState {
  cropMode: boolean;
  cropRatioId: CropRatioId;
  cropRect: CropRect;
  imageOperationKey: ImageOperationKey | null;
  /** The picture a running mirror shows flipped until its result replaces it on screen. */
  flipShown: { src: string; flip: FlipPreview } | null;
  /** The node's picture changed and the view does not show the new one yet: a save would not store what is on screen. */
  awaitingPicture: boolean;
}

export interface ToolState {
  isDrawMode: boolean;
  drawColor: string;
  drawSize: number;
  drawOpacity: number;
  isEraserTool: boolean;
  isBoxSelectTool: boolean;
  isRectTool: boolean;
  isMediaColorMenuOpen: boolean;
}

/** The live strokes of the active layer and their selection. */
export interface StrokeState {
  strokes: DoodleStroke[];
  selectedId: string | null;
  selectedIds: string[];
  selectionRect: SelectionRect | null;
}

interface LayerState {
  drawLayers: DoodleLayer[];
  activeLayerId: string | null;
  /** The layers panel, top entry first; 'base' (the node's media) is always last. */
  order: readonly string[];
}

export const baseOrder: readonly string[] = ['base'];

export function createWorkbenchStore() {
  return {
    view: new StateRecord<ViewState>({ zoom: 1, pan: { x: 0, y: 0 } }),
    chrome: new StateRecord<ChromeState>({
      isMediaEditMode: false,
      isPromptBubbleOpen: false,
      isRenamingMedia: false,
      mediaTopBarVisible: true,
      mediaLeftBarVisible: true,
      mediaRightBarVisible: true,
      isInfoPopoverOpen: false,
      mediaNaturalSize: null,
      shownPicture: '',
    }),
    trim: new StateRecord<TrimState>({ isTrimMode: false, isClipProcessing: false, duration: 0, currentTime: 0, startSeconds: 0, endSeconds: 0 }),
    crop: new StateRecord<CropState>({ cropMode: false, cropRatioId: 'original', cropRect: wholeImage, imageOperationKey: null, flipShown: null, awaitingPicture: false }),
    tools: new StateRecord<ToolState>({
      isDrawMode: false,
      drawColor: '#ff0000',
      drawSize: 3,
      drawOpacity: 1,
      isEraserTool: false,
      isBoxSelectTool: false,
      isRectTool: false,
      isMediaColorMenuOpen: false,
    }),
    strokes: new StateRecord<StrokeState>({ strokes: [], selectedId: null, selectedIds: [], selectionRect: null }),
    layers: new StateRecord<LayerState>({ drawLayers: [], activeLayerId: null, order: baseOrder }),
  };
}

export type WorkbenchStore = ReturnType<typeof createWorkbenchStore>;

/** One value picked from a record: the view draws again only when that value changes. */
export function useSelected<T extends object, V>(record: StateRecord<T>, select: (value: T) => V): V {
  return useSyncExternalStore(record.subscribe, () => select(record.get()));
}

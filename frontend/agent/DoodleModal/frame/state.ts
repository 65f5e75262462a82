// The board's store: every state item as a record with its initial value and setter, and
// the references that pointer events write and read within one gesture. A change reaches
// the store at once and its subscribers after; all of it is lost when the board closes and
// only the document members are ever saved.
import { useRef, useState, useSyncExternalStore, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import type {
  CanvasSize,
  ExtractedAsset,
  ReferenceLayer,
  StoryboardBoard,
  StoryboardRow,
  StorySegment,
  WorkingDocument,
} from '../document/document';
import { ListenerStore } from '../../../core/listenerStore';
import { brushPresets, initialEraserSettings, openingBoardZoom, type BrushPreset } from './presets';

export type BoardTool = 'brush' | 'eraser' | 'lasso' | 'select' | 'pan';
export type ToolbarPopover = 'size' | 'brush' | 'params' | 'color' | 'guides';
export type FooterPopover = 'onion' | 'duration';
export type PresetMenu = 'style' | 'camera' | 'shot';
export type StripMode = 'boards' | 'timeline';

export interface BoardPoint {
  x: number;
  y: number;
}

export interface PixelBox {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A lifted lasso selection being moved. */
export interface LassoMove {
  start: BoardPoint;
  originalPoints: BoardPoint[];
  /** The working canvas after the region was cut out of it. */
  baseCanvas: HTMLCanvasElement;
  /** The lifted pixels: the box's pixels masked to the polygon. */
  selectionCanvas: HTMLCanvasElement;
  bbox: PixelBox;
}

export interface ScreenRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Characters offered at least in the character panel. */
export const characterSlotCount = 5;
export const defaultStylePreset = '写实';
export const defaultCameraPreset = 'ARRI Alexa 35 + Cooke S4/i 35mm T2.8';
export const defaultShotPreset = '中景 Steadicam 缓慢推进';

/** The state inventory: every item and its value on a freshly mounted board. */
export function initialStoryboardValues() {
  return {
    activeTool: 'brush' as BoardTool,
    brushPresetId: 'default',
    brushPresetList: brushPresets.map((p) => ({ ...p })) as BrushPreset[],
    eraserSettings: { ...initialEraserSettings } as { size: number; opacity: number },
    canvasSize: { w: 1920, h: 1080 } as CanvasSize,
    brushColor: '#000000',
    strokeSize: 5,
    strokeOpacity: 0.72,
    hasDrawing: false,
    /** The active board's picture could not be decoded: strokes wait until the user chooses to draw over the white. */
    pictureUndecoded: false,
    eraserCursor: null as BoardPoint | null,
    lassoSelection: [] as BoardPoint[],
    lassoDraft: [] as BoardPoint[],
    boards: [] as StoryboardBoard[],
    activeBoardId: '',
    showOnionSkin: false,
    onionLayerCount: 1,
    onionOpacity: 0.32,
    isPreviewPlaying: false,
    previewBoardId: null as string | null,
    referenceLayers: [] as ReferenceLayer[],
    storyText: '',
    storyMode: 'script' as WorkingDocument['storyMode'],
    storySegments: [] as StorySegment[],
    activeSegmentId: null as string | null,
    extractedAssets: [] as ExtractedAsset[],
    storyboardRows: [] as StoryboardRow[],
    generationPrompt: '',
    generationModelId: 'nano-banana',
    promptReferenceIds: [] as string[],
    heldReferenceLayerId: null as string | null,
    sidePanels: { left: false, right: false },
    barsVisible: { top: true, bottom: true },
    hintVisible: true,
    layerPopupBoardId: null as string | null,
    layerPopupAnchor: null as { left: number; top: number } | null,
    draggingBoardId: null as string | null,
    boardGenerationStatus: 'idle' as 'idle' | 'pending',
    stripMode: 'boards' as StripMode,
    reviewSelectedBoardIds: [] as string[],
    reviewRemovedBoardIds: [] as string[],
    isReviewMode: false,
    reviewFocusBoardId: null as string | null,
    boardSelectionAnchorId: null as string | null,
    reviewCanvasAnchor: null as ScreenRect | null,
    frameRate: 24,
    footerPopover: null as FooterPopover | null,
    timelineWidth: 520,
    draggingSeparatorIndex: null as number | null,
    openPresetMenu: null as PresetMenu | null,
    stylePreset: defaultStylePreset,
    cameraPreset: defaultCameraPreset,
    shotPreset: defaultShotPreset,
    boardZoom: openingBoardZoom,
    boardPan: { x: 0, y: 0 },
    showGrid: false,
    showCenterLines: false,
    showThirds: false,
    toolbarPopover: null as ToolbarPopover | null,
  };
}

export type StoryboardValues = ReturnType<typeof initialStoryboardValues>;

export type StoryboardSetters = {
  [K in keyof StoryboardValues as `set${Capitalize<K & string>}`]: Dispatch<SetStateAction<StoryboardValues[K]>>;
};

export interface SeparatorDrag {
  separatorIndex: number;
  startX: number;
  leftDurationMs: number;
  rightDurationMs: number;
  pxPerMs: number;
}

/** The references and their values on a freshly mounted board. */
export function initialStoryboardRefs() {
  return {
    stageRef: null as HTMLDivElement | null,
    canvasRef: null as HTMLCanvasElement | null,
    boardSurfaceRef: null as HTMLDivElement | null,
    boardStripRef: null as HTMLDivElement | null,
    separatorDragRef: null as SeparatorDrag | null,
    characterFileInputRef: null as HTMLInputElement | null,
    boardImageInputRef: null as HTMLInputElement | null,
    storyFileInputRef: null as HTMLInputElement | null,
    slotFileInputRef: null as HTMLInputElement | null,
    pendingCharacterSlotRef: null as number | null,
    draggedCharacterIndexRef: null as number | null,
    draggedBoardIndexRef: null as number | null,
    draggedLayerRef: null as { boardId: string; slotIndex: number } | null,
    slotFileTargetRef: null as { boardId: string; slotIndex: number } | null,
    isDrawingRef: false,
    isPanningRef: false,
    lastPointRef: null as BoardPoint | null,
    panStartRef: null as { x: number; y: number; panX: number; panY: number } | null,
    undoStackRef: [] as string[],
    /** Boards deleted from the list, newest last, with their place: the board's undo brings them back. */
    deletedBoardsRef: [] as { board: StoryboardBoard; index: number }[],
    redoStackRef: [] as string[],
    hasDrawingRef: false,
    isLassoDrawingRef: false,
    lassoMoveRef: null as LassoMove | null,
  };
}

type RefValues = ReturnType<typeof initialStoryboardRefs>;
export type StoryboardRefs = { [K in keyof RefValues]: MutableRefObject<RefValues[K]> };

export type StoryboardState = StoryboardValues &
  StoryboardSetters &
  StoryboardRefs & {
    /** The latest values. */
    get: () => StoryboardValues;
    /** Calls the listener after every change; answers the unsubscribe. */
    subscribe: (listener: () => void) => () => void;
    /** How often the item has changed: a key's version moves exactly when its value does. */
    version: (key: keyof StoryboardValues) => number;
  };

export type StoryboardKey = keyof StoryboardValues;

const valueKeys = Object.keys(initialStoryboardValues()) as StoryboardKey[];
const refKeys = Object.keys(initialStoryboardRefs()) as (keyof RefValues)[];
const setterName = (key: string) => `set${key[0].toUpperCase()}${key.slice(1)}`;

/** The board's values, replaced on each change, with a version per item. */
class BoardValues extends ListenerStore<StoryboardValues> {
  readonly versions = Object.fromEntries(valueKeys.map((k) => [k, 0])) as Record<StoryboardKey, number>;

  setItem(key: StoryboardKey, action: SetStateAction<unknown>) {
    const before = this.value[key];
    const next = typeof action === 'function' ? (action as (v: unknown) => unknown)(before) : action;
    if (Object.is(next, before)) return;
    this.versions[key] += 1;
    this.replace({ ...this.value, [key]: next });
  }
}

/**
 * The board's store: one record of values, replaced on each change, with a setter per item
 * (taking a value or an update of the latest value, as React's own) and the references.
 * A setter that keeps the value notifies nobody.
 */
export function createStoryboardStore(): StoryboardState {
  const values = new BoardValues(initialStoryboardValues());
  const store: Record<string, unknown> = {
    get: values.get,
    subscribe: values.subscribe,
    version: (key: StoryboardKey) => values.versions[key],
  };
  for (const key of valueKeys) {
    Object.defineProperty(store, key, { get: () => values.get()[key], enumerable: true });
    store[setterName(key)] = (action: SetStateAction<unknown>) => values.setItem(key, action);
  }
  const refs = initialStoryboardRefs();
  for (const key of refKeys) store[key] = { current: refs[key] };
  return store as StoryboardState;
}

/** The store of a mounted board, and a render of the caller on every change of it. */
export function useStoryboardState(): StoryboardState {
  const [store] = useState(createStoryboardStore);
  useSyncExternalStore(store.subscribe, store.get);
  return store;
}

/** Renders the caller when one of the keys changes, and only then. */
export function useStoryboardKeys(store: StoryboardState, keys: readonly StoryboardKey[]): void {
  const keysRef = useRef(keys);
  keysRef.current = keys;
  useSyncExternalStore(store.subscribe, () => keysRef.current.reduce((n, k) => n + store.version(k), 0));
}

/** Sets every item of the patch through its setter. */
export function applyValues(s: StoryboardState, patch: Partial<StoryboardValues>): void {
  const setters = s as unknown as Record<string, Dispatch<SetStateAction<unknown>>>;
  for (const [key, value] of Object.entries(patch)) setters[setterName(key)](value);
}

// Everything the open board holds: each state item with its initial value and setter, and
// the references that pointer events write and read within one gesture. All of it is lost
// when the board closes; only the document members are ever saved.
import { useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from 'react';
import type {
  CanvasSize,
  ExtractedAsset,
  ReferenceLayer,
  StoryboardBoard,
  StoryboardRow,
  StorySegment,
  WorkingDocument,
} from '../document/document';
import type { LassoMove } from '../stage/selectionPaint';
import { brushPresets, initialEraserSettings, openingBoardZoom, type BrushPreset } from '../drawing/presets';

export type BoardTool = 'brush' | 'eraser' | 'lasso' | 'select' | 'pan';
export type ToolbarPopover = 'size' | 'brush' | 'params' | 'color' | 'guides';
export type FooterPopover = 'onion' | 'duration';
export type PresetMenu = 'style' | 'camera' | 'shot';
export type StripMode = 'boards' | 'timeline';

export interface BoardPoint {
  x: number;
  y: number;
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
    /** The latest values, for window listeners and callbacks that outlive a render. */
    get: () => StoryboardValues;
  };

const valueKeys = Object.keys(initialStoryboardValues()) as (keyof StoryboardValues)[];
const refKeys = Object.keys(initialStoryboardRefs()) as (keyof RefValues)[];
const setterName = (key: string) => `set${key[0].toUpperCase()}${key.slice(1)}`;

/** The board's state: one `useState` per inventory item and one `useRef` per reference, in a fixed order. */
export function useStoryboardState(): StoryboardState {
  const [initial] = useState(initialStoryboardValues);
  const [initialRefs] = useState(initialStoryboardRefs);
  const out: Record<string, unknown> = {};
  const values: Record<string, unknown> = {};
  for (const key of valueKeys) {
    // eslint-disable-next-line react-hooks/rules-of-hooks -- the key list is fixed at module load, so the hooks run in the same order on every render
    const [value, set] = useState(initial[key]);
    values[key] = value;
    out[key] = value;
    out[setterName(key)] = set;
  }
  for (const key of refKeys) {
    // eslint-disable-next-line react-hooks/rules-of-hooks -- fixed key list, same order every render
    out[key] = useRef(initialRefs[key]);
  }
  const latest = useRef(values);
  latest.current = values;
  const get = useRef(() => latest.current as StoryboardValues).current;
  out.get = get;
  return out as StoryboardState;
}

/** Sets every item of the patch through its setter. */
export function applyValues(s: StoryboardState, patch: Partial<StoryboardValues>): void {
  const setters = s as unknown as Record<string, Dispatch<SetStateAction<unknown>>>;
  for (const [key, value] of Object.entries(patch)) setters[setterName(key)](value);
}

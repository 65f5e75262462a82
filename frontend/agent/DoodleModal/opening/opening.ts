// The two edges of the board's life as plain rules: the state an opening puts in place, the
// document that save and close hands over, and the document of the JSON download.
import { createBoard, documentEnv, storedDocument, type DocumentEnv, type StoryboardBoard, type StoryboardDocument, type WorkingDocument } from '../document/document';
import type { StoryboardValues } from '../frame/state';
import { currentBrushPreset } from '../frame/view';
import { storyRecords } from '../story/story';

/** The board a document shows on opening: its active board, else its first. */
export const shownBoardOf = (doc: WorkingDocument): StoryboardBoard | undefined =>
  doc.boards.find((b) => b.id === doc.activeBoardId) ?? doc.boards[0];

/**
 * What an opening sets: the document's members, the brush of the current preset and every
 * view item back to its opening value. Items not named here keep what they hold.
 */
export function openingValues(doc: WorkingDocument, brush: Pick<StoryboardValues, 'brushPresetList' | 'brushPresetId'>): Partial<StoryboardValues> {
  const shown = shownBoardOf(doc);
  const shownId = shown?.id ?? '';
  const preset = currentBrushPreset(brush.brushPresetList, brush.brushPresetId);
  const layerIds = new Set(doc.referenceLayers.map((l) => l.id));
  return {
    activeTool: 'brush',
    brushColor: preset.color,
    strokeSize: preset.size,
    strokeOpacity: preset.opacity,
    canvasSize: doc.canvasSize,
    boards: doc.boards,
    activeBoardId: shownId,
    referenceLayers: doc.referenceLayers,
    storyText: doc.storyText,
    storyMode: doc.storyMode || 'script',
    storySegments: doc.storySegments,
    activeSegmentId: storyRecords(doc.storySegments)[0]?.id ?? null,
    extractedAssets: doc.extractedAssets,
    storyboardRows: doc.storyboardRows,
    generationPrompt: doc.generationPrompt,
    generationModelId: doc.generationModelId,
    promptReferenceIds: doc.promptReferenceIds.filter((id) => layerIds.has(id)),
    hasDrawing: false,
    eraserCursor: null,
    lassoSelection: [],
    lassoDraft: [],
    showOnionSkin: false,
    onionLayerCount: 1,
    onionOpacity: 0.32,
    isPreviewPlaying: false,
    previewBoardId: null,
    heldReferenceLayerId: null,
    sidePanels: { left: false, right: false },
    layerPopupBoardId: null,
    boardGenerationStatus: 'idle',
    stripMode: 'boards',
    reviewSelectedBoardIds: shownId ? [shownId] : [],
    reviewRemovedBoardIds: [],
    isReviewMode: false,
    reviewFocusBoardId: shownId || null,
    boardSelectionAnchorId: shownId || null,
    frameRate: 24,
    footerPopover: null,
    draggingSeparatorIndex: null,
    openPresetMenu: null,
    boardZoom: 0.55,
    boardPan: { x: 0, y: 0 },
    showGrid: false,
    showCenterLines: false,
    showThirds: false,
    toolbarPopover: null,
  };
}

type DocumentValues = Pick<
  StoryboardValues,
  | 'canvasSize'
  | 'boards'
  | 'activeBoardId'
  | 'referenceLayers'
  | 'storyText'
  | 'storyMode'
  | 'storySegments'
  | 'extractedAssets'
  | 'storyboardRows'
  | 'generationPrompt'
  | 'generationModelId'
  | 'promptReferenceIds'
>;

/** The index of the board on the stage: the active one, else the first. */
const activeIndexOf = (v: DocumentValues) => Math.max(0, v.boards.findIndex((b) => b.id === v.activeBoardId));

/** The stored picture of the board on the stage, or none. */
export const keptPictureOf = (v: DocumentValues): string | null => v.boards[activeIndexOf(v)]?.bitmapDataUrl || null;

/**
 * The document save and close hands over: the active board carries the flattened image.
 * An active id that names no board falls to the first board, the one the stage shows.
 */
export function savedDocument(v: DocumentValues, image: string, now: number, env: DocumentEnv = documentEnv): StoryboardDocument {
  let boards: StoryboardBoard[];
  let activeBoardId: string;
  if (v.boards.length === 0) {
    const board = { ...createBoard(v.canvasSize, '画板 1', image, env), updatedAt: now };
    boards = [board];
    activeBoardId = board.id;
  } else {
    const index = activeIndexOf(v);
    boards = v.boards.map((b, i) => (i === index ? { ...b, bitmapDataUrl: image, updatedAt: now } : b));
    activeBoardId = boards[index].id;
  }
  return storedDocument({ ...v, boards, activeBoardId });
}

/** The document of the JSON download: the committed picture in place, the board's time from before the commit. */
export function exportedDocument(v: DocumentValues, committed: string | null): StoryboardDocument {
  const index = v.boards.findIndex((b) => b.id === v.activeBoardId);
  const boards = committed && index >= 0 ? v.boards.map((b, i) => (i === index ? { ...b, bitmapDataUrl: committed } : b)) : v.boards;
  const activeBoardId = v.activeBoardId || boards[0]?.id || '';
  return storedDocument({ ...v, boards, activeBoardId });
}

export const boardPngFileName = (position: number) => `mivo-doodle-board-${position}.png`;
export const storyboardJsonFileName = 'mivo-doodle-storyboard.json';

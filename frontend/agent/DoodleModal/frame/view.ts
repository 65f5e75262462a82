// What the open board shows, derived afresh from its state on every render and never stored.
import { imageModels, type ModelConfig } from '../../../generation/models/modelCatalog';
import { normalizeImageSlots, type BoardImageSlot, type CanvasSize, type ReferenceLayer, type StoryboardBoard } from '../document/document';
import { canvasSizePresets, type BrushPreset } from './presets';
import { characterSlotCount, type BoardPoint, type BoardTool, type ScreenRect, type StoryboardValues } from './state';

export interface StoryboardViewInput {
  boards: readonly StoryboardBoard[];
  activeBoardId: string;
  referenceLayers: readonly ReferenceLayer[];
  promptReferenceIds: readonly string[];
  heldReferenceLayerId: string | null;
  characterSlotCount: number;
  models: readonly ModelConfig[];
  generationModelId: string;
  showOnionSkin: boolean;
  onionLayerCount: number;
  isPreviewPlaying: boolean;
  previewBoardId: string | null;
  frameRate: number;
  reviewSelectedBoardIds: readonly string[];
  reviewFocusBoardId: string | null;
  reviewCanvasAnchor: ScreenRect | null;
  canvasSize: CanvasSize;
}

export interface TimelineSegment {
  board: StoryboardBoard;
  index: number;
  startPercent: number;
  widthPercent: number;
}

export interface StoryboardView {
  activeBoardIndex: number;
  activeBoard: StoryboardBoard | null;
  activeBoardSlots: BoardImageSlot[];
  activeBoardSlot: BoardImageSlot | null;
  promptReferenceLayers: ReferenceLayer[];
  heldReferenceLayer: ReferenceLayer | null;
  /** One entry per character slot; null past the end of the reference layers. */
  characterSlotLayers: (ReferenceLayer | null)[];
  visiblePromptReferenceLayers: ReferenceLayer[];
  generationModelOptions: ModelConfig[];
  activeGenerationModel: ModelConfig;
  prevOnionBoards: StoryboardBoard[];
  nextOnionBoards: StoryboardBoard[];
  previewBoard: StoryboardBoard | null;
  activeBoardFrames: number;
  activeBoardTimecode: string;
  timelineSegments: TimelineSegment[];
  reviewBoardIds: string[];
  reviewBoards: StoryboardBoard[];
  reviewFocusBoard: StoryboardBoard | null;
  reviewFocusIndex: number;
  reviewIsDeskLayout: boolean;
  reviewBoardAspectRatio: string;
  reviewAnchorLeft: string;
  reviewAnchorTop: string;
  reviewAnchorWidth: string;
  reviewAnchorHeight: string;
  reviewCarouselRadiusX: number;
  reviewCarouselRadiusY: number;
}

/** Frames of a duration: to the nearest whole frame, halves upwards, never below 0. */
export const framesOf = (ms: number, frameRate: number) => Math.max(0, Math.floor((ms / 1000) * frameRate + 0.5));

/** Seconds with at least two digits, a full stop and the frame within the second: 2000 ms at 24 fps is 02.00. */
export function formatTimecode(ms: number, frameRate: number): string {
  const frames = framesOf(ms, frameRate);
  const seconds = Math.floor(frames / frameRate);
  const rest = frames % frameRate;
  return `${String(seconds).padStart(2, '0')}.${String(rest).padStart(2, '0')}`;
}

const hasPicture = (slot: BoardImageSlot) => typeof slot.dataUrl === 'string' && slot.dataUrl !== '' && slot.visible === true;

export function deriveBoardView(input: StoryboardViewInput): StoryboardView {
  const { boards, referenceLayers } = input;
  const found = boards.findIndex((b) => b.id === input.activeBoardId);
  const activeBoardIndex = found < 0 ? 0 : found;
  const activeBoard = boards[activeBoardIndex] ?? boards[0] ?? null;
  const activeBoardSlots = activeBoard ? normalizeImageSlots(activeBoard.imageSlots) : [];
  const chosen = activeBoard?.activeImageSlotId ? activeBoardSlots.find((s) => s.id === activeBoard.activeImageSlotId) : undefined;
  const activeBoardSlot = chosen && hasPicture(chosen) ? chosen : (activeBoardSlots.find(hasPicture) ?? null);

  const layerById = new Map(referenceLayers.map((l) => [l.id, l]));
  const promptReferenceLayers = input.promptReferenceIds.map((id) => layerById.get(id)).filter((l): l is ReferenceLayer => !!l);
  const held = input.heldReferenceLayerId ? layerById.get(input.heldReferenceLayerId) : undefined;
  const heldReferenceLayer = held && held.dataUrl ? held : null;
  const slotCount = Math.max(input.characterSlotCount, referenceLayers.length);
  const characterSlotLayers = Array.from({ length: slotCount }, (_, i) => referenceLayers[i] ?? null);
  const visiblePromptReferenceLayers = promptReferenceLayers.filter((l) => l.visible === true);

  const generationModelOptions = input.models.filter((m) => m.category === 'image');
  const activeGenerationModel =
    generationModelOptions.find((m) => m.id === input.generationModelId || m.name === input.generationModelId) ?? generationModelOptions[0] ?? imageModels[0];

  const onion = input.showOnionSkin && activeBoard ? Math.max(0, input.onionLayerCount) : 0;
  const prevOnionBoards = onion ? boards.slice(Math.max(0, activeBoardIndex - onion), activeBoardIndex).reverse() : [];
  const nextOnionBoards = onion ? boards.slice(activeBoardIndex + 1, activeBoardIndex + 1 + onion) : [];
  const previewBoard = input.isPreviewPlaying ? (boards.find((b) => b.id === input.previewBoardId) ?? activeBoard) : null;

  const activeBoardFrames = activeBoard ? framesOf(activeBoard.durationMs, input.frameRate) : 0;
  const activeBoardTimecode = activeBoard ? formatTimecode(activeBoard.durationMs, input.frameRate) : '00.00';
  const total = Math.max(1, boards.reduce((sum, b) => sum + b.durationMs, 0));
  let before = 0;
  const timelineSegments = boards.map((board, index) => {
    const segment = { board, index, startPercent: (before / total) * 100, widthPercent: (board.durationMs / total) * 100 };
    before += board.durationMs;
    return segment;
  });

  const boardById = new Map(boards.map((b) => [b.id, b]));
  const reviewBoardIds = input.reviewSelectedBoardIds.filter((id) => boardById.has(id));
  const reviewBoards = reviewBoardIds.map((id) => boardById.get(id) as StoryboardBoard);
  const reviewFocusBoard = reviewBoards.find((b) => b.id === input.reviewFocusBoardId) ?? reviewBoards[0] ?? null;
  const reviewFocusIndex = reviewFocusBoard ? reviewBoards.findIndex((b) => b.id === reviewFocusBoard.id) : 0;
  const anchor = input.reviewCanvasAnchor;
  const base = anchor && anchor.width ? anchor.width : 1060;

  return {
    activeBoardIndex,
    activeBoard,
    activeBoardSlots,
    activeBoardSlot,
    promptReferenceLayers,
    heldReferenceLayer,
    characterSlotLayers,
    visiblePromptReferenceLayers,
    generationModelOptions,
    activeGenerationModel,
    prevOnionBoards,
    nextOnionBoards,
    previewBoard,
    activeBoardFrames,
    activeBoardTimecode,
    timelineSegments,
    reviewBoardIds,
    reviewBoards,
    reviewFocusBoard,
    reviewFocusIndex,
    reviewIsDeskLayout: reviewBoards.length <= 4,
    reviewBoardAspectRatio: `${input.canvasSize.w} / ${input.canvasSize.h}`,
    reviewAnchorLeft: anchor ? `${anchor.x}px` : '50%',
    reviewAnchorTop: anchor ? `${anchor.y}px` : '50%',
    reviewAnchorWidth: anchor ? `${anchor.width}px` : 'min(72vw, 1060px)',
    reviewAnchorHeight: anchor ? `${anchor.height}px` : 'auto',
    reviewCarouselRadiusX: Math.max(520, Math.min(850, base * 0.72)),
    reviewCarouselRadiusY: Math.max(120, Math.min(260, base * 0.2)),
  };
}

// ---- Values each render works out besides the view ----

export interface GuideEntry {
  id: 'grid' | 'center' | 'thirds';
  label: string;
  on: boolean;
}

export const eraserRingRadius = (strokeSize: number) => Math.max(1, strokeSize / 2);

export const thicknessMaximum = (tool: BoardTool) => (tool === 'eraser' ? 320 : 32);

export function guideList(flags: { showGrid: boolean; showCenterLines: boolean; showThirds: boolean }): GuideEntry[] {
  return [
    { id: 'grid', label: '网格', on: flags.showGrid },
    { id: 'center', label: '中心线', on: flags.showCenterLines },
    { id: 'thirds', label: '三分线', on: flags.showThirds },
  ];
}

/** The SVG path of the lasso: the draft while one is drawn, else the closed selection; "" without points. */
export function lassoOutlinePath(draft: readonly BoardPoint[], selection: readonly BoardPoint[]): string {
  const points = draft.length ? draft : selection;
  if (!points.length) return '';
  const [first, ...rest] = points;
  const path = [`M ${first.x} ${first.y}`, ...rest.map((p) => `L ${p.x} ${p.y}`)].join(' ');
  return points.length >= 3 ? `${path} Z` : path;
}

/** Reference layers in use: prompt references and the sources of the active board's markers. */
export function referencedLayerIds(promptReferenceIds: readonly string[], activeBoardSlots: readonly BoardImageSlot[]): Set<string> {
  const ids = new Set(promptReferenceIds);
  for (const slot of activeBoardSlots) if (typeof slot.sourceReferenceId === 'string' && slot.sourceReferenceId) ids.add(slot.sourceReferenceId);
  return ids;
}

export function currentBrushPreset(list: readonly BrushPreset[], id: string): BrushPreset {
  return list.find((p) => p.id === id) ?? list[0];
}

export function currentRatio(size: CanvasSize): string {
  return (canvasSizePresets.find((p) => p.w === size.w && p.h === size.h) ?? canvasSizePresets[0]).ratio;
}

const views = new WeakMap<StoryboardValues, { models: readonly ModelConfig[]; view: StoryboardView }>();

/** The view of the store's values, derived once for each record of values and model list. */
export function storyboardViewOf(v: StoryboardValues, models: readonly ModelConfig[]): StoryboardView {
  const known = views.get(v);
  if (known && known.models === models) return known.view;
  const view = deriveBoardView({
    boards: v.boards,
    activeBoardId: v.activeBoardId,
    referenceLayers: v.referenceLayers,
    promptReferenceIds: v.promptReferenceIds,
    heldReferenceLayerId: v.heldReferenceLayerId,
    characterSlotCount,
    models,
    generationModelId: v.generationModelId,
    showOnionSkin: v.showOnionSkin,
    onionLayerCount: v.onionLayerCount,
    isPreviewPlaying: v.isPreviewPlaying,
    previewBoardId: v.previewBoardId,
    frameRate: v.frameRate,
    reviewSelectedBoardIds: v.reviewSelectedBoardIds,
    reviewFocusBoardId: v.reviewFocusBoardId,
    reviewCanvasAnchor: v.reviewCanvasAnchor,
    canvasSize: v.canvasSize,
  });
  views.set(v, { models, view });
  return view;
}

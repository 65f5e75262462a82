// The storyboard a drawing node carries in its `doodleData`: the records, their ids and
// defaults, and the reader that turns whatever a node holds (the current version 3, the
// single-picture version 2, or nothing but the node's picture) into the working document.
import { blankBoardBitmap } from './pictures';

export interface CanvasSize {
  w: number;
  h: number;
}

export type SlotKind = 'result' | 'reference';

/** One image layer of a board. Members written by other versions ride along untouched. */
export interface BoardImageSlot {
  id: string;
  kind: SlotKind;
  name?: string;
  dataUrl?: string;
  opacity: number;
  visible: boolean;
  sourceReferenceId?: string;
  /** Set on a marker slot only: its box in board pixels. */
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  [member: string]: unknown;
}

export interface StoryboardBoard {
  id: string;
  name: string;
  bitmapDataUrl: string;
  durationMs: number;
  createdAt: number;
  updatedAt: number;
  imageSlots: BoardImageSlot[];
  activeImageSlotId?: string;
  promptText?: string;
  [member: string]: unknown;
}

export interface ReferenceLayer {
  id: string;
  name: string;
  dataUrl: string;
  opacity: number;
  visible: boolean;
  category?: string;
  prompt?: string;
}

export type StoryMode = 'novel' | 'script' | 'copy';

export interface StorySegment {
  id: string;
  title: string;
  content: string;
  durationSec: number;
}

export interface ExtractedAsset {
  id: string;
  type: 'character' | 'scene' | 'prop';
  name: string;
  selected: boolean;
  prompt: string;
}

export interface StoryboardRow {
  id: string;
  shotNo: number;
  time: string;
  imageCue: string;
  content: string;
  cameraMove: string;
  cameraAndLighting: string;
  sound: string;
  transition: string;
}

/** The document of an open board: what is saved, without `version`. */
export interface WorkingDocument {
  canvasSize: CanvasSize;
  activeBoardId: string;
  boards: StoryboardBoard[];
  referenceLayers: ReferenceLayer[];
  storyText: string;
  /** One of the three modes, or a stored value of a later version, kept as it is (it splits no markers). */
  storyMode: StoryMode | (string & {});
  storySegments: StorySegment[];
  extractedAssets: ExtractedAsset[];
  storyboardRows: StoryboardRow[];
  generationPrompt: string;
  generationModelId: string;
  promptReferenceIds: string[];
}

/** The stored form, always written as version 3. */
export interface StoryboardDocument extends WorkingDocument {
  version: 3;
}

export const defaultCanvasSize: CanvasSize = Object.freeze({ w: 1920, h: 1080 }) as CanvasSize;
export const defaultBoardDurationMs = 2000;
export const defaultGenerationModelId = 'nano-banana';
export const defaultStoryMode: StoryMode = 'script';
/** The first three slots of every board: the result slot and two reference slots. */
export const baseSlotCount = 3;
export const resultSlotOpacity = 1;
export const referenceSlotOpacity = 0.36;
export const extraSlotOpacity = 0.72;
/** Larger canvases fail to allocate in the webview; such a stored size reads as the default. */
const maxCanvasSide = 16384;

/** Clock, randomness and the blank picture, injectable so tests can pin them. */
export interface DocumentEnv {
  now: () => number;
  random: () => number;
  blankBitmap: (size: CanvasSize) => string;
}

export const documentEnv: DocumentEnv = {
  now: () => Date.now(),
  random: () => Math.random(),
  blankBitmap: blankBoardBitmap,
};

/** Up to n base-36 characters: the first digits after the point of a random fraction. */
export function randomDigits(n: number, random: () => number = Math.random): string {
  return random().toString(36).slice(2, 2 + n);
}

export const ms36 = (now: number) => Math.floor(now).toString(36);

export function newBoardId(env: Pick<DocumentEnv, 'now' | 'random'> = documentEnv): string {
  return `board_${ms36(env.now())}_${randomDigits(5, env.random)}`;
}

/** An id of the form `<prefix>_<ms36>_<rand>`, as the slots and layers use. */
export function timedId(prefix: string, digits: number, env: Pick<DocumentEnv, 'now' | 'random'> = documentEnv): string {
  return `${prefix}_${ms36(env.now())}_${randomDigits(digits, env.random)}`;
}

export function defaultImageSlots(env: Pick<DocumentEnv, 'now' | 'random'> = documentEnv): BoardImageSlot[] {
  return [
    { id: timedId('slot_result', 4, env), kind: 'result', opacity: resultSlotOpacity, visible: true },
    { id: timedId('slot_ref_a', 4, env), kind: 'reference', opacity: referenceSlotOpacity, visible: true },
    { id: timedId('slot_ref_b', 4, env), kind: 'reference', opacity: referenceSlotOpacity, visible: true },
  ];
}

export function createBoard(size: CanvasSize, name: string, bitmap?: string | null, env: DocumentEnv = documentEnv): StoryboardBoard {
  const now = env.now();
  return {
    id: newBoardId(env),
    name,
    bitmapDataUrl: typeof bitmap === 'string' && bitmap ? bitmap : env.blankBitmap(size),
    durationMs: defaultBoardDurationMs,
    createdAt: now,
    updatedAt: now,
    imageSlots: defaultImageSlots(env),
  };
}

/** Absent, null, false, 0 and the empty text count as empty. */
const isEmpty = (v: unknown) => v === undefined || v === null || v === false || v === 0 || v === '';
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const absentOrNull = (v: unknown) => v === undefined || v === null;
const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';
const textOr = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const listOf = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.slice() as T[]) : []);

/** Positive whole pixel counts within what a canvas can hold; anything else reads as the default. */
export function readCanvasSize(value: unknown): CanvasSize {
  if (!isRecord(value)) return { ...defaultCanvasSize };
  const w = Math.round(Number(value.w));
  const h = Math.round(Number(value.h));
  const ok = (n: number) => Number.isFinite(n) && n >= 1 && n <= maxCanvasSide;
  return ok(w) && ok(h) ? { w, h } : { ...defaultCanvasSize };
}

/** The slot list of a board: the three fixed base slots, then the extra slots in their order. */
export function normalizeImageSlots(stored?: unknown, env: Pick<DocumentEnv, 'now' | 'random'> = documentEnv): BoardImageSlot[] {
  const list = Array.isArray(stored) ? stored : [];
  const base = defaultImageSlots(env).map((fresh, index) => {
    const entry = isRecord(list[index]) ? (list[index] as Record<string, unknown>) : {};
    const slot = { ...fresh, ...entry } as BoardImageSlot;
    if (!nonEmptyText(slot.id)) slot.id = fresh.id;
    slot.kind = index === 0 ? 'result' : 'reference';
    slot.opacity = absentOrNull(entry.opacity) ? fresh.opacity : (entry.opacity as number);
    slot.visible = absentOrNull(entry.visible) ? true : (entry.visible as boolean);
    return slot;
  });
  const now = env.now();
  const extra = list
    .slice(baseSlotCount)
    .filter(isRecord)
    .map((entry, k) => {
      const slot = { ...entry } as BoardImageSlot;
      if (!nonEmptyText(slot.id)) slot.id = `slot_extra_${ms36(now)}_${k}_${randomDigits(4, env.random)}`;
      if (isEmpty(slot.kind)) slot.kind = 'reference';
      if (absentOrNull(slot.opacity)) slot.opacity = extraSlotOpacity;
      if (absentOrNull(slot.visible)) slot.visible = true;
      return slot;
    });
  return [...base, ...extra];
}

const defaultBoardName = (position: number) => `画板 ${position}`;

function readBoard(stored: Record<string, unknown>, index: number, size: CanvasSize, env: DocumentEnv): StoryboardBoard {
  const now = env.now();
  const board = { ...stored } as StoryboardBoard;
  // A board without an id could not be told apart from its neighbours.
  if (!nonEmptyText(board.id)) board.id = newBoardId(env);
  board.name = nonEmptyText(stored.name) ? stored.name : defaultBoardName(index + 1);
  const duration = Number(stored.durationMs);
  board.durationMs = !isEmpty(stored.durationMs) && Number.isFinite(duration) && duration > 0 ? duration : defaultBoardDurationMs;
  board.bitmapDataUrl = nonEmptyText(stored.bitmapDataUrl) ? stored.bitmapDataUrl : env.blankBitmap(size);
  board.createdAt = !isEmpty(stored.createdAt) && Number.isFinite(Number(stored.createdAt)) ? Number(stored.createdAt) : now;
  board.updatedAt = !isEmpty(stored.updatedAt) && Number.isFinite(Number(stored.updatedAt)) ? Number(stored.updatedAt) : now;
  board.imageSlots = normalizeImageSlots(stored.imageSlots, env);
  board.promptText = nonEmptyText(stored.promptText) ? stored.promptText : '';
  return board;
}

function emptyDocument(size: CanvasSize, board: StoryboardBoard): WorkingDocument {
  return {
    canvasSize: size,
    activeBoardId: board.id,
    boards: [board],
    referenceLayers: [],
    storyText: '',
    storyMode: defaultStoryMode,
    storySegments: [],
    extractedAssets: [],
    storyboardRows: [],
    generationPrompt: '',
    generationModelId: defaultGenerationModelId,
    promptReferenceIds: [],
  };
}

/** The working document of a node's stored `doodleData` and its `content`. */
export function normalizeStoryboardDocument(stored: unknown, content?: unknown, env: DocumentEnv = documentEnv): WorkingDocument {
  const data = isRecord(stored) ? stored : null;
  const size = data && !isEmpty(data.canvasSize) ? readCanvasSize(data.canvasSize) : { ...defaultCanvasSize };
  const storedBoards = data && data.version === 3 && Array.isArray(data.boards) ? data.boards.filter(isRecord) : [];
  if (!data || storedBoards.length === 0) {
    const picture = data && data.version === 2 ? data.bitmapDataUrl : content;
    return emptyDocument(size, createBoard(size, defaultBoardName(1), nonEmptyText(picture) ? picture : null, env));
  }
  const boards = storedBoards.map((b, i) => readBoard(b, i, size, env));
  const activeBoardId = boards.some((b) => b.id === data.activeBoardId) ? (data.activeBoardId as string) : boards[0].id;
  return {
    canvasSize: size,
    activeBoardId,
    boards,
    referenceLayers: listOf<ReferenceLayer>(data.referenceLayers).filter(isRecord) as ReferenceLayer[],
    storyText: textOr(data.storyText, ''),
    storyMode: nonEmptyText(data.storyMode) ? data.storyMode : defaultStoryMode,
    storySegments: listOf<StorySegment>(data.storySegments),
    extractedAssets: listOf<ExtractedAsset>(data.extractedAssets),
    storyboardRows: listOf<StoryboardRow>(data.storyboardRows),
    generationPrompt: textOr(data.generationPrompt, ''),
    generationModelId: nonEmptyText(data.generationModelId) ? data.generationModelId : defaultGenerationModelId,
    promptReferenceIds: listOf<unknown>(data.promptReferenceIds).filter(nonEmptyText),
  };
}

/** The stored document of a working one, members in their written order. */
export function storedDocument(doc: WorkingDocument): StoryboardDocument {
  return {
    version: 3,
    canvasSize: { w: doc.canvasSize.w, h: doc.canvasSize.h },
    activeBoardId: doc.activeBoardId,
    boards: doc.boards,
    referenceLayers: doc.referenceLayers,
    storyText: doc.storyText,
    storyMode: doc.storyMode,
    storySegments: doc.storySegments,
    extractedAssets: doc.extractedAssets,
    storyboardRows: doc.storyboardRows,
    generationPrompt: doc.generationPrompt,
    generationModelId: doc.generationModelId,
    promptReferenceIds: doc.promptReferenceIds,
  };
}

// A board's image layers: which slot shows, imports into the first free slot or a chosen
// one, choosing, hiding, renaming, clearing, removing and moving slots. Pure functions
// over the board list; each returns the same list when nothing changes, and writes the
// changed board's slots back in normalised form.
import {
  baseSlotCount,
  documentEnv,
  normalizeImageSlots,
  referenceSlotOpacity,
  resultSlotOpacity,
  timedId,
  type BoardImageSlot,
  type DocumentEnv,
  type StoryboardBoard,
} from '../document/document';

type Env = Pick<DocumentEnv, 'now' | 'random'>;

export const hasPicture = (slot: Pick<BoardImageSlot, 'dataUrl'> | null | undefined): boolean =>
  typeof slot?.dataUrl === 'string' && slot.dataUrl !== '';

export const isMarkerSlot = (slot: Pick<BoardImageSlot, 'x'>): boolean => slot.x !== undefined && slot.x !== null;

/** The picture of a board's card: the chosen slot's, else the first slot's with a picture,
 * else the drawing. Visibility plays no part. */
export function boardCardPicture(board: Pick<StoryboardBoard, 'imageSlots' | 'activeImageSlotId' | 'bitmapDataUrl'>): string {
  const slots = board.imageSlots ?? [];
  const chosen = slots.find((s) => s.id === board.activeImageSlotId);
  if (hasPicture(chosen)) return chosen!.dataUrl!;
  const first = slots.find(hasPicture);
  return first ? first.dataUrl! : board.bitmapDataUrl;
}

/** Slots that hold a picture. */
export function boardLayerCount(board: Pick<StoryboardBoard, 'imageSlots'>): number {
  return (board.imageSlots ?? []).filter(hasPicture).length;
}

/** Index of the slot the popup's action row works on: the chosen one, else slot 0. The
 * same tile is marked as current, so the row never acts on an unmarked slot. */
export function popupCurrentSlotIndex(slots: readonly BoardImageSlot[], activeImageSlotId: string | undefined): number {
  const index = activeImageSlotId ? slots.findIndex((s) => s.id === activeImageSlotId) : -1;
  return index < 0 ? 0 : index;
}

export const isImageFile = (file: { type?: string } | null | undefined): boolean => !!file && (file.type ?? '').startsWith('image/');

/** The file's own bytes as a data URL; "" when it cannot be read. */
export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(typeof reader.result === 'string' ? reader.result : '');
    reader.onerror = () => resolve('');
    reader.onabort = () => resolve('');
    try {
      reader.readAsDataURL(file);
    } catch {
      resolve('');
    }
  });
}

/** Applies `change` to the normalised slots of one board; the list stays as it was when
 * the board is missing or `change` gives nothing. */
function changeBoardSlots(
  boards: readonly StoryboardBoard[],
  boardId: string,
  change: (slots: BoardImageSlot[], board: StoryboardBoard) => { slots: BoardImageSlot[]; activeImageSlotId?: string; touch?: boolean } | null,
  env: Env,
): StoryboardBoard[] {
  const index = boards.findIndex((b) => b.id === boardId);
  if (index < 0) return boards as StoryboardBoard[];
  const board = boards[index];
  const result = change(normalizeImageSlots(board.imageSlots, env), board);
  if (!result) return boards as StoryboardBoard[];
  const next: StoryboardBoard = { ...board, imageSlots: result.slots };
  if (result.activeImageSlotId !== undefined) next.activeImageSlotId = result.activeImageSlotId;
  if (result.touch !== false) next.updatedAt = env.now();
  const list = boards.slice();
  list[index] = next;
  return list;
}

const baseOpacity = (index: number) => (index === 0 ? resultSlotOpacity : referenceSlotOpacity);

/** Fills the board's first empty slot (the result slot included) or appends an extra
 * result slot; the filled slot becomes the chosen one. */
export function placeImageInBoard(boards: readonly StoryboardBoard[], boardId: string, dataUrl: string, name: string, env: Env = documentEnv): StoryboardBoard[] {
  if (!dataUrl) return boards as StoryboardBoard[];
  return changeBoardSlots(
    boards,
    boardId,
    (slots) => {
      const i = slots.findIndex((s) => !hasPicture(s));
      if (i >= 0) {
        slots[i] = { ...slots[i], name, dataUrl, opacity: baseOpacity(i), visible: true };
        return { slots, activeImageSlotId: slots[i].id };
      }
      const extra: BoardImageSlot = { id: timedId('slot_extra_result', 4, env), kind: 'result', name, dataUrl, opacity: resultSlotOpacity, visible: true };
      return { slots: [...slots, extra], activeImageSlotId: extra.id };
    },
    env,
  );
}

/** The name a picture loaded into a slot gets when its file has none. */
export const loadedSlotName = (fileName: string | undefined, index: number): string => fileName || (index === 0 ? '生成结果' : `参考 ${index}`);

/** Loads a picture into the slot at `slotIndex`; a marker keeps its box and reference link. */
export function loadImageIntoSlot(
  boards: readonly StoryboardBoard[],
  boardId: string,
  slotIndex: number,
  dataUrl: string,
  fileName: string | undefined,
  env: Env = documentEnv,
): StoryboardBoard[] {
  if (!dataUrl) return boards as StoryboardBoard[];
  return changeBoardSlots(
    boards,
    boardId,
    (slots) => {
      const slot = slots[slotIndex];
      if (!slot) return null;
      slots[slotIndex] = { ...slot, name: loadedSlotName(fileName, slotIndex), dataUrl, opacity: baseOpacity(slotIndex), visible: true };
      return { slots, activeImageSlotId: slot.id };
    },
    env,
  );
}

/** Makes the slot the board's chosen one; nothing else changes, `updatedAt` included. */
export function setActiveImageSlot(boards: readonly StoryboardBoard[], boardId: string, slotId: string): StoryboardBoard[] {
  const index = boards.findIndex((b) => b.id === boardId);
  if (index < 0 || boards[index].activeImageSlotId === slotId) return boards as StoryboardBoard[];
  const list = boards.slice();
  list[index] = { ...boards[index], activeImageSlotId: slotId };
  return list;
}

/** Moves an extra slot among the extra slots; the result slot becomes the chosen one. */
export function moveImageSlot(boards: readonly StoryboardBoard[], boardId: string, from: number, to: number, env: Env = documentEnv): StoryboardBoard[] {
  if (from === to || from < 0 || to < 0) return boards as StoryboardBoard[];
  return changeBoardSlots(
    boards,
    boardId,
    (slots) => {
      if (from >= slots.length || to >= slots.length || from < baseSlotCount || to < baseSlotCount) return null;
      const [moved] = slots.splice(from, 1);
      slots.splice(to, 0, moved);
      return { slots, activeImageSlotId: slots[0].id };
    },
    env,
  );
}

export function updateImageSlot(
  boards: readonly StoryboardBoard[],
  boardId: string,
  slotId: string,
  fields: Partial<BoardImageSlot>,
  env: Env = documentEnv,
): StoryboardBoard[] {
  return changeBoardSlots(
    boards,
    boardId,
    (slots) => {
      const i = slots.findIndex((s) => s.id === slotId);
      if (i < 0) return null;
      slots[i] = { ...slots[i], ...fields };
      // The first three places keep their kinds whatever is merged in.
      return { slots: normalizeImageSlots(slots, env) };
    },
    env,
  );
}

/** The name a cleared base slot gets. */
export const clearedSlotName = (slot: Pick<BoardImageSlot, 'kind'>, index: number): string =>
  slot.kind === 'result' ? 'AI 生成层' : `基础图层 ${index + 1}`;

/** Clears a base slot in place (hidden, reset name) or removes an extra slot. */
export function removeImageSlot(boards: readonly StoryboardBoard[], boardId: string, slotId: string, env: Env = documentEnv): StoryboardBoard[] {
  return changeBoardSlots(
    boards,
    boardId,
    (slots, board) => {
      const i = slots.findIndex((s) => s.id === slotId);
      if (i < 0) return null;
      if (i < baseSlotCount) {
        const { dataUrl: _d, sourceReferenceId: _s, x: _x, y: _y, width: _w, height: _h, ...kept } = slots[i];
        slots[i] = { ...kept, name: clearedSlotName(slots[i], i), visible: false };
      } else {
        slots.splice(i, 1);
      }
      const stays = slots.some((s) => s.id === board.activeImageSlotId);
      return { slots, activeImageSlotId: stays ? board.activeImageSlotId : slots[0].id };
    },
    env,
  );
}

/** The text the rename prompt starts with. */
export const renameDefaultText = (slot: Pick<BoardImageSlot, 'name' | 'kind'>): string =>
  slot.name || (slot.kind === 'result' ? 'AI 生成层' : '参考标记层');

/** The new name of a rename answer, or null for a cancelled or blank answer. */
export function renameAnswer(answer: string | null | undefined): string | null {
  const name = (answer ?? '').trim();
  return name || null;
}

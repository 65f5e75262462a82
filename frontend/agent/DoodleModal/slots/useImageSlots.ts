// The image slot operations of the board: imports into the current board and into a
// chosen slot, choosing, hiding, renaming, clearing, removing and moving layers, and the
// layer popup's opening and closing.
import type { BoardImageSlot, StoryboardBoard } from '../document/document';
import type { PartContext } from '../frame/scope';
import {
  isImageFile,
  loadImageIntoSlot,
  moveImageSlot,
  placeImageInBoard,
  readFileAsDataUrl,
  removeImageSlot,
  renameAnswer,
  renameDefaultText,
  setActiveImageSlot,
  updateImageSlot,
} from './imageSlots';

export interface SlotOps {
  /** A file chosen in the hidden input that imports into the current board's slots. */
  handleBoardImageFile: (file: File) => void;
  /** A file chosen for the slot that `slotFileTargetRef` names. */
  handleSlotFile: (file: File) => void;
  /** Opens the picker that imports one image into the current board's slots. */
  pickBoardImage: () => void;
  pickImageForSlot: (boardId: string, slotIndex: number) => void;
  setActiveImageSlot: (boardId: string, slotId: string) => void;
  moveImageSlot: (boardId: string, from: number, to: number) => void;
  updateImageSlot: (boardId: string, slotId: string, fields: Partial<BoardImageSlot>) => void;
  removeImageSlot: (boardId: string, slotId: string) => void;
  renameImageSlot: (boardId: string, slot: BoardImageSlot) => void;
  /** The layer entry of a board's card: opens that board's popup above the card, or closes it. */
  toggleLayerPopup: (boardId: string, card: DOMRect) => void;
  closeLayerPopup: () => void;
}

/** The board on the stage: the active one, else the first. */
export const activeBoardOf = (boards: readonly StoryboardBoard[], activeBoardId: string): StoryboardBoard | undefined =>
  boards.find((b) => b.id === activeBoardId) ?? boards[0];

export function createImageSlots({ s }: PartContext): SlotOps {
  const setBoards = s.setBoards;
  const closeLayerPopup = () => {
    s.setLayerPopupBoardId(null);
    s.setLayerPopupAnchor(null);
  };

  return {
    handleBoardImageFile: (file) => {
      if (!isImageFile(file)) return;
      const { boards, activeBoardId } = s.get();
      // The board active when the file was chosen gets it, whatever is active when the read ends.
      const target = activeBoardOf(boards, activeBoardId);
      if (!target) return;
      void readFileAsDataUrl(file).then((dataUrl) => {
        if (dataUrl) setBoards((list) => placeImageInBoard(list, target.id, dataUrl, file.name || '导入图片'));
      });
    },
    handleSlotFile: (file) => {
      const target = s.slotFileTargetRef.current;
      s.slotFileTargetRef.current = null;
      if (!target || !isImageFile(file)) return;
      void readFileAsDataUrl(file).then((dataUrl) => {
        if (dataUrl) setBoards((list) => loadImageIntoSlot(list, target.boardId, target.slotIndex, dataUrl, file.name));
      });
    },
    pickBoardImage: () => s.boardImageInputRef.current?.click(),
    pickImageForSlot: (boardId, slotIndex) => {
      s.slotFileTargetRef.current = { boardId, slotIndex };
      closeLayerPopup();
      s.slotFileInputRef.current?.click();
    },
    setActiveImageSlot: (boardId, slotId) => setBoards((list) => setActiveImageSlot(list, boardId, slotId)),
    moveImageSlot: (boardId, from, to) => setBoards((list) => moveImageSlot(list, boardId, from, to)),
    updateImageSlot: (boardId, slotId, fields) => setBoards((list) => updateImageSlot(list, boardId, slotId, fields)),
    removeImageSlot: (boardId, slotId) => setBoards((list) => removeImageSlot(list, boardId, slotId)),
    renameImageSlot: (boardId, slot) => {
      const name = renameAnswer(window.prompt('重命名图层', renameDefaultText(slot)));
      if (name) setBoards((list) => updateImageSlot(list, boardId, slot.id, { name }));
    },
    toggleLayerPopup: (boardId, card) => {
      // A press on a card's layer entry never starts or continues a board drag.
      s.draggedBoardIndexRef.current = null;
      s.setDraggingBoardId(null);
      s.setLayerPopupAnchor({ left: card.left + card.width / 2, top: card.top - 8 });
      s.setLayerPopupBoardId((open) => (open === boardId ? null : boardId));
    },
    closeLayerPopup,
  };
}

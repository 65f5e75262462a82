// STAND-IN for the board image slots: the file inputs' handlers with their names, doing
// nothing yet. The slots task replaces this file with the real operations.
import type { PartContext } from '../frame/scope';

export interface SlotOps {
  /** A file chosen in the hidden input that imports into the current board's slots. */
  handleBoardImageFile: (file: File) => void;
  /** A file chosen for the slot that `slotFileTargetRef` names. */
  handleSlotFile: (file: File) => void;
  /** Opens the picker that imports one image into the current board's slots. */
  pickBoardImage: () => void;
}

export function useImageSlots({ s }: PartContext): SlotOps {
  return {
    handleBoardImageFile: () => undefined,
    handleSlotFile: () => undefined,
    pickBoardImage: () => s.boardImageInputRef.current?.click(),
  };
}

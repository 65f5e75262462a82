// STAND-IN for reference layers, characters and board image generation: the handlers the
// frame wires, doing nothing yet. The references task replaces this file.
import type { DragEvent as ReactDragEvent } from 'react';
import type { PartContext } from '../frame/scope';

export interface ReferenceOps {
  /** Images chosen in the hidden input of the character panel. */
  handleCharacterFiles: (files: File[]) => void;
  /** A reference dragged over or dropped on the board surface. */
  handleSurfaceDragOver: (e: ReactDragEvent) => void;
  handleSurfaceDrop: (e: ReactDragEvent) => void;
}

export function useReferences(_part: PartContext): ReferenceOps {
  return {
    handleCharacterFiles: () => undefined,
    handleSurfaceDragOver: () => undefined,
    handleSurfaceDrop: () => undefined,
  };
}

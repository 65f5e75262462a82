// The parts' managers made from one store, and their operations merged: each manager calls
// the others through `ops`, read when called.
import { createBoards, type BoardOps } from '../boards/useBoards';
import { createDrawingCanvas, type DrawingOps } from '../drawing/useDrawingCanvas';
import type { PartContext } from '../frame/scope';
import { createOpeningSaving, type OpeningSavingOps } from '../opening/useOpeningSaving';
import { createReferences, type ReferenceOps } from '../references/useReferences';
import { createReview, type ReviewOps } from '../review/useReview';
import { createImageSlots, type SlotOps } from '../slots/useImageSlots';
import { createCanvasStage, type StageOps } from '../stage/useCanvasStage';
import { createStory, type StoryOps } from '../story/useStory';

/** The operations of every part, merged. */
export type StoryboardOps = DrawingOps & StageOps & BoardOps & ReviewOps & SlotOps & ReferenceOps & StoryOps & OpeningSavingOps;

/** Makes every part's manager from the board's context; `part.ops` answers the merged operations. */
export function createBoardOps(part: PartContext<StoryboardOps>): StoryboardOps {
  return {
    ...createDrawingCanvas(part),
    ...createCanvasStage(part),
    ...createBoards(part),
    ...createReview(part),
    ...createImageSlots(part),
    ...createReferences(part),
    ...createStory(part),
    ...createOpeningSaving(part),
  };
}

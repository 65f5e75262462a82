// What every region of the board shares: the state, the derived view, the host's services
// and the operations of all parts, handed down through one context.
import { createContext, useContext } from 'react';
import type { ModelConfig } from '../../../generation/models/modelCatalog';
import type { StoryboardDocument } from '../document/document';
import type { DrawingOps } from '../drawing/useDrawingCanvas';
import type { StageOps } from '../stage/useCanvasStage';
import type { BoardOps } from '../boards/useBoards';
import type { ReviewOps } from '../review/useReview';
import type { SlotOps } from '../slots/useImageSlots';
import type { ReferenceOps } from '../references/useReferences';
import type { StoryOps } from '../story/useStory';
import type { OpeningSavingOps } from '../opening/useOpeningSaving';
import type { StoryboardState } from './state';
import type { StoryboardTheme } from './theme';
import type { StoryboardView } from './view';

/** The host's side of the board. */
export interface DoodleModalProps {
  isOpen: boolean;
  onClose: () => void;
  /** Save and close: the active board flattened on white, the canvas size and the version-3 document. */
  onSave: (image: string, width: number, height: number, document: StoryboardDocument) => void;
  /** Part of the host contract; the board never calls it. */
  onExportToCanvas?: (image: string, width: number, height: number) => void;
  /** "light" selects the light palette; anything else the dark one. */
  canvasTheme?: string;
  initialContent?: string;
  initialDoodleData?: unknown;
  models?: readonly ModelConfig[];
  globalApiEndpoint?: string;
  showToast?: (message: string) => void;
  /** A generated picture that has no board left to land in (closed or deleted): the host keeps it in the history and the asset library. */
  onKeepGeneratedImage?: (image: KeptBoardImage) => void;
}

export interface KeptBoardImage {
  url: string;
  name: string;
  prompt?: string;
  modelId: string;
  requestModelId: string;
  modelName: string;
}

/** The operations of every part, merged; each part's hook supplies its share. */
export type StoryboardOps = DrawingOps & StageOps & BoardOps & ReviewOps & SlotOps & ReferenceOps & StoryOps & OpeningSavingOps;

/** Services of the host as the parts use them. */
export interface StoryboardHost {
  isLight: boolean;
  theme: StoryboardTheme;
  /** One text of the text table: "thickness", "undoTip", "redo" or "saveAndClose". */
  t: (key: string) => string;
  models: readonly ModelConfig[];
  globalApiEndpoint: string;
  /** One Chinese notice; nothing when the host gave no toast. */
  notify: (message: string) => void;
  onSave: DoodleModalProps['onSave'];
  onClose: DoodleModalProps['onClose'];
  keepGeneratedImage?: DoodleModalProps['onKeepGeneratedImage'];
}

/**
 * What a part's hook gets: the state, the host, and the operations of all parts, read when
 * called (a part may call an operation of a part whose hook runs after its own).
 */
export interface PartContext {
  s: StoryboardState;
  host: StoryboardHost;
  ops: () => StoryboardOps;
  view: StoryboardView;
}

export interface StoryboardScope {
  s: StoryboardState;
  view: StoryboardView;
  host: StoryboardHost;
  ops: StoryboardOps;
}

export const StoryboardContext = createContext<StoryboardScope | null>(null);

export function useStoryboard(): StoryboardScope {
  const scope = useContext(StoryboardContext);
  if (!scope) throw new Error('useStoryboard outside the storyboard board');
  return scope;
}

// What every region of the board shares: the store, the derived view, the host's services
// and the operations of the parts, handed down through one context. The parts' managers
// sit above this file; each names the operations it calls by their own types.
import { createContext, useContext, useState, useSyncExternalStore } from 'react';
import type { ModelConfig } from '../../../generation/models/modelCatalog';
import type { StoryboardDocument } from '../document/document';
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
 * What a part's manager is made from: the store, the host, the view, and the operations it
 * calls (its own and other parts'), read when called, so a part may call one whose manager
 * is made after its own.
 */
export interface PartContext<Ops = unknown> {
  s: StoryboardState;
  host: StoryboardHost;
  ops: () => Ops;
  view: StoryboardView;
  /** The board is still mounted: work that ends after a close touches nothing. */
  alive?: () => boolean;
}

export interface StoryboardScope<Ops = unknown> {
  s: StoryboardState;
  view: StoryboardView;
  host: StoryboardHost;
  ops: Ops;
}

export const StoryboardContext = createContext<StoryboardScope | null>(null);

function useScope(): StoryboardScope {
  const scope = useContext(StoryboardContext);
  if (!scope) throw new Error('useStoryboard outside the storyboard board');
  return scope;
}

/** The board's scope, with a render of the caller on every change of the store. `Ops` names the operations the caller uses. */
export function useStoryboard<Ops = unknown>(): StoryboardScope<Ops> {
  const scope = useScope();
  useSyncExternalStore(scope.s.subscribe, scope.s.get);
  return scope as StoryboardScope<Ops>;
}

/** The host's services alone: no render on changes of the store. */
export function useBoardHost(): StoryboardHost {
  return useScope().host;
}

/** A part's manager, made once from the first context it is handed (a part mounted on its own). */
export function useManager<Ops, M>(part: PartContext<Ops>, create: (part: PartContext<Ops>) => M): M {
  const [manager] = useState(() => create(part));
  return manager;
}

// The node frame's child slots: parts of the node view that come with their own modules
// (prompt bar, handles, note layer, workbenches, certification) register here and the
// frame mounts them in its fixed order. Each slot component gets the frame's view.
import { useState, type ComponentType, type MutableRefObject } from 'react';
import type { NodeApi } from '../../core/nodeApi';
import type { FlipPreview, NodeMediaState } from '../../core/nodeKinds';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import type { SizeConfig } from '../../core/sizeConfig';
import type { ModelConfig, ProjectModelSelection } from '../../generation/models/modelCatalog';
import type { PromptPreset } from '../../shell/presets/promptPresets';
import type { NodeNeighbours } from '../api/neighbours';
import type { StillFrames } from '../video/stillFrame';
import type { useNodeMediaImport } from '../upload/useNodeMediaImport';
import type { NodeRunChannel } from '../run/nodeRunChannel';

export type MediaWorkbenchMode = 'image' | 'video';

/** What every slot of one node's frame sees; it changes with each drawing of the node. */
export interface NodeFrameView {
  node: CanvasNodeRecord;
  isDoodle: boolean;
  api: NodeApi;
  neighbours: NodeNeighbours<CanvasEdgeRecord>;
  currentProjectId: string;
  isSelected: boolean;
  /** The number of selected nodes; 0 when this node is not selected. */
  selectedCount: number;
  scale: number;
  sizeConfig: SizeConfig;
  canvasTheme: 'light' | 'dark';
  isLight: boolean;
  models: readonly ModelConfig[];
  projectModelPreferences?: ProjectModelSelection;
  globalApiEndpoint: string;
  promptPresets: readonly PromptPreset[];
  runtimePreviewUrl: string | null;
  /** The node box in world units. */
  width: number;
  height: number;
  /** The element with the node's background (measured by handles and the resize corner). */
  nodeBoxRef: MutableRefObject<HTMLDivElement | null>;
  /** The node's own media as the body shows it (null for kinds without media). */
  media: NodeMediaState | null;
  showToolbar: boolean;
  showPromptBar: boolean;
  showHandles: boolean;
  isNoteActive: boolean;
  noteControlsVisible: boolean;
  promptBarIntentOpen: boolean;
  setPromptBarIntentOpen: (open: boolean) => void;
  promptBarDragHidden: boolean;
  nodeBackgroundColor: string;
  setNodeBackgroundColor: (color: string) => void;
  /** A run of this node is in progress (set by the run action). */
  isGenerating: boolean;
  setIsGenerating: (running: boolean) => void;
  /** The media workbench: open with a mode, or closed (null). */
  mediaWorkbenchMode: MediaWorkbenchMode | null;
  setMediaWorkbenchMode: (mode: MediaWorkbenchMode | null) => void;
  /**
   * Registers the node's `closeEditorDropdowns` (closes its menus except the named one);
   * every press on the node calls it with no name. Answers the unregister function.
   */
  registerDropdownCloser: (close: (except?: string) => void) => () => void;
  /** A mirror running in the workbench, shown on the node's picture (image nodes). */
  flipPreview: FlipPreview | null;
  setFlipPreview: (flip: FlipPreview | null) => void;
  /** The node's own video element (video nodes), read by the note layer and the workbench. */
  videoRef: MutableRefObject<HTMLVideoElement | null>;
  /** Still frames of the node: both players and the trim bar capture through these. */
  stillFrames: StillFrames;
  /** The node's upload (the toolbar's upload button). */
  upload: ReturnType<typeof useNodeMediaImport>;
  /** The prompt bar's run and model choice, published for the node's other views. */
  runChannel: NodeRunChannel;
}

/** In the frame's order: certification panel, (header), (body box), handles, prompt bar, audio and media workbench. */
export type NodeFrameSlot =
  | 'certificationPanel'
  | 'handles'
  | 'promptBar'
  | 'audioWorkbench'
  | 'mediaWorkbench'
  /** Inside the body box: the certification badge (first child) and the note layer. */
  | 'certificationBadge'
  | 'noteLayer'
  /** Last inside the content area, over the body. */
  | 'progressOverlay'
  /** The first button of the header toolbar. */
  | 'toolbarUpload';

const slots = new Map<NodeFrameSlot, ComponentType<NodeFrameView>[]>();

/** Mounts `Component` in every node frame's `slot` (after the ones registered before); answers the remover. */
export function registerNodeFrameSlot(slot: NodeFrameSlot, Component: ComponentType<NodeFrameView>): () => void {
  const list = slots.get(slot) ?? [];
  slots.set(slot, [...list, Component]);
  return () => {
    const now = slots.get(slot) ?? [];
    slots.set(
      slot,
      now.filter((c) => c !== Component),
    );
  };
}

export function frameSlotComponents(slot: NodeFrameSlot): readonly ComponentType<NodeFrameView>[] {
  return slots.get(slot) ?? [];
}

export const hasFrameSlot = (slot: NodeFrameSlot) => frameSlotComponents(slot).length > 0;

/**
 * Whether `needed` has held since the slot mounted: a slot part that a node view needs only
 * once it is opened mounts then and stays while the view does (views mounted by a pan never
 * open theirs).
 */
export function useNeededOnce(needed: boolean): boolean {
  const [woken, setWoken] = useState(needed);
  if (needed && !woken) setWoken(true);
  return woken || needed;
}

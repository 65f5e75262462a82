// What the workspace hands every node view: one record of stable identity whose functions
// name the node by id and act on the latest graph. Reads through `getNodes` and
// `getEdges` are for run time (handlers, effects), never for rendering: what a view
// draws of other nodes arrives as its `neighbours`.
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { Rect } from './geometry';
import type { CanvasEdgeRecord, CanvasNodeRecord, HistoryItem } from './records';

/** A picture taken from a playing video. */
export interface StillFrame {
  dataUrl: string;
  width: number;
  height: number;
}

/** The derived-media commits of the workspace (still frames, clips, derived and edited pictures). */
export interface DerivedMediaCallbacks {
  onCreateStillFrame?: (nodeId: string, frame: StillFrame) => Promise<boolean>;
  onCreateVideoClip?: (nodeId: string, range: { startSeconds: number; endSeconds: number }) => Promise<boolean>;
  onCreateDerivedImage?: (nodeId: string, input: { content: string; name: string; promptText?: string }) => boolean;
  onCommitImageComposite?: (nodeId: string, edit: { blob: Blob; mimeType: string; width: number; height: number }) => Promise<boolean>;
  showToast?: (text: string) => void;
}

/** An asset-library entry reported by a node (results of runs). */
export interface NodeAssetEntry {
  type: string;
  data: string;
  name: string;
  prompt?: string;
}

/** Imported media whose quick preview the workspace keeps for the open project. */
export interface RuntimePreviewMedia {
  relativePath: string;
  previewUrl?: string | null;
  resolvedUrl?: string;
  renderProbe?: string;
  type?: string;
}

/** The point ledger (bookkeeping only; the account service charges). */
export interface NodeCreditLedger {
  reserveCredits: (request: { label: string; model: string; summary: string; requestModel: string; estimatedPoints: number }) => string;
  settleCredits: (id: string, outcome: { actualPoints?: number; requestModel?: string; providerModel?: string }) => void;
  refundCredits: (id: string, message: string) => void;
}

export interface NodeApi extends DerivedMediaCallbacks, NodeCreditLedger {
  onSelect: (nodeId: string, event: ReactMouseEvent | MouseEvent) => void;
  onUpdatePosition: (nodeId: string, x: number, y: number) => void;
  onDuplicateForDrag: (nodeId: string, withEdges: boolean) => string | null;
  onBeforeMove: () => void;
  onMoveEnd: (nodeId: string) => void;
  onConnectStart: (nodeId: string, side: 'left' | 'right', x: number, y: number) => void;
  onConnectEnd: (nodeId: string, side: 'left' | 'right') => void;
  /** `typed`: a key into the node's own field, which shows it; the views get it once the typing pauses. */
  onContentChange: (nodeId: string, content: string, typed?: boolean) => void;
  onUpdateNode: (nodeId: string, patch: Partial<CanvasNodeRecord>) => void;
  onEnterGroupEdit: (groupId: string) => void;
  onResize: (nodeId: string, width: number, height: number) => void;
  /** Takes an undo snapshot, then removes every edge between the two nodes, either way. */
  onRemoveEdge: (nodeA: string, nodeB: string) => void;
  onHistoryAdd: (entry: Omit<HistoryItem, 'id' | 'timestamp'>) => void;
  onAssetAdd: (entry: NodeAssetEntry) => void;
  /** The registered preview of a project media reference, or null. */
  getRuntimePreviewUrl: (reference: string) => string | null;
  onRegisterRuntimePreview: (media: RuntimePreviewMedia) => void;
  showToast: (text: string) => void;
  getNodes: () => readonly CanvasNodeRecord[];
  getEdges: () => readonly CanvasEdgeRecord[];
  /** The project open now: work begun in another one writes nothing into it. */
  getProjectId: () => string;
  /** The node's note button; the note layer reports its data and is closed by the workspace. */
  onOpenNote?: (nodeId: string) => void;
  onCloseNote?: (nodeId: string) => void;
  onChangeNote?: (nodeId: string, noteData: unknown) => void;
  /** Saves the node's media: the node passes itself typed as the media kind it offers, and that media's address. */
  onDownloadNode?: (node: CanvasNodeRecord, address?: string) => void;
  /** Opens the preset manager beside the given rectangle. */
  onOpenPresetManager?: (anchor: Rect) => void;
  /** Opens the storyboard board for a drawing node. */
  onOpenStoryboard?: (nodeId: string) => void;
}

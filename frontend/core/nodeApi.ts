// What the workspace hands every node view: one record of stable identity whose functions
// name the node by id and act on the latest graph. Reads through `getAllNodes` and
// `getEdges` are for run time (handlers, effects), never for rendering.
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { Rect } from './geometry';
import type { CanvasEdgeRecord, CanvasNodeRecord } from './records';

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

export interface NodeApi extends DerivedMediaCallbacks {
  onSelect: (nodeId: string, event: ReactMouseEvent | MouseEvent) => void;
  onUpdatePosition: (nodeId: string, x: number, y: number) => void;
  onDuplicateForDrag: (nodeId: string, withEdges: boolean) => string | null;
  onBeforeMove: () => void;
  onMoveEnd: (nodeId: string) => void;
  onConnectStart: (nodeId: string, side: 'left' | 'right', x: number, y: number) => void;
  onConnectEnd: (nodeId: string, side: 'left' | 'right') => void;
  onContentChange: (nodeId: string, content: string) => void;
  onUpdateNode: (nodeId: string, patch: Partial<CanvasNodeRecord>) => void;
  onEnterGroupEdit: (groupId: string) => void;
  onResize: (nodeId: string, width: number, height: number) => void;
  getRuntimePreviewUrl: (reference: string) => string | null;
  getAllNodes: () => readonly CanvasNodeRecord[];
  getEdges?: () => readonly CanvasEdgeRecord[];
  /** The node's note button; the note layer reports its data and is closed by the workspace. */
  onOpenNote?: (nodeId: string) => void;
  onCloseNote?: (nodeId: string) => void;
  onChangeNote?: (nodeId: string, noteData: unknown) => void;
  /** Saves the node's media: the node passes itself typed as the media kind it offers, and that media's address. */
  onDownloadNode?: (node: CanvasNodeRecord, address?: string) => void;
  /** Opens the preset manager beside the given rectangle. */
  onOpenPresetManager?: (anchor: Rect) => void;
}

/** The name the node host has used for the record. */
export type CanvasNodeCallbacks = NodeApi;

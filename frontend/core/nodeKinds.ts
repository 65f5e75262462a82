// The node-kind table: each kind of node (text, image, video, audio, drawing …) with the
// body its view draws, its default size, what it can do and what the rest of the app
// knows of it (its name word, add-menu entry, connection row, upload and download rules).
// The stage, the menus and the agent read every kind through this table, so a kind is
// added by registering it, not by editing the canvas.
import type { ComponentType, MutableRefObject } from 'react';
import type { NodeApi } from './nodeApi';
import type { CanvasNodeRecord, NodeSizeDefaults } from './records';

export type NodeMediaKind = 'image' | 'video' | 'audio';

/** The node's media element state: its addresses, retries and failures (kept by the node view). */
export interface NodeMediaState {
  resolvedMediaSrc: string | null;
  effectiveMediaSrc: string | null;
  mediaRetryAttempt: number;
  imageLoadFailed: boolean;
  videoLoadFailed: boolean;
  audioLoadFailed: boolean;
  shouldRetryPreview: boolean;
  markPreviewLoaded: (kind: NodeMediaKind) => void;
  schedulePreviewRetry: (kind: NodeMediaKind) => void;
  isPreparingStableWebPreview: boolean;
  stableWebPreviewProgress: number | null;
  stableWebPreviewError: string | null;
  retryStableWebPreview: () => void;
}

/** A mirror being applied to an image node, shown on the picture until it is stored. */
export type FlipPreview = 'flip-horizontal' | 'flip-vertical';

export interface NodeBodyProps {
  node: CanvasNodeRecord;
  isSelected: boolean;
  /** True for a stored drawing ("doodle") shown by the image kind. */
  isDoodle: boolean;
  api: NodeApi;
  /** Text kinds: the field is open for typing (after a double press). */
  isEditing: boolean;
  setIsEditing: (editing: boolean) => void;
  /** The prompt font size of the node's text. */
  fontSize: number;
  /** Resolves project media references (assets/...) of the body. */
  currentProjectId?: string;
  /** Light canvas theme. */
  isLight?: boolean;
  /** The body's background is light (text colours follow it). */
  isLightBackground?: boolean;
  /** Media kinds: the node's media element state; absent for kinds without media. */
  media?: NodeMediaState | null;
  /** Text kinds: the text area, focused when editing starts. */
  textareaRef?: MutableRefObject<HTMLTextAreaElement | null>;
  /** Media kinds report the natural size of the loaded picture or video. */
  onNaturalSize?: (size: { width: number; height: number } | null) => void;
  /** Video kinds: filled with the node's own video element. */
  videoRef?: MutableRefObject<HTMLVideoElement | null>;
  /** Video kinds: takes a still frame at `seconds` (the node offers it when the workspace does). */
  onCaptureFrame?: (seconds: number, video: HTMLVideoElement) => Promise<unknown>;
  /** Image kinds: the picture shows mirrored on this axis while the mirror runs. */
  flipPreview?: FlipPreview | null;
}

export interface NodeKindCapabilities {
  /** The media a node of this kind holds, if any. */
  media: 'image' | 'video' | 'audio' | null;
  /** A double press opens the body's text for editing. */
  editsTextInPlace: boolean;
  /** The prompt bar (and its presets) is offered while the node is selected alone. */
  promptBar: boolean;
  /** The header toolbar (upload, download, note) is offered; false for kinds without it (3d). */
  toolbar?: boolean;
  /** A double press on a node with content opens the media workbench in this mode (drawings excluded). */
  workbench?: 'image' | 'video';
  /** The upload button (the file picker's accept list and the text-table key of its label) and which files the kind takes. */
  upload?: NodeUploadFacts;
  /** The node box is painted apart (CSS containment) while its note is closed. */
  containedPaint?: boolean;
  /** A saved file of the kind's own type (default: the media's extension, else "png"). */
  download?: NodeDownloadFacts;
}

/** Why a file cannot go into a node: the media-import error code the user is shown. */
export type UploadRefusal = 'unsupported-media' | 'source-read-failed';

export interface NodeUploadFacts {
  accept: string;
  labelKey: string;
  /** Why a file cannot go into a node of the kind, or null when it can; without it the kind takes no file. */
  refuse?(file: { name: string; type?: string; size: number }): UploadRefusal | null;
  /** The file's text becomes the node's content (no media import). */
  readsText?: boolean;
}

export interface NodeDownloadFacts {
  /** Every file gets this extension, whatever its media type. */
  extension?: string;
  /** The extension of an "…/mpeg" file and of one with neither a media type nor an extension. */
  mpegExtension?: string;
  fallbackExtension?: string;
  /** The media type given to a file stored without one (or as an octet stream). */
  mimeType?: string;
}

export interface NodeKindDefinition {
  kind: string;
  /** Stored node types drawn by this kind besides `kind` itself ("doodle" by the image kind). */
  storedTypes?: readonly string[];
  Body: ComponentType<NodeBodyProps>;
  defaultSize(sizes: NodeSizeDefaults): { width: number; height: number };
  capabilities: NodeKindCapabilities;
  /** The media reference the node shows and plays (default: its content); `chosenModelId` answers the request model id of the node's chosen model. */
  mediaSource?(node: CanvasNodeRecord, chosenModelId?: () => string): string;
  /** What the note annotates; blank means nothing (default: the content). */
  annotationSource?(node: CanvasNodeRecord, chosenModelId?: () => string): string;
  // `run`, how a node of the kind runs, is declared by nodes/run/runSteps.ts (its types are above core).
  /** The word for a node of the kind in its header, titles and messages ("图片节点"). */
  nameWord?: string;
  /** The kind's entry in the add-node menus; none when the menus do not offer it. */
  menu?: NodeMenuEntry;
  /** The types offered for a new node at the loose end of a connection from one node of the kind. */
  connectsTo?: readonly string[];
  /** Source types whose connections also offer a new node of the kind (a new kind joins their rows). */
  acceptsFrom?: readonly string[];
  /** The same facts for those of `storedTypes` that have their own; a stored type without them has none. */
  storedTypeFacts?: Readonly<Record<string, NodeTypeFacts>>;
}

/** A type's entry in the add-node menus: its place among the entries, its text key and its icon. */
export interface NodeMenuEntry {
  order: number;
  label: string;
  Icon: ComponentType<{ size?: number | string }>;
}

/** What the rest of the app knows of one stored node type. */
export type NodeTypeFacts = Pick<NodeKindDefinition, 'nameWord' | 'menu' | 'connectsTo' | 'acceptsFrom'>;

export interface NodeMenuItem {
  type: string;
  label: string;
  Icon: NodeMenuEntry['Icon'];
}

const kinds = new Map<string, NodeKindDefinition>();
const byStoredType = new Map<string, NodeKindDefinition>();
const menuItems: NodeMenuItem[] = [];
let tableVersion = 0;

/** The add-node menus' entries of the registered kinds, in menu order (kept up to date by registration). */
export const addNodeMenuItems: readonly NodeMenuItem[] = menuItems;

function reindex() {
  tableVersion += 1;
  byStoredType.clear();
  for (const def of kinds.values()) {
    byStoredType.set(def.kind, def);
    for (const t of def.storedTypes ?? []) if (!kinds.has(t)) byStoredType.set(t, def);
  }
  const entries: (NodeMenuItem & { order: number })[] = [];
  for (const type of byStoredType.keys()) {
    const menu = nodeTypeFacts(type).menu;
    if (menu) entries.push({ type, label: menu.label, Icon: menu.Icon, order: menu.order });
  }
  entries.sort((a, b) => a.order - b.order);
  menuItems.splice(0, menuItems.length, ...entries.map(({ type, label, Icon }) => ({ type, label, Icon })));
}

/** Registers (or replaces) a kind; answers the function that removes it again. */
export function registerNodeKind(def: NodeKindDefinition): () => void {
  kinds.set(def.kind, def);
  reindex();
  return () => {
    if (kinds.get(def.kind) !== def) return;
    kinds.delete(def.kind);
    reindex();
  };
}

/** The kind that draws a stored node type, or undefined when none is registered. */
export function nodeKindOf(type: string): NodeKindDefinition | undefined {
  return byStoredType.get(type);
}

const noFacts: NodeTypeFacts = Object.freeze({});

/** The facts of a stored node type: its kind's own, or those the kind keeps for the stored type. */
export function nodeTypeFacts(type: string): NodeTypeFacts {
  const def = byStoredType.get(type);
  if (!def) return noFacts;
  return def.kind === type ? def : (def.storedTypeFacts?.[type] ?? noFacts);
}

/** The kind registered under its own type `kind` (a stored type such as "doodle" answers undefined). */
export function registeredNodeKind(kind: string): NodeKindDefinition | undefined {
  return kinds.get(kind);
}

/** The connection row of a type: its own targets, then the types that accept it as a source; empty for a type without facts. */
export function connectionRowOf(type: string): readonly string[] {
  const own = nodeTypeFacts(type).connectsTo ?? [];
  const joined = [...byStoredType.keys()].filter((t) => !own.includes(t) && nodeTypeFacts(t).acceptsFrom?.includes(type));
  return joined.length ? [...own, ...joined] : own;
}

/** The type a stored type is shown and counted as: its kind ("image" for a drawing), else the type itself. */
export function mediaKindOfNodeType(type: string): string {
  return byStoredType.get(type)?.kind ?? type;
}

/** The standard node size. */
export const standardNodeSize = (sizes: NodeSizeDefaults) => ({ width: sizes.nodeWidth, height: sizes.nodeHeight });

/** The default size of a node of `type`: the kind's own, else the standard node size. */
export function defaultNodeSize(type: string, sizes: NodeSizeDefaults): { width: number; height: number } {
  const def = nodeKindOf(type);
  return def ? def.defaultSize(sizes) : { width: sizes.nodeWidth, height: type === 'audio' ? sizes.audioHeight : sizes.nodeHeight };
}

/** The default height by type for one set of sizes, remembered until the table changes: the stage asks it per node and frame. */
export function defaultNodeHeights(sizes: NodeSizeDefaults): (type: string) => number {
  const heights = new Map<string, number>();
  let seen = tableVersion;
  return (type) => {
    if (seen !== tableVersion) {
      heights.clear();
      seen = tableVersion;
    }
    let height = heights.get(type);
    if (height === undefined) {
      height = defaultNodeSize(type, sizes).height;
      heights.set(type, height);
    }
    return height;
  };
}

// Item payloads carried by drops and library drags, drop points, the grid of
// dropped files, and which files and paths can be imported.
import { audioExtensions, hasExtension, imageExtensions, videoExtensions } from '../media/mediaKinds';
import { isAudioFile, isImageFile, isTextDocumentFile, isTextDocumentName, isVideoFile, type FileLike } from './fileKinds';

export const itemPayloadMimeType = 'application/x-mivo-ai-studio-item';
export const itemPayloadTextPrefix = 'mivo-ai-studio-item:';
export const itemPayloadTypes = ['text', 'image', 'video', 'audio'] as const;

export interface CanvasItemPayload {
  type: (typeof itemPayloadTypes)[number];
  content: string;
  nodeName?: string;
  promptText?: string;
  previewUrl?: string;
  modelId?: string;
  requestModelId?: string;
  actualModelId?: string;
  historyModelUnavailable?: boolean;
  assetId?: string;
  /** Set only on payloads made inside this run of the app. */
  dragNonce?: string;
}

function newNonce(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto?.getRandomValues?.(bytes);
  if (bytes.every((b) => b === 0)) for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** Marks payloads made by this page: only these may name local files. */
const runNonce = newNonce();

export const serializeItemPayload = (payload: CanvasItemPayload) => JSON.stringify(payload);

/** The payload of a library item, made by the in-app library drag. */
export function libraryItemPayload(asset: { id: string; type: string; data: string; name: string }): CanvasItemPayload {
  return {
    type: asset.type as CanvasItemPayload['type'],
    content: asset.data,
    nodeName: asset.name,
    assetId: asset.id,
    dragNonce: runNonce,
  };
}

interface TransferLike {
  getData(type: string): string;
}

export function readItemPayloadText(transfer: TransferLike | null | undefined): string | null {
  if (!transfer) return null;
  const get = (type: string) => {
    try {
      return transfer.getData(type) || '';
    } catch {
      return '';
    }
  };
  const custom = get(itemPayloadMimeType);
  if (custom) return custom;
  const json = get('application/json');
  if (json) return json;
  const plain = get('text/plain');
  if (plain.startsWith(itemPayloadTextPrefix)) return plain.slice(itemPayloadTextPrefix.length) || null;
  return null;
}

const outsideSafeAddress = (value: unknown) =>
  typeof value !== 'string' || !value || /^(https?:|data:|blob:)/i.test(value);

export function parseItemPayload(text: string): CanvasItemPayload {
  const parsed: unknown = JSON.parse(text);
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) throw new Error('Invalid imported content payload');
  const record = parsed as Record<string, unknown>;
  if (!itemPayloadTypes.includes(record.type as CanvasItemPayload['type'])) {
    throw new Error('Unsupported imported content payload type');
  }
  if (typeof record.content !== 'string') throw new Error('Imported content payload is missing content');
  // From outside the app, media may only come from web, data and object addresses.
  if (record.type !== 'text' && record.dragNonce !== runNonce) {
    if (!outsideSafeAddress(record.content) || !outsideSafeAddress(record.previewUrl)) {
      throw new Error('Untrusted imported content payload');
    }
  }
  return record as unknown as CanvasItemPayload;
}

export interface CanvasPoint {
  clientX: number;
  clientY: number;
  isInsideCanvas: boolean;
  worldX: number;
  worldY: number;
}

export interface DropPoint {
  x: number;
  y: number;
  isInsideCanvas: boolean;
}

export interface PointerSample {
  x: number;
  y: number;
  timestamp: number;
}

export interface DropPointInput {
  clientX: number;
  clientY: number;
  preferredDropPoint?: CanvasPoint | null;
  rememberedDropPoint?: CanvasPoint | null;
  rememberedClientPoint?: { x: number; y: number } | null;
  fallbackCenter: { x: number; y: number };
}

export function resolveLibraryDropPoint(input: Omit<DropPointInput, 'fallbackCenter'>): DropPoint | null {
  if (input.preferredDropPoint?.isInsideCanvas) return { x: input.clientX, y: input.clientY, isInsideCanvas: true };
  if (input.rememberedDropPoint?.isInsideCanvas && input.rememberedClientPoint) {
    return { x: input.rememberedClientPoint.x, y: input.rememberedClientPoint.y, isInsideCanvas: true };
  }
  return null;
}

export function resolveDropPoint(input: DropPointInput): DropPoint {
  return resolveLibraryDropPoint(input) ?? { x: input.fallbackCenter.x, y: input.fallbackCenter.y, isInsideCanvas: false };
}

export const dropGridColumns = 4;
export const dropGridPitchX = 339;
export const dropGridPitchY = 271.2; // 0.8 x 339

export function dropGridOffset(index: number, count: number, cx: number, cy: number): { x: number; y: number } {
  const column = index % dropGridColumns;
  const row = Math.floor(index / dropGridColumns);
  return {
    x: cx + column * dropGridPitchX - (Math.min(count, dropGridColumns) - 1) * 169.5,
    y: cy + row * dropGridPitchY - Math.floor((count - 1) / dropGridColumns) * 135.6,
  };
}

export const filterImportableFiles = <T extends FileLike>(files: readonly T[]) =>
  files.filter((f) => isTextDocumentFile(f) || isImageFile(f) || isVideoFile(f) || isAudioFile(f));

export const lastPathComponent = (path: string) => path.split(/[/\\]/).pop() ?? '';

export function isImportablePath(path: string): boolean {
  const name = lastPathComponent(path);
  return (
    isTextDocumentName(name) ||
    hasExtension(name, imageExtensions) ||
    hasExtension(name, videoExtensions) ||
    hasExtension(name, audioExtensions)
  );
}

// The board opening (the node's document into the board's state and the active board onto
// the canvas), save and close, and the two downloads.
import { useEffect } from 'react';
import { normalizeStoryboardDocument } from '../document/document';
import type { DrawingOps } from '../drawing/useDrawingCanvas';
import type { PartContext } from '../frame/scope';
import { applyValues, type StoryboardState } from '../frame/state';
import { boardPngFileName, exportedDocument, keptPictureOf, openingValues, savedDocument, shownBoardOf, storyboardJsonFileName } from './opening';

export interface OpeningSavingOps {
  /** Hands the flattened active board and the document to the host, then closes. */
  saveAndClose: () => void;
  exportBoardPng: () => void;
  exportStoryboardJson: () => void;
}

/** Starts a download of the address under the name, through a link that never joins the page. */
export function downloadFile(address: string, fileName: string): void {
  const link = document.createElement('a');
  link.href = address;
  link.download = fileName;
  link.click();
}

const objectUrlLifetimeMs = 1000;

function resetOpeningRefs(s: StoryboardState) {
  s.separatorDragRef.current = null;
  s.undoStackRef.current = [];
  s.redoStackRef.current = [];
  s.isDrawingRef.current = false;
  s.isPanningRef.current = false;
  s.lastPointRef.current = null;
  s.panStartRef.current = null;
  s.isLassoDrawingRef.current = false;
  s.lassoMoveRef.current = null;
  s.hasDrawingRef.current = false;
}

type OpeningNeeds = Pick<
  DrawingOps,
  'canvasBusy' | 'canvasPng' | 'commitBoardBitmap' | 'drawBoardBitmap' | 'flattenedCanvasPng' | 'showsBoardPicture' | 'whenCanvasSettled'
>;

export interface BoardOpening {
  isOpen: boolean;
  initialContent?: string;
  initialDoodleData?: unknown;
}

/**
 * The board opening: runs on opening and again for another node document or picture while
 * open; fills the state from the document and draws the active board at the next frame.
 */
export function useBoardOpening(s: StoryboardState, ops: () => Pick<DrawingOps, 'drawBoardBitmap'>, opening: BoardOpening): void {
  const { isOpen, initialContent, initialDoodleData } = opening;
  useEffect(() => {
    if (!isOpen) return undefined;
    const doc = normalizeStoryboardDocument(initialDoodleData, initialContent);
    applyValues(s, openingValues(doc, s.get()));
    resetOpeningRefs(s);
    const shown = shownBoardOf(doc);
    // Drawn once the new canvas size has reached the page.
    const frame = requestAnimationFrame(() => void ops().drawBoardBitmap(doc.canvasSize, shown?.bitmapDataUrl, shown?.id));
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the opening runs again only for another node document or picture
  }, [isOpen, initialContent, initialDoodleData]);
}

export function createOpeningSaving({ s, host, ops, alive }: PartContext<OpeningNeeds>): OpeningSavingOps {
  const saveAndClose = () => {
    const image = ops().flattenedCanvasPng();
    if (!image) return;
    const v = s.get();
    // A board picture not yet drawn, still being drawn or undecodable shows as white: the node
    // and the document keep the stored picture instead.
    const stale = !ops().showsBoardPicture() || ops().canvasBusy();
    const picture = (stale ? keptPictureOf(v) : null) ?? image;
    host.onSave(picture, v.canvasSize.w, v.canvasSize.h, savedDocument(v, picture, Date.now()));
    host.onClose();
  };

  const exportPng = () => {
    const v = s.get();
    const index = v.boards.findIndex((b) => b.id === v.activeBoardId);
    const picture = (index >= 0 ? ops().commitBoardBitmap() : null) ?? ops().canvasPng();
    if (!picture) return;
    downloadFile(picture, boardPngFileName(index >= 0 ? index + 1 : 1));
  };

  const exportJson = () => {
    const before = s.get();
    const committed = ops().commitBoardBitmap();
    const document = exportedDocument(before, committed);
    const blob = new Blob([JSON.stringify(document, null, 2)], { type: 'application/json' });
    const url = URL.createObjectURL(blob);
    downloadFile(url, storyboardJsonFileName);
    setTimeout(() => URL.revokeObjectURL(url), objectUrlLifetimeMs);
  };

  // A download while a picture, an undo step or a size change is still being drawn would read
  // it half done: it waits until the canvas holds it, and never runs after the board closed.
  const mounted = () => alive?.() ?? true;
  const onceSettled = (act: () => void) => () => ops().whenCanvasSettled(() => void (mounted() && act()));

  return { saveAndClose, exportBoardPng: onceSettled(exportPng), exportStoryboardJson: onceSettled(exportJson) };
}

import { describe, expect, it } from 'vitest';
import { normalizeStoryboardDocument, type DocumentEnv } from '../document/document';
import { brushPresets } from '../frame/presets';
import { initialStoryboardValues } from '../frame/state';
import { boardPngFileName, exportedDocument, openingValues, savedDocument } from './opening';

const env: DocumentEnv = { now: () => 1000, random: () => 0.5, blankBitmap: () => 'blank' };
const b = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, bitmapDataUrl: `data:${id}`, durationMs: 2000, createdAt: 1, updatedAt: 2, ...extra });

describe('the board opening', () => {
  it('puts the document in place and resets the view, keeping what stays', () => {
    const doc = normalizeStoryboardDocument(
      {
        version: 3,
        activeBoardId: 'b2',
        boards: [b('b1'), b('b2')],
        referenceLayers: [{ id: 'r1', name: 'r', dataUrl: 'data:r', opacity: 0.35, visible: true }],
        promptReferenceIds: ['gone', 'r1'],
        storySegments: [{ id: 'seg1', title: 't', content: 'c', durationSec: 15 }],
        storyMode: '',
      },
      '',
      env,
    );
    const v = openingValues(doc, { brushPresetList: brushPresets.map((p) => ({ ...p })), brushPresetId: 'ink' });
    expect(v).toMatchObject({
      activeBoardId: 'b2',
      activeTool: 'brush',
      brushColor: '#000000',
      strokeSize: 7,
      strokeOpacity: 1,
      promptReferenceIds: ['r1'],
      activeSegmentId: 'seg1',
      storyMode: 'script',
      reviewSelectedBoardIds: ['b2'],
      reviewFocusBoardId: 'b2',
      boardSelectionAnchorId: 'b2',
      isReviewMode: false,
      boardZoom: 0.55,
      sidePanels: { left: false, right: false },
    });
    for (const stays of ['brushPresetId', 'brushPresetList', 'eraserSettings', 'barsVisible', 'hintVisible', 'layerPopupAnchor', 'draggingBoardId', 'reviewCanvasAnchor', 'timelineWidth', 'stylePreset', 'cameraPreset', 'shotPreset'])
      expect(v).not.toHaveProperty(stays);
    // Every other item of the inventory is set.
    const inventory = Object.keys(initialStoryboardValues());
    expect(Object.keys(v).every((k) => inventory.includes(k))).toBe(true);
  });

  it('opens without segments on no segment', () => {
    const v = openingValues(normalizeStoryboardDocument(undefined, '', env), { brushPresetList: [...brushPresets], brushPresetId: 'default' });
    expect(v.activeSegmentId).toBeNull();
    expect(v.storyMode).toBe('script');
  });

  it('opens on the first stored segment that is a record', () => {
    const doc = normalizeStoryboardDocument({ version: 3, boards: [b('b1')], storySegments: [null, { id: 'seg2', title: 't', content: 'c', durationSec: 15 }] }, '', env);
    const v = openingValues(doc, { brushPresetList: [...brushPresets], brushPresetId: 'default' });
    expect(v.activeSegmentId).toBe('seg2');
    expect(v.storySegments).toHaveLength(2);
  });
});

describe('save and close', () => {
  const state = (over = {}) => ({ ...initialStoryboardValues(), boards: [b('b1'), b('b2'), b('b3')] as never[], activeBoardId: 'b2', ...over });

  it('writes the flattened image into the active board and the members in order', () => {
    const doc = savedDocument(state({ promptReferenceIds: ['r'], storyText: 's' }), 'data:image/png;base64,IMG', 5000, env);
    expect(Object.keys(doc)).toEqual([
      'version', 'canvasSize', 'activeBoardId', 'boards', 'referenceLayers', 'storyText', 'storyMode', 'storySegments',
      'extractedAssets', 'storyboardRows', 'generationPrompt', 'generationModelId', 'promptReferenceIds',
    ]);
    expect(doc.version).toBe(3);
    expect(doc.activeBoardId).toBe('b2');
    expect(doc.boards.map((x) => [x.bitmapDataUrl, x.updatedAt])).toEqual([['data:b1', 2], ['data:image/png;base64,IMG', 5000], ['data:b3', 2]]);
    expect(doc).toMatchObject({ storyText: 's', promptReferenceIds: ['r'] });
  });

  it('writes an active id that names no board as the first board, which carries the image', () => {
    const doc = savedDocument(state({ activeBoardId: 'gone' }), 'IMG', 5000, env);
    expect(doc.activeBoardId).toBe('b1');
    expect(doc.boards[0].bitmapDataUrl).toBe('IMG');
  });

  it('makes one board of the image when the list is empty', () => {
    const doc = savedDocument(state({ boards: [], activeBoardId: '' }), 'IMG', 5000, env);
    expect(doc.boards).toHaveLength(1);
    expect(doc.boards[0]).toMatchObject({ name: '画板 1', bitmapDataUrl: 'IMG' });
    expect(doc.activeBoardId).toBe(doc.boards[0].id);
  });

  it('does not share the canvas size record with the open board', () => {
    const v = state();
    expect(savedDocument(v, 'IMG', 1, env).canvasSize).not.toBe(v.canvasSize);
  });
});

describe('downloads', () => {
  it('puts the committed picture in the JSON with the time from before the commit', () => {
    const v = { ...initialStoryboardValues(), boards: [b('b1'), b('b2')] as never[], activeBoardId: 'b2' };
    const doc = exportedDocument(v, 'data:committed');
    expect(doc.boards[1]).toMatchObject({ bitmapDataUrl: 'data:committed', updatedAt: 2 });
    expect(exportedDocument(v, null).boards[1].bitmapDataUrl).toBe('data:b2');
    expect(exportedDocument({ ...v, activeBoardId: '' }, null).activeBoardId).toBe('b1');
  });

  it('names the PNG after the board position', () => {
    expect(boardPngFileName(3)).toBe('mivo-doodle-board-3.png');
  });
});

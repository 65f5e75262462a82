import { describe, expect, it } from 'vitest';
import { createBoard, normalizeImageSlots, normalizeStoryboardDocument, storedDocument, type DocumentEnv } from './document';
import { containedRect } from './pictures';
import { storyPieces } from '../story/story';

const env: DocumentEnv = { now: () => 1_700_000_000_000, random: () => 0.123456789, blankBitmap: (s) => `blank:${s.w}x${s.h}` };
const read = (stored: unknown, content?: unknown) => normalizeStoryboardDocument(stored, content, env);
const board = (extra: Record<string, unknown> = {}) => ({ id: 'b1', name: 'A', bitmapDataUrl: 'data:image/png;base64,A', durationMs: 1000, createdAt: 5, updatedAt: 6, ...extra });

describe('reading a stored storyboard', () => {
  it('reads a node without a document as one blank board with every default', () => {
    const doc = read(undefined, '');
    expect(doc).toMatchObject({
      canvasSize: { w: 1920, h: 1080 },
      storyMode: 'script',
      generationModelId: 'nano-banana',
      referenceLayers: [],
      storySegments: [],
      extractedAssets: [],
      storyboardRows: [],
      promptReferenceIds: [],
      storyText: '',
      generationPrompt: '',
    });
    expect(doc.boards).toHaveLength(1);
    const [b] = doc.boards;
    expect(b).toMatchObject({ name: '画板 1', bitmapDataUrl: 'blank:1920x1080', durationMs: 2000 });
    expect(Object.keys(b)).toEqual(['id', 'name', 'bitmapDataUrl', 'durationMs', 'createdAt', 'updatedAt', 'imageSlots']);
    expect(b.id).toMatch(/^board_[0-9a-z]+_[0-9a-z]{1,5}$/);
    expect(b.imageSlots.map((s) => [s.kind, s.opacity, s.visible])).toEqual([['result', 1, true], ['reference', 0.36, true], ['reference', 0.36, true]]);
    expect(b.imageSlots.map((s) => s.id.replace(/_[0-9a-z]+_[0-9a-z]+$/, ''))).toEqual(['slot_result', 'slot_ref_a', 'slot_ref_b']);
    expect(doc.activeBoardId).toBe(b.id);
    expect('version' in doc).toBe(false);
  });

  it.each([
    ['the node picture without a document', undefined, 'data:image/jpeg;base64,N', 'data:image/jpeg;base64,N', { w: 1920, h: 1080 }],
    ['a version-2 picture on its stored size, not the node picture', { version: 2, bitmapDataUrl: 'data:v2', canvasSize: { w: 1080, h: 1920 } }, 'data:node', 'data:v2', { w: 1080, h: 1920 }],
    ['a version-2 document without a picture as blank, even with a node picture', { version: 2 }, 'data:node', 'blank:1920x1080', { w: 1920, h: 1080 }],
    ['a version-3 document without boards from the node picture', { version: 3, boards: [], storyText: 'lost', referenceLayers: [{ id: 'r' }] }, 'data:node', 'data:node', { w: 1920, h: 1080 }],
    ['another version from the node picture', { version: 4, boards: [board()] }, 'data:node', 'data:node', { w: 1920, h: 1080 }],
  ])('reads %s', (_label, stored, content, picture, size) => {
    const doc = read(stored, content);
    expect(doc.boards).toHaveLength(1);
    expect(doc.boards[0].name).toBe('画板 1');
    expect(doc.boards[0].bitmapDataUrl).toBe(picture);
    expect(doc.canvasSize).toEqual(size);
    expect(doc.storyText).toBe('');
    expect(doc.referenceLayers).toEqual([]);
  });

  it('reads version-3 boards with their defaults and keeps members it does not know', () => {
    const doc = read({
      version: 3,
      canvasSize: { w: 1080, h: 1080 },
      activeBoardId: 'gone',
      boards: [board({ custom: { keep: true } }), { id: 'b2', durationMs: 0 }, { id: 'b3', name: '', bitmapDataUrl: '' }],
      storyText: 'story',
      storyMode: 'novel',
      generationModelId: '',
      promptReferenceIds: ['r1'],
      extra: 'dropped',
    });
    expect(doc.activeBoardId).toBe('b1');
    expect(doc.boards.map((b) => [b.name, b.durationMs])).toEqual([['A', 1000], ['画板 2', 2000], ['画板 3', 2000]]);
    expect(doc.boards[2].bitmapDataUrl).toBe('blank:1080x1080');
    expect(doc.boards[0].custom).toEqual({ keep: true });
    expect(Object.keys(doc.boards[0])).toEqual(['id', 'name', 'bitmapDataUrl', 'durationMs', 'createdAt', 'updatedAt', 'custom', 'imageSlots', 'promptText']);
    expect(doc.boards[1].createdAt).toBe(env.now());
    expect(doc.boards[0].promptText).toBe('');
    expect(doc).toMatchObject({ storyText: 'story', storyMode: 'novel', generationModelId: 'nano-banana', promptReferenceIds: ['r1'] });
    expect('extra' in doc).toBe(false);
  });

  it('keeps a stored active board and reads wrong types as defaults', () => {
    const doc = read({ version: 3, activeBoardId: 'b2', canvasSize: { w: -5, h: 'x' }, boards: [board(), 'junk', { id: 'b2' }, { name: 'no id' }], storyMode: 'poem', referenceLayers: 'x', promptReferenceIds: [3, 'a'] });
    expect(doc.activeBoardId).toBe('b2');
    expect(doc.canvasSize).toEqual({ w: 1920, h: 1080 });
    expect(doc.boards).toHaveLength(3);
    expect(doc.boards[2].id).toMatch(/^board_/);
    // A mode of a later version is kept and written back; it splits no markers (as "copy").
    expect(doc.storyMode).toBe('poem');
    expect(storedDocument(doc).storyMode).toBe('poem');
    expect([storyPieces('第1章 起 第2章 承', doc.storyMode).length, storyPieces('第1章 起 第2章 承', 'novel').length]).toEqual([1, 2]);
    expect([read({ version: 3, boards: [board()], storyMode: '' }).storyMode, read({ version: 3, boards: [board()], storyMode: 7 }).storyMode]).toEqual(['script', 'script']);
    expect(doc.referenceLayers).toEqual([]);
    expect(doc.promptReferenceIds).toEqual(['a']);
  });

  it('writes back what it read, with version 3 first', () => {
    const doc = read({ version: 3, activeBoardId: 'b1', boards: [board({ imageSlots: normalizeImageSlots(undefined, env), promptText: '' })] });
    const stored = storedDocument(doc);
    expect(Object.keys(stored)[0]).toBe('version');
    expect(read(JSON.parse(JSON.stringify(stored)))).toEqual(doc);
  });
});

describe('normalising a slot list', () => {
  it('forces the kinds of the base slots and appends fresh reference slots', () => {
    const slots = normalizeImageSlots([{ id: 'mine', kind: 'reference', dataUrl: 'data:x', opacity: 0.5, note: 'kept' }], env);
    expect(slots.map((s) => [s.kind, s.opacity])).toEqual([['result', 0.5], ['reference', 0.36], ['reference', 0.36]]);
    expect(slots[0]).toMatchObject({ id: 'mine', dataUrl: 'data:x', note: 'kept', visible: true });
  });

  it('fills in extra slots and keeps a hidden slot and an opacity of 0', () => {
    const slots = normalizeImageSlots([{ id: 'a', visible: false, opacity: 0 }, null, { id: 'c' }, { dataUrl: 'data:e' }, { id: 'f', kind: 'result', opacity: null }], env);
    expect(slots[0]).toMatchObject({ id: 'a', visible: false, opacity: 0 });
    expect(slots[1].id).toMatch(/^slot_ref_a_/);
    expect(slots[3]).toMatchObject({ kind: 'reference', opacity: 0.72, visible: true, dataUrl: 'data:e' });
    expect(slots[3].id).toMatch(/^slot_extra_[0-9a-z]+_0_[0-9a-z]+$/);
    expect(slots[4]).toMatchObject({ id: 'f', kind: 'result', opacity: 0.72 });
  });
});

describe('board pictures', () => {
  it('makes a new board with the given picture or a blank one', () => {
    expect(createBoard({ w: 10, h: 20 }, 'X', 'data:p', env).bitmapDataUrl).toBe('data:p');
    expect(createBoard({ w: 10, h: 20 }, 'X', '', env)).toMatchObject({ bitmapDataUrl: 'blank:10x20', durationMs: 2000, createdAt: env.now(), updatedAt: env.now() });
  });

  it.each([
    [1000, 1000, { w: 1920, h: 1080 }, { x: 420, y: 0, width: 1080, height: 1080 }],
    [100, 50, { w: 1000, h: 1000 }, { x: 0, y: 250, width: 1000, height: 500 }],
  ])('fits a %s x %s image inside and centred', (iw, ih, size, rect) => {
    expect(containedRect(iw, ih, size)).toEqual(rect);
  });
});

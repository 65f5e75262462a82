import { describe, expect, it } from 'vitest';
import type { ModelConfig } from '../../../generation/models/modelCatalog';
import type { BoardImageSlot, ReferenceLayer, StoryboardBoard } from '../document/document';
import { brushPresets } from './presets';
import { currentBrushPreset, currentRatio, deriveBoardView, formatTimecode, lassoOutlinePath, referencedLayerIds, type StoryboardViewInput } from './view';

const slot = (id: string, extra: Partial<BoardImageSlot> = {}): BoardImageSlot => ({ id, kind: 'reference', opacity: 1, visible: true, ...extra });
const board = (id: string, durationMs = 2000, extra: Partial<StoryboardBoard> = {}): StoryboardBoard => ({
  id,
  name: id,
  bitmapDataUrl: `data:${id}`,
  durationMs,
  createdAt: 0,
  updatedAt: 0,
  imageSlots: [slot('s0', { kind: 'result' }), slot('s1'), slot('s2')],
  ...extra,
});
const layer = (id: string, extra: Partial<ReferenceLayer> = {}): ReferenceLayer => ({ id, name: id, dataUrl: `data:${id}`, opacity: 0.35, visible: true, ...extra });
const model = (id: string, category: ModelConfig['category'], name = id) => ({ id, name, category, provider: '', apiEndpoint: '', apiKey: '', connectionStatus: 'idle' }) as ModelConfig;

const input = (over: Partial<StoryboardViewInput> = {}): StoryboardViewInput => ({
  boards: [],
  activeBoardId: '',
  referenceLayers: [],
  promptReferenceIds: [],
  heldReferenceLayerId: null,
  characterSlotCount: 5,
  models: [],
  generationModelId: 'nano-banana',
  showOnionSkin: false,
  onionLayerCount: 1,
  isPreviewPlaying: false,
  previewBoardId: null,
  frameRate: 24,
  reviewSelectedBoardIds: [],
  reviewFocusBoardId: null,
  reviewCanvasAnchor: null,
  canvasSize: { w: 1920, h: 1080 },
  ...over,
});

describe('the derived view', () => {
  it('is empty before the opening filled the state', () => {
    const v = deriveBoardView(input());
    expect(v).toMatchObject({
      activeBoard: null,
      activeBoardSlots: [],
      activeBoardSlot: null,
      activeBoardFrames: 0,
      activeBoardTimecode: '00.00',
      timelineSegments: [],
      reviewBoards: [],
      reviewFocusBoard: null,
      reviewFocusIndex: 0,
      reviewIsDeskLayout: true,
    });
    expect(v.activeGenerationModel.id).toBe('gpt-image-2');
  });

  it('falls back to the first board and the first visible slot with a picture', () => {
    const boards = [board('a', 2000, { activeImageSlotId: 's1', imageSlots: [slot('s0', { dataUrl: '' }), slot('s1', { dataUrl: 'data:1', visible: false }), slot('s2', { dataUrl: 'data:2' })] })];
    const v = deriveBoardView(input({ boards, activeBoardId: 'gone' }));
    expect(v.activeBoardIndex).toBe(0);
    expect(v.activeBoard?.id).toBe('a');
    expect(v.activeBoardSlot?.id).toBe('s2');
    const none = deriveBoardView(input({ boards: [board('b')], activeBoardId: 'b' }));
    expect(none.activeBoardSlot).toBeNull();
  });

  it('orders prompt references, skips lost ones and pads the character slots', () => {
    const referenceLayers = [layer('a'), layer('b', { visible: false }), layer('e', { dataUrl: '' })];
    const v = deriveBoardView(input({ referenceLayers, promptReferenceIds: ['b', 'x', 'a'], heldReferenceLayerId: 'e' }));
    expect(v.promptReferenceLayers.map((l) => l.id)).toEqual(['b', 'a']);
    expect(v.visiblePromptReferenceLayers.map((l) => l.id)).toEqual(['a']);
    expect(v.heldReferenceLayer).toBeNull();
    expect(v.characterSlotLayers.map((l) => l?.id ?? null)).toEqual(['a', 'b', 'e', null, null]);
    const seven = deriveBoardView(input({ referenceLayers: 'abcdefg'.split('').map((id) => layer(id)), heldReferenceLayerId: 'c' }));
    expect(seven.characterSlotLayers).toHaveLength(7);
    expect(seven.heldReferenceLayer?.id).toBe('c');
  });

  it.each([
    ['by id', 'm2', 'm2'],
    ['by name', 'Model Two', 'm2'],
    ['the first image model when none matches', 'retired', 'm1'],
  ])('chooses the generation model %s', (_label, generationModelId, chosen) => {
    const models = [model('llm', 'llm'), model('m1', 'image'), model('m2', 'image', 'Model Two')];
    const v = deriveBoardView(input({ models, generationModelId }));
    expect(v.generationModelOptions.map((m) => m.id)).toEqual(['m1', 'm2']);
    expect(v.activeGenerationModel.id).toBe(chosen);
  });

  it('shows the onion boards around the active one', () => {
    const boards = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => board(id));
    const v = deriveBoardView(input({ boards, activeBoardId: 'b', showOnionSkin: true, onionLayerCount: 3 }));
    expect(v.prevOnionBoards.map((b) => b.id)).toEqual(['a']);
    expect(v.nextOnionBoards.map((b) => b.id)).toEqual(['c', 'd', 'e']);
    const nearFirst = deriveBoardView(input({ boards, activeBoardId: 'e', showOnionSkin: true, onionLayerCount: 2 }));
    expect(nearFirst.prevOnionBoards.map((b) => b.id)).toEqual(['d', 'c']);
    expect(deriveBoardView(input({ boards, activeBoardId: 'b', onionLayerCount: 3 })).nextOnionBoards).toEqual([]);
  });

  it('shows the preview board while playing, else none', () => {
    const boards = [board('a'), board('b')];
    expect(deriveBoardView(input({ boards, activeBoardId: 'a', isPreviewPlaying: true, previewBoardId: 'b' })).previewBoard?.id).toBe('b');
    expect(deriveBoardView(input({ boards, activeBoardId: 'a', isPreviewPlaying: true, previewBoardId: 'x' })).previewBoard?.id).toBe('a');
    expect(deriveBoardView(input({ boards, activeBoardId: 'a', previewBoardId: 'b' })).previewBoard).toBeNull();
  });

  it('lays the timeline out in shares of the total duration', () => {
    const v = deriveBoardView(input({ boards: [board('a', 2000), board('b', 1000), board('c', 1000)], activeBoardId: 'a' }));
    expect(v.timelineSegments.map((s) => [s.index, s.startPercent, s.widthPercent])).toEqual([[0, 0, 50], [1, 50, 25], [2, 75, 25]]);
    expect(v.activeBoardFrames).toBe(48);
    expect(v.activeBoardTimecode).toBe('02.00');
  });

  it('reviews the selected boards that exist, in selection order', () => {
    const boards = ['a', 'b', 'c', 'd', 'e'].map((id) => board(id));
    const v = deriveBoardView(input({ boards, reviewSelectedBoardIds: ['c', 'x', 'a'], reviewFocusBoardId: 'a' }));
    expect(v.reviewBoardIds).toEqual(['c', 'a']);
    expect(v.reviewFocusIndex).toBe(1);
    expect(v.reviewIsDeskLayout).toBe(true);
    const lost = deriveBoardView(input({ boards, reviewSelectedBoardIds: ['x'], reviewFocusBoardId: 'x' }));
    expect([lost.reviewBoards, lost.reviewFocusBoard, lost.reviewFocusIndex]).toEqual([[], null, 0]);
    expect(deriveBoardView(input({ boards, reviewSelectedBoardIds: ['a', 'b', 'c', 'd', 'e'] })).reviewIsDeskLayout).toBe(false);
  });

  it.each([
    [null, 763.2, 212, '50%', 'min(72vw, 1060px)', 'auto'],
    [{ x: 10, y: 20, width: 1060, height: 600 }, 763.2, 212, '10px', '1060px', '600px'],
    [{ x: 0, y: 0, width: 600, height: 300 }, 520, 120, '0px', '600px', '300px'],
    [{ x: 0, y: 0, width: 1500, height: 800 }, 850, 260, '0px', '1500px', '800px'],
    [{ x: 0, y: 0, width: 0, height: 0 }, 763.2, 212, '0px', '0px', '0px'],
  ])('places the review around the anchor %j', (reviewCanvasAnchor, rx, ry, left, width, height) => {
    const v = deriveBoardView(input({ reviewCanvasAnchor }));
    expect(v.reviewCarouselRadiusX).toBeCloseTo(rx);
    expect(v.reviewCarouselRadiusY).toBeCloseTo(ry);
    expect([v.reviewAnchorLeft, v.reviewAnchorWidth, v.reviewAnchorHeight]).toEqual([left, width, height]);
    expect(v.reviewBoardAspectRatio).toBe('1920 / 1080');
  });
});

describe('render-time values', () => {
  it.each([
    [2000, 24, '02.00'],
    [2500, 24, '02.12'],
    [250, 24, '00.06'],
    [1234, 24, '01.06'],
    [100000, 24, '100.00'],
    [90000, 60, '90.00'],
  ])('writes %s ms at %s fps as %s', (ms, fps, text) => {
    expect(formatTimecode(ms, fps)).toBe(text);
  });

  it('draws the lasso as an open or closed path', () => {
    const p = (x: number, y: number) => ({ x, y });
    expect(lassoOutlinePath([], [])).toBe('');
    expect(lassoOutlinePath([p(1, 2), p(3, 4)], [p(9, 9), p(8, 8), p(7, 7)])).toBe('M 1 2 L 3 4');
    expect(lassoOutlinePath([], [p(9, 9), p(8, 8), p(7, 7)])).toBe('M 9 9 L 8 8 L 7 7 Z');
  });

  it('tells the referenced layers, the current preset and the current ratio', () => {
    expect([...referencedLayerIds(['a'], [slot('s', { sourceReferenceId: 'b' }), slot('t')])]).toEqual(['a', 'b']);
    expect(currentBrushPreset(brushPresets, 'ink').label).toBe('墨线');
    expect(currentBrushPreset(brushPresets, 'gone').id).toBe('default');
    expect(currentRatio({ w: 1080, h: 1920 })).toBe('9:16');
    expect(currentRatio({ w: 1000, h: 700 })).toBe('16:9');
  });
});

import { describe, expect, it } from 'vitest';
import { getVideoCapability } from '../../generation/models/videoCapability';
import { barFonts, menuSizes, placePopover, promptEditorHeights } from '../controls/placement';
import { barShift } from './PromptBar';
import { effectiveVideoCapability, multiReferenceLimitError, multiReferenceLimits, multiReferenceLimitSummary } from '../video/referenceLimits';
import {
  effectivePromptSegments,
  hasTextContent,
  normalizePromptSegments,
  promptFieldsPatch,
  pruneReferenceSegments,
  upstreamNodesOf,
  upstreamReferencesOf,
  withoutReference,
} from '../prompt/segments';

const zh: Record<string, string> = { text: '文本', image: '图片', video: '视频', audio: '音频' };
const kindText = (k: string) => zh[k] ?? k;
const rect = (left: number, top: number, width: number, height: number) => ({ left, top, width, right: left + width, bottom: top + height });

describe('segments', () => {
  it.each([
    ['no node', undefined, false],
    ['an image with a media reference', { id: 'a', type: 'image', content: 'assets/images/a.png' }, true],
    ['a blank text with a prompt', { id: 'a', type: 'text', content: ' ', promptText: '猫' }, true],
    ['a 3d node with content', { id: 'a', type: '3d', content: 'x' }, false],
    ['spaces and line breaks only', { id: 'a', type: 'text', content: ' \n', promptText: '\n ' }, false],
  ])('hasTextContent: %s → %s', (_, node, expected) => expect(hasTextContent(node)).toBe(expected));

  it('normal form drops anchors and empty texts and merges neighbours; references pass', () => {
    expect(
      normalizePromptSegments([
        { type: 'text', text: '\u200B' },
        { type: 'reference', nodeId: 'a' },
        { type: 'reference', nodeId: 'a' },
        { type: 'text', text: 'x\u200B' },
        { type: 'text', text: 'y' },
        { type: 'bogus' },
        'junk',
      ]),
    ).toEqual([{ type: 'reference', nodeId: 'a' }, { type: 'reference', nodeId: 'a' }, { type: 'text', text: 'xy' }]);
    expect(promptFieldsPatch([{ type: 'reference', nodeId: 'b' }, { type: 'text', text: ' hi\u200B ' }, { type: 'reference', nodeId: 'b' }])).toEqual({
      promptSegments: [{ type: 'reference', nodeId: 'b' }, { type: 'text', text: ' hi ' }, { type: 'reference', nodeId: 'b' }],
      promptText: ' hi ',
      promptReferenceNodeIds: ['b'],
    });
  });

  const nodes = [
    { id: 'T', type: 'image' },
    { id: 'i1', type: 'image', content: 'a.png' },
    { id: 't1', type: 'text', content: '' , promptText: 'only prompt' },
    { id: 'd1', type: 'doodle', content: 'data:x' },
    { id: 'i2', type: 'image', content: 'b.png' },
    { id: 'e1', type: 'image', content: ' ' },
    { id: 'z', type: '3d', content: 'x' },
  ];
  const edges = ['i1', 't1', 'd1', 'e1', 'z', 'i2'].map((s) => ({ source: s, target: 'T' }));

  it('numbers references per kind, drawings with the images, and relabels when an edge goes', () => {
    const refs = upstreamReferencesOf(upstreamNodesOf('T', nodes, edges), kindText);
    expect(refs.map((r) => [r.id, r.label, r.index, r.color, r.content])).toEqual([
      ['i1', '图片1', 1, '#3b82f6', 'a.png'],
      ['t1', '文本1', 1, '#f59e0b', ''],
      ['d1', '图片2', 2, '#a855f7', 'data:x'],
      ['i2', '图片3', 3, '#3b82f6', 'b.png'],
    ]);
    const after = upstreamReferencesOf(upstreamNodesOf('T', nodes, edges.slice(1)), kindText);
    expect(after.filter((r) => r.type !== 'text').map((r) => r.label)).toEqual(['图片1', '图片2']);
    const segs = [{ type: 'reference' as const, nodeId: 'i1' }, { type: 'text' as const, text: 'x' }, { type: 'reference' as const, nodeId: 'd1' }];
    expect(pruneReferenceSegments(segs, new Set(after.map((r) => r.id)))).toEqual([{ type: 'text', text: 'x' }, { type: 'reference', nodeId: 'd1' }]);
    expect(pruneReferenceSegments(segs, new Set(['i1', 'd1']))).toBeNull();
    expect(withoutReference(segs, 'd1')).toEqual(segs.slice(0, 2));
  });

  it.each([
    ['stored segments win', { promptSegments: [{ type: 'text', text: 'kept' }], promptText: '@图片1 x' }, [{ type: 'text', text: 'kept' }]],
    ['legacy "@label" text gives the reference then the rest', { promptText: '@图片1 a cat' }, [{ type: 'reference', nodeId: 'i1' }, { type: 'text', text: 'a cat' }]],
    ['tags with the joiner, in order of first match', { promptText: 'see @图片2\u2060  and @图片1 now' }, [{ type: 'reference', nodeId: 'i2' }, { type: 'reference', nodeId: 'i1' }, { type: 'text', text: 'see and now' }]],
    ['stored ids that are still references', { promptText: 'plain', promptReferenceNodeIds: ['gone', 'i2'] }, [{ type: 'reference', nodeId: 'i2' }, { type: 'text', text: 'plain' }]],
    ['nothing', {}, []],
  ])('effective segments: %s', (_, fields, expected) => {
    const refs = [{ id: 'i1', label: '图片1' }, { id: 'i2', label: '图片2' }];
    expect(effectivePromptSegments({ id: 'T', type: 'image', ...fields }, refs)).toEqual(expected);
  });
});

describe('placePopover', () => {
  const view = { width: 1000, height: 800 };
  it.each([
    ['near the bottom opens upward', rect(400, 700, 100, 30), 200, 244, 'center', undefined, view, { left: 350, bottom: 108, maxHeight: 244, transformOrigin: 'bottom center' }],
    ['at the top opens downward', rect(400, 40, 100, 30), 200, 244, 'center', undefined, view, { left: 350, top: 78, maxHeight: 244, transformOrigin: 'top center' }],
    ['equal room goes downward even when it does not fit', rect(0, 385, 100, 30), 252, 500, 'left', undefined, view, { left: 16, top: 423, maxHeight: 361 }],
    ['a 300 px viewport narrows the preset menu', rect(200, 100, 40, 30), 340, 244, 'right', undefined, { width: 300, height: 800 }, { left: 16, width: 268 }],
    ['a forced direction holds', rect(400, 40, 100, 30), 200, 244, 'left', 'up', view, { left: 400, bottom: 768, maxHeight: 80 }],
  ] as const)('%s', (_, anchor, w, h, align, forced, viewport, expected) => {
    expect(placePopover(anchor, w, h, align, forced, viewport)).toMatchObject({ position: 'fixed', ...expected });
  });
  it('answers only the width without a window', () => {
    expect(placePopover(rect(0, 0, 1, 1), 300, 200, 'left', undefined, null)).toEqual({ position: 'fixed', width: 300 });
  });
  it('sizes of the bar', () => {
    expect(barFonts({})).toEqual({ barFont: 12, controlFont: 12, optionFont: 10, controlRadius: 10 });
    expect(promptEditorHeights(12)).toEqual({ compact: 55, expanded: 240 });
    expect([2, 6, 9].map((c) => menuSizes.imageSize(c).width)).toEqual([252, 300, 340]);
    expect(menuSizes.model(3, 200, 12, 6)).toEqual({ width: 200, height: 3 * 42 + 16, align: 'center' });
    expect(menuSizes.model(30, 200, 12, 6).height).toBe(244);
  });
});

describe('reference limits', () => {
  it('five images on a model allowing four; none given: four images, no video or audio', () => {
    const four = { maxTotal: 9, maxImages: 4, maxVideos: 3, maxAudios: 3 };
    expect(multiReferenceLimitError(four, ['image', 'image', 'doodle', 'image', 'image', 'text'])).toBe('多参最多支持 4 张图片。');
    const none = multiReferenceLimits(getVideoCapability('no-such-model'));
    expect(none).toEqual({ maxTotal: 4, maxImages: 4, maxVideos: 0, maxAudios: 0 });
    expect(multiReferenceLimitSummary(none)).toBe('最多4张图 + 最多0个视频 + 最多0段音频');
    expect(multiReferenceLimitError(none, ['image', 'video'])).toBe('多参最多支持 0 个视频。');
    expect(multiReferenceLimitError(none, ['audio'])).toBe('多参最多支持 0 段音频。');
    expect(multiReferenceLimitError({ maxTotal: 2, maxImages: 4, maxVideos: 4, maxAudios: 4 }, ['image', 'video', 'audio'])).toBe('多参最多支持 2 个媒体素材。');
    expect(multiReferenceLimitError(none, ['image', 'text', 'text'])).toBe('');
  });

  it('the route narrows the sound modes', () => {
    const cap = getVideoCapability('seedance-2.0');
    expect(cap.audioModes.length).toBeGreaterThan(1);
    expect(effectiveVideoCapability('seedance-2.0', { modes: [false] })).toMatchObject({ audioModes: [false], defaultAudio: false });
    expect(effectiveVideoCapability('seedance-2.0', { modes: [true, false], defaultAudio: false }).defaultAudio).toBe(false);
    expect(effectiveVideoCapability('seedance-2.0', {})).toBe(cap);
    expect(effectiveVideoCapability('no-such-model', { modes: [true] }).audioModes).toEqual([false]);
  });
});

describe('barShift keeps the bar inside the window', () => {
  const view = { width: 1280, height: 800, leftEdge: 96 };
  const rect = (left: number, top: number, width = 560, height = 180) => ({ left, top, width, height, right: left + width, bottom: top + height });
  it.each([
    ['fits: stays', rect(400, 300), 120, { x: 0, y: 0 }],
    ['under the rail: moves right of it', rect(-119, 300), 120, { x: 215, y: 0 }],
    ['past the right edge: moves left', rect(900, 300), 120, { x: -196, y: 0 }],
    // Its top 6 px under a 120 px node whose top is at 541: above the node is 541 - 6 - 180.
    ['past the bottom: goes above its node', rect(400, 667), 120, { x: 0, y: -312 }],
    ['past the bottom with no room above: up to the margin', rect(400, 667, 560, 600), 120, { x: 0, y: -483 }],
  ])('%s', (_name, bar, nodeHeight, expected) => {
    expect(barShift(bar, nodeHeight, view)).toEqual(expected);
  });
});

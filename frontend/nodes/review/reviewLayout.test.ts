import { describe, expect, it } from 'vitest';
import {
  cardAspect,
  compactCards,
  fixedPlacement,
  nodeAspect,
  orbitPlacement,
  ratingAfterClick,
  reviewCardLayouts,
  reviewKeyAction,
  reviewLayoutKind,
  reviewMediaView,
  wrappedFocus,
} from './reviewLayout';

const ratio = (aspectRatio?: string, width?: number, height?: number) => ({ aspectRatio, width, height });
const three = (x: string) => Number(parseFloat(x).toFixed(3));

describe('node aspect', () => {
  it.each([
    ['16:9', undefined, undefined, 16 / 9],
    [' 9 / 16 ', undefined, undefined, 9 / 16],
    ['2.35:1', undefined, undefined, 2.35],
    ['0:1', 400, 200, 2],
    ['auto', 300, 600, 0.5],
    ['16:9:1', undefined, undefined, null],
    [undefined, 0, 100, null],
    [undefined, undefined, undefined, null],
  ])('%j with size %j×%j gives %j', (a, w, h, expected) => expect(nodeAspect(ratio(a, w, h))).toBe(expected));

  it('the card aspect defaults to 4/3 and stays within 9/16 to 1.9', () => {
    expect(cardAspect(ratio())).toBe(4 / 3);
    expect(cardAspect(ratio('21:9'))).toBe(1.9);
    expect(cardAspect(ratio('1:4'))).toBe(9 / 16);
  });
});

describe('layout kind', () => {
  const portrait = [ratio('9:16'), ratio('3:4'), ratio('1:1')];
  it.each([
    [[], 'single'],
    [[ratio('16:9')], 'single'],
    [[ratio(), ratio()], 'pair'],
    [portrait, 'trio-row'],
    [[...portrait.slice(0, 2), ratio()], 'trio'],
    [[...portrait, ratio('1.1:1')], 'quad-row'],
    [[...portrait, ratio('16:9')], 'quad-grid'],
    [[...portrait, ratio(), ratio()], 'orbit'],
  ] as const)('%j gives %s', (nodes, kind) => expect(reviewLayoutKind(nodes)).toBe(kind));
});

describe('fixed placements', () => {
  it('one card is centred 16 px below the middle; its width term follows the aspect', () => {
    expect(fixedPlacement('single', 0, 4 / 3)).toEqual({
      left: '50%',
      top: 'calc(50% + 16px)',
      transform: 'translate(-50%, -50%)',
      zIndex: 100,
      width: 'max(72px, min(88vw, calc(133.333vh - 226.667px)))',
      blurPx: 0,
      scale: 1,
    });
    expect(fixedPlacement('trio', 2, 4 / 3).width).toBe('max(72px, min(42vw, calc(66.667vh - 181.333px)))');
  });

  it('two cards stand side by side, 48 px apart', () => {
    expect([0, 1].map((i) => fixedPlacement('pair', i, 1).transform)).toEqual(['translate(calc(-100% - 24px), -50%)', 'translate(24px, -50%)']);
  });

  it('a portrait row of four sits at the quarter marks', () => {
    expect([0, 1, 2, 3].map((i) => fixedPlacement('quad-row', i, 0.75).left)).toEqual(['12.5%', '37.5%', '62.5%', '87.5%']);
    expect([0, 1, 2, 3].map((i) => fixedPlacement('quad-grid', i, 1).transform)).toEqual([
      'translate(calc(-100% - 24px), calc(-100% - 12px))',
      'translate(24px, calc(-100% - 12px))',
      'translate(calc(-100% - 24px), 12px)',
      'translate(24px, 12px)',
    ]);
  });

  it('the media box takes the card aspect in fixed layouts and 16 / 9 in the orbit', () => {
    expect(reviewCardLayouts([ratio('1:4')], 0)[0].mediaAspectRatio).toBe(String(9 / 16));
    expect(reviewCardLayouts(Array.from({ length: 5 }, () => ratio()), 0).map((l) => l.mediaAspectRatio)).toEqual(Array(5).fill('16 / 9'));
  });
});

describe('orbit', () => {
  const row = (i: number, n: number, f = 0) => {
    const p = orbitPlacement(i, n, f);
    return [three(p.left), three(p.top), Number(p.scale.toFixed(3)), Number(p.blurPx.toFixed(3)), p.zIndex];
  };

  it('five cards, focus on the first', () => {
    expect([0, 1, 2, 3, 4].map((i) => row(i, 5))).toEqual([
      [50, 53.5, 1, 0, 500],
      [16, 42.5, 0.65, 0.35, 240],
      [42.583, 31.765, 0.2, 2.4, 100],
      [57.417, 31.765, 0.2, 2.4, 100],
      [84, 42.5, 0.65, 0.35, 240],
    ]);
  });

  it('eight cards, focus on the first', () => {
    expect(row(4, 8).slice(0, 4)).toEqual([50, 30, 0.2, 2.4]);
    expect(row(1, 8)).toEqual([23.13, 51.339, 0.65, expect.any(Number), 310]);
    expect(row(7, 8)).toEqual([76.87, 51.339, 0.65, expect.any(Number), 310]);
    expect([row(3, 8)[2], row(5, 8)[2]]).toEqual([0.275, 0.275]);
  });

  it('the focus may be given out of range, and every card keeps the orbit width', () => {
    expect(orbitPlacement(2, 5, 7)).toEqual(orbitPlacement(2, 5, 2));
    expect(orbitPlacement(0, 5, -3)).toEqual(orbitPlacement(0, 5, 2));
    expect(orbitPlacement(0, 12, 0).width).toBe('clamp(300px, min(52vw, calc((100vh - 150px) * 1.5)), 860px)');
  });

  it('cards are compact from nine on', () => {
    expect([compactCards(8), compactCards(9)]).toEqual([false, true]);
  });
});

describe('focus, ratings and keys', () => {
  it.each([
    [5, 5, 0],
    [-1, 5, 4],
    [12, 5, 2],
    [0, 0, null],
  ])('a move to %i of %i cards lands on %j', (target, count, expected) => expect(wrappedFocus(target, count)).toBe(expected));

  it('a click on the current rating clears it, any other sets it', () => {
    expect([ratingAfterClick(undefined, 3), ratingAfterClick(3, 3), ratingAfterClick(4, 3)]).toEqual([3, undefined, 3]);
  });

  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, ...mods });
  it.each([
    ['Escape', {}, true, { type: 'close' }],
    ['b', { ctrlKey: true }, true, { type: 'close' }],
    ['B', { metaKey: true }, false, { type: 'close' }],
    ['b', { ctrlKey: true, altKey: true }, true, null],
    ['b', {}, true, null],
    ['ArrowLeft', { shiftKey: true }, false, { type: 'move', by: -1 }],
    ['ArrowRight', {}, true, { type: 'move', by: 1 }],
    ['ArrowDown', {}, true, { type: 'discard', discarded: true }],
    ['ArrowUp', {}, true, { type: 'discard', discarded: false }],
    ['ArrowDown', {}, false, null],
    ['3', {}, true, { type: 'rate', rating: 3 }],
    ['0', {}, true, { type: 'rate', rating: undefined }],
    ['3', { ctrlKey: true }, true, null],
    ['6', {}, true, null],
    ['Delete', {}, true, null],
  ] as const)('%s %j (focused card %s)', (k, mods, focused, action) => expect(reviewKeyAction(key(k, mods), focused)).toEqual(action));
});

describe('media box', () => {
  it.each([
    [{ type: 'text', content: '' }, null, 'empty-text'],
    [{ type: 'text', content: '   ' }, 'x', 'text'],
    [{ type: 'image', content: 'a.png' }, 'blob:a', 'image'],
    [{ type: 'doodle', content: 'data:image/png,' }, 'data:image/png,', 'image'],
    [{ type: 'image', content: 'browser-media://x' }, null, 'none'],
    [{ type: 'video', content: 'v.mp4' }, 'v.mp4', 'video'],
    [{ type: 'audio', content: 'a.mp3' }, 'a.mp3', 'audio'],
    [{ type: '3d', content: 'm.glb' }, 'm.glb', 'none'],
    [{ type: 'avatar_video', content: 'v.mp4' }, 'v.mp4', 'none'],
  ])('%j at %j shows %s', (node, address, view) => expect(reviewMediaView(node, address)).toBe(view));
});

import { describe, expect, it } from 'vitest';
import type { CanvasTemplate } from '../../store/library/assetLibrary';
import { filterTemplates, isVideoPicture, recentTemplatesOf, templatePictureSource } from './templateLists';

const template = (id: string, createdAt: number, over: Partial<CanvasTemplate> = {}): CanvasTemplate => ({
  id, name: id, nodes: [], edges: [], createdAt, ...over,
});

// Ten templates in stored order (newest saved first), t0 saved last.
const ten = Array.from({ length: 10 }, (_, i) => template(`t${i}`, 1000 - i));

describe('recentTemplatesOf', () => {
  it.each<[string, CanvasTemplate[], string[]]>([
    ['at most eight, newest first', ten, ['t0', 't1', 't2', 't3', 't4', 't5', 't6', 't7']],
    ['a use brings an old one to the front', ten.map((t) => (t.id === 't9' ? { ...t, lastUsedAt: 2000 } : t)), ['t9', 't0', 't1', 't2', 't3', 't4', 't5', 't6']],
    ['a last use of 0 counts as never used', [template('a', 5, { lastUsedAt: 0 }), template('b', 6)], ['b', 'a']],
    ['equal times keep the stored order', [template('a', 5), template('b', 5), template('c', 1, { lastUsedAt: 5 })], ['a', 'b', 'c']],
  ])('%s', (_name, list, expected) => {
    expect(recentTemplatesOf(list).map((t) => t.id)).toEqual(expected);
  });

  it('leaves the stored list as it was', () => {
    const list = [template('a', 1), template('b', 2)];
    recentTemplatesOf(list);
    expect(list.map((t) => t.id)).toEqual(['a', 'b']);
  });
});

describe('filterTemplates', () => {
  const list = [template('x', 3, { name: 'My Story board' }), template('y', 2, { name: '镜头组', category: 'story' } as never), template('z', 1, { name: 'story' })];
  it.each([
    ['', ['x', 'y', 'z']],
    ['   ', ['x', 'y', 'z']],
    [' STORY ', ['x', 'z']],
    ['镜头', ['y']],
    ['none', []],
  ])('search %j keeps %j in stored order', (search, expected) => {
    expect(filterTemplates(list, search).map((t) => t.id)).toEqual(expected);
  });
});

describe('template pictures', () => {
  const resolve = (projectId: string, ref: string) => `resolved:${projectId}:${ref}`;
  it.each([
    [undefined, null, null],
    ['assets/images/a.png', null, 'resolved:p2:assets/images/a.png'],
    ['assets/images/a.png', 'blob:preview', 'blob:preview'],
  ])('preview %j with runtime preview %j shows %j', (preview, runtime, expected) => {
    expect(templatePictureSource({ preview }, 'p2', () => runtime, resolve)).toBe(expected);
  });

  it.each([
    ['assets/videos/clip.MP4', true],
    ['https://x.test/v.webm?sig=1', true],
    ['data:video/mp4;base64,AA', true],
    ['data:image/png;base64,AA', false],
    ['assets/images/a.png', false],
  ])('%s is a video: %s', (ref, video) => {
    expect(isVideoPicture(ref)).toBe(video);
  });
});

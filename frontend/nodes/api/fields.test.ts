import { describe, expect, test } from 'vitest';
import { certificationResetPatch, clampContinueAt, instrumentalPatch, lyricsModePatch, mergeNodePatch, namePatch, readList, readRating } from './fields';

describe('wrongly typed stored fields read as defaults', () => {
  test.each([
    ['abc', 0],
    [null, 0],
    [Number.NaN, 0],
    [3, 3],
    [7, 5],
    [-2, 0],
    [2.6, 3],
  ])('rating %o → %i', (stored, rating) => expect(readRating(stored)).toBe(rating));

  test('a track list that is no list reads as empty', () => {
    expect(readList({ 0: 'a' })).toEqual([]);
    expect(readList('[]')).toEqual([]);
  });
});

test.each([
  [0, 1],
  [900, 600],
  ['x', 30],
  ['', 30],
  [undefined, 30],
  ['45', 45],
  [12.5, 12.5],
])('continue-at %o → %s', (entry, stored) => expect(clampContinueAt(entry)).toBe(stored));

test('lyrics mode and instrumental are written in one patch', () => {
  expect(lyricsModePatch(true)).toEqual({ audioCustomMode: true, audioInstrumental: false });
  expect(instrumentalPatch(true)).toEqual({ audioInstrumental: true, audioCustomMode: false });
  expect(lyricsModePatch(false)).toEqual({ audioCustomMode: false });
});

describe('certification reset', () => {
  const certified = { id: 'n', type: 'image', mediaCertificationStatus: 'ready', mediaCertificationAssetId: 'asset://1', mediaCertificationModel: 'm', mediaCertificationRouteId: 'r' };
  test('a picture change removes the asset; a drawing change says why', () => {
    const after = mergeNodePatch(certified, certificationResetPatch(certified, 'drawing')!);
    expect(after).toEqual({ id: 'n', type: 'image', mediaCertificationStatus: 'unverified', mediaCertificationMessage: '当前画面已修改，请重新上传可信素材。' });
    expect(mergeNodePatch(certified, certificationResetPatch(certified, 'upload')!)).toEqual({ id: 'n', type: 'image', mediaCertificationStatus: 'unverified' });
  });
  test('drawing on an uncertified picture leaves the fields alone', () => {
    expect(certificationResetPatch({ id: 'n', type: 'image' }, 'drawing')).toBeNull();
  });
});

test('patch merge: undefined removes, a model id clears the history flag; names are trimmed', () => {
  const node = { id: 'n', type: 'text', name: 'a', historyModelUnavailable: true };
  expect(mergeNodePatch(node, namePatch('  '))).toEqual({ id: 'n', type: 'text', historyModelUnavailable: true });
  expect(mergeNodePatch(node, { generationModelId: 'gpt' })).toMatchObject({ historyModelUnavailable: false, generationModelId: 'gpt' });
  expect(namePatch(' 镜头 ')).toEqual({ name: '镜头' });
});

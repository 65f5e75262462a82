import { describe, expect, it } from 'vitest';
import type { LibraryAsset } from '../../store/library/assetLibrary';
import { assetCategoriesOf, assetMediaAddress, filterAssets, hasAssetPrompt, visibleAssetsOf } from './assetLists';

const asset = (over: Partial<LibraryAsset>): LibraryAsset => ({ id: 'a', name: 'n', type: 'image', data: 'd', createdAt: 1, projectId: '', ...over });

describe('visible assets', () => {
  it('keeps entries of no project and of the open one, in library order', () => {
    const list = [asset({ id: '1', projectId: 'p1' }), asset({ id: '2', projectId: 'p2' }), asset({ id: '3', projectId: '' }), asset({ id: '4', projectId: undefined as never })];
    expect(visibleAssetsOf(list, 'p1').map((a) => a.id)).toEqual(['1', '3', '4']);
  });
});

describe('categories', () => {
  it.each<[string, Partial<LibraryAsset>[], string[]]>([
    ['an empty library', [], ['全部']],
    ['library order, not a fixed one', [{ type: 'video' }, { type: 'image' }], ['全部', '视频', '图片']],
    ['tags before the kind, each text once', [{ type: 'image', tags: ['分镜', '人物'] }, { type: 'text', tags: ['人物'] }, { type: 'image' }], ['全部', '分镜', '人物', '图片', '文本']],
    ['any other type counts as audio', [{ type: 'midi' }, { type: 'audio' }], ['全部', '音频']],
    ['a stored tags string is no list: no chip per character', [{ type: 'image', tags: '人物' as unknown as string[] }], ['全部', '图片']],
  ])('%s', (_name, overs, expected) => expect(assetCategoriesOf(overs.map(asset))).toEqual(expected));
});

describe('filtering', () => {
  const list = [
    asset({ id: 'png', name: 'cat.png' }),
    asset({ id: 'desc', name: 'x.jpg', description: 'A Cat on a wall' }),
    asset({ id: 'text', type: 'text', name: 'notes.txt', data: 'the cat sat' }),
    asset({ id: 'prompt', type: 'video', name: 'clip.mp4', prompt: '城市 夜景', tags: ['分镜'] }),
    asset({ id: 'midi', type: 'midi', name: 'song' }),
    asset({ id: 'audio', type: 'audio', name: 'song.mp3' }),
  ];
  it.each<[string, string, string[]]>([
    ['全部', '', ['png', 'desc', 'text', 'prompt', 'midi', 'audio']],
    // Trimmed and lower-cased; a text asset's own text is not searched.
    ['全部', '  CAT  ', ['png', 'desc']],
    ['全部', '夜景', ['prompt']],
    ['分镜', '', ['prompt']],
    ['视频', '', ['prompt']],
    ['文本', '', ['text']],
    // Only "audio" itself is under 音频, though other types add the chip.
    ['音频', '', ['audio']],
    ['图片', 'wall', ['desc']],
    ['视频', 'cat', []],
    ['gone', '', []],
  ])('category %j and search %j', (category, search, ids) => {
    expect(filterAssets(list, category, search).map((a) => a.id)).toEqual(ids);
  });

  it('does not search the data, tags or type', () => {
    expect(filterAssets(list, '全部', '分镜')).toEqual([]);
    expect(filterAssets(list, '全部', 'video')).toEqual([]);
  });
});

describe('asset fields', () => {
  it.each([
    [undefined, false],
    ['', false],
    ['a prompt', true],
  ])('prompt %j counts as a prompt: %s', (prompt, expected) => expect(hasAssetPrompt({ prompt })).toBe(expected));

  it('the media address is the runtime preview, else the resolved reference', () => {
    const resolve = (p: string, r: string) => `resolved:${p}:${r}`;
    expect(assetMediaAddress({ data: 'assets/a.png' }, 'p', () => 'blob:x', resolve)).toBe('blob:x');
    expect(assetMediaAddress({ data: 'assets/a.png' }, 'p', () => null, resolve)).toBe('resolved:p:assets/a.png');
    expect(assetMediaAddress({ data: '' }, 'p', () => 'blob:x', resolve)).toBe('');
  });
});

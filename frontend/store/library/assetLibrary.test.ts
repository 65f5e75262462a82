import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setAccountId } from '../../shell/storageKeys';
import {
  captureTemplate,
  useAssetLibrary,
  useTemplates,
  type CanvasTemplate,
  type LibraryAsset,
} from './assetLibrary';

vi.mock('../media/mediaImport', async (original) => {
  const actual = await original<typeof import('../media/mediaImport')>();
  return {
    ...actual,
    importMediaAsset: vi.fn(async (_p: string, source: { file: File }) => {
      if (source.file.name === 'bad.png') throw new actual.MediaImportError('asset-write-failed', 'disk full');
      return { type: 'image', relativePath: `assets/images/${source.file.name}`, resolvedUrl: 'u', previewUrl: null, renderProbe: 'disk' };
    }),
  };
});

const asset = (over: Partial<LibraryAsset>): LibraryAsset => ({
  id: 'a', name: 'n', type: 'image', data: 'd', createdAt: 1, projectId: '', ...over,
});

afterEach(() => localStorage.clear());

describe('listing rules', () => {
  it('captures chosen nodes and inner edges with the listed fields only', () => {
    const nodes = [
      { id: 'a', type: 'text', x: 0, y: 0, content: 'hi', selected: true },
      { id: 'b', type: 'image', x: 1, y: 1, content: 'assets/images/b.png', groupId: 'g' },
      { id: 'c', type: 'video', x: 2, y: 2, content: 'v' },
    ];
    const edges = [{ id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left', label: 'x' }, { id: 'e2', source: 'b', target: 'c' }];
    const t = captureTemplate(nodes, edges, ['b', 'a'], '  Flow  ', '未命名项目');
    expect(t).toEqual({
      name: 'Flow',
      preview: 'assets/images/b.png',
      nodes: [{ id: 'a', type: 'text', x: 0, y: 0, content: 'hi' }, { id: 'b', type: 'image', x: 1, y: 1, content: 'assets/images/b.png', groupId: 'g' }],
      edges: [{ id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' }],
    });
    expect(captureTemplate(nodes, [], ['a'], ' ', '未命名项目')).toEqual({ name: '未命名项目', nodes: [nodes[0]].map(({ selected: _s, ...n }) => n), edges: [] });
  });
});

describe('stored lists', () => {
  it('uploads one file after another; a failure is reported and the rest go on', async () => {
    const { result } = renderHook(() => useAssetLibrary());
    const files = ['a.png', 'bad.png', 'c.png'].map((n) => new File(['x'], n, { type: 'image/png' }));
    let upload!: Awaited<ReturnType<typeof result.current.uploadFiles>>;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await act(async () => {
      upload = await result.current.uploadFiles(files, 'p1');
    });
    expect(upload.successCount).toBe(2);
    expect(upload.failures).toEqual([{ name: 'bad.png', code: 'asset-write-failed', message: 'disk full' }]);
    expect(result.current.assets.map((a) => a.data)).toEqual(['assets/images/a.png', 'assets/images/c.png']);
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_assets')!)).toHaveLength(2);
  });

  it('reads unreadable stored lists as empty and re-reads after an account switch', () => {
    localStorage.setItem('mivo_ai_studio_assets', '{not json');
    const { result } = renderHook(() => useAssetLibrary());
    expect(result.current.assets).toEqual([]);
    act(() => result.current.setAssets([asset({ id: 'first' })]));
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_assets')!)[0].id).toBe('first');
    localStorage.setItem('mivo_ai_studio_account_B_assets', JSON.stringify([asset({ id: 'b-item' })]));
    act(() => setAccountId('B'));
    expect(result.current.assets.map((a) => a.id)).toEqual(['b-item']);
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_assets')!)[0].id).toBe('first');
  });

  it('follows the list another tab wrote, so its next change keeps that tab\'s items', () => {
    const { result } = renderHook(() => useAssetLibrary());
    act(() => result.current.setAssets([asset({ id: 'mine' })]));
    const other = JSON.stringify([asset({ id: 'mine' }), asset({ id: 'theirs' })]);
    localStorage.setItem('mivo_ai_studio_assets', other);
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'mivo_ai_studio_assets', newValue: other, storageArea: localStorage }));
    });
    expect(result.current.assets.map((a) => a.id)).toEqual(['mine', 'theirs']);
    act(() => result.current.deleteAsset('mine'));
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_assets')!).map((a: LibraryAsset) => a.id)).toEqual(['theirs']);
    // Another account's key, or a removal, changes nothing here.
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'mivo_ai_studio_account_X_assets', newValue: '[]', storageArea: localStorage }));
      window.dispatchEvent(new StorageEvent('storage', { key: 'mivo_ai_studio_assets', newValue: null, storageArea: localStorage }));
    });
    expect(result.current.assets.map((a) => a.id)).toEqual(['theirs']);
  });

  it('a change of either list that the storage refuses is kept and reported; the write at mount is not', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const assetsRefused = vi.fn();
    const templatesRefused = vi.fn();
    const assets = renderHook(() => useAssetLibrary({ onSaveRefused: assetsRefused }));
    const templates = renderHook(() => useTemplates({ onSaveRefused: templatesRefused }));
    expect([assetsRefused, templatesRefused].map((f) => f.mock.calls.length)).toEqual([0, 0]);
    act(() => assets.result.current.setAssets([asset({ id: 'kept' })]));
    act(() => void templates.result.current.saveTemplate({ name: 't', nodes: [], edges: [] }));
    expect([assetsRefused, templatesRefused].map((f) => f.mock.calls.length)).toEqual([1, 1]);
    expect(assets.result.current.assets.map((a) => a.id)).toEqual(['kept']);
    expect(templates.result.current.templates).toHaveLength(1);
    setItem.mockRestore();
  });

  it('saves templates first, renames only to a non-empty name, marks use', () => {
    const { result } = renderHook(() => useTemplates());
    let saved!: CanvasTemplate;
    act(() => {
      saved = result.current.saveTemplate({ name: 'A', nodes: [], edges: [] });
    });
    act(() => {
      result.current.saveTemplate({ name: 'B', nodes: [], edges: [] });
    });
    expect(saved.id).toMatch(/^template_\d+_[0-9a-z]{4}$/);
    act(() => result.current.renameTemplate(saved.id, ''));
    act(() => result.current.markTemplateUsed(saved.id));
    expect(result.current.templates.map((t) => t.name)).toEqual(['B', 'A']);
    expect(result.current.templates[1].lastUsedAt).toBeTypeOf('number');
  });
});

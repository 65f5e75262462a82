import { act, fireEvent, render, renderHook, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { runGuardedAction } from '../../shell/useToast';
import { MediaImportError } from '../../shell/mediaImportError';
import { installNodeBlob } from '../media/testing';
import type { AssetUploadResult, LibraryAsset } from './assetLibrary';
import { isBlankFrame, thumbnailAttemptUrl, useAssetUpload, useAssetVideoThumbnails } from './assetUpload';
import { SaveTemplateDialog, type TemplateSaveDraft } from '../../shell/SaveTemplateDialog';
import { Toast } from './Toast';

installNodeBlob();

describe('library upload handler', () => {
  function setup(uploadFiles: (files: File[]) => Promise<AssetUploadResult>) {
    let assets: LibraryAsset[] = [];
    const toasts: string[] = [];
    const registered: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { result } = renderHook(() =>
      useAssetUpload({
        currentProjectId: 'p1',
        saveMode: 'disk',
        setAssets: (next) => (assets = typeof next === 'function' ? next(assets) : next),
        uploadFiles,
        registerRuntimeMediaPreview: (_p, m) => registered.push(m),
        runGuarded: (label, action, options) => runGuardedAction(label, action, options ?? {}, (t) => toasts.push(t)),
        showToast: (t) => toasts.push(t),
        getMediaImportMessage: (e) => (e instanceof MediaImportError && e.code === 'asset-write-failed' ? '素材写入失败' : '媒体导入失败'),
      }),
    );
    return { handler: result.current, get assets() { return assets; }, toasts, registered };
  }

  it('adds text documents first, then uploads the media', async () => {
    const uploaded = { asset: { id: 'x' } as LibraryAsset, imported: { type: 'image' } as never };
    const upload = vi.fn(async (_files: File[]) => ({ successCount: 1, failures: [], uploaded: [uploaded] }));
    const s = setup(upload);
    const files = [new File(['# 标题'], 'a.md'), new File(['p'], 'b.png', { type: 'image/png' }), new File(['plain'], 'c.txt')];
    await act(() => s.handler(files));
    expect(s.assets.map((a) => [a.type, a.name, a.data])).toEqual([['text', 'a.md', '# 标题'], ['text', 'c.txt', 'plain']]);
    expect(upload.mock.calls[0]![0].map((f: File) => f.name)).toEqual(['b.png']);
    expect(s.registered).toEqual([uploaded.imported]);
    expect(s.toasts).toEqual([]);
  });

  it('shows only the message of the first failure', async () => {
    const s = setup(async () => ({
      successCount: 2,
      failures: [{ name: 'b.png', code: 'asset-write-failed', message: 'disk full' }],
      uploaded: [],
    }));
    await act(() => s.handler([new File(['a'], 'a.png'), new File(['b'], 'b.png'), new File(['c'], 'c.png')]));
    expect(s.toasts).toEqual(['素材写入失败']);
  });
});

describe('video thumbnails', () => {
  it.each([
    ['https://x/v.mp4', 0, 'https://x/v.mp4'],
    ['https://x/v.mp4', 2, 'https://x/v.mp4#thumbRetry=2'],
    ['https://x/v.mp4#t=1', 1, 'https://x/v.mp4#t=1&thumbRetry=1'],
    ['blob:http://x/1', 3, 'blob:http://x/1'],
  ])('attempt address of %j, try %i', (src, k, expected) => {
    expect(thumbnailAttemptUrl(src, k)).toBe(expected);
  });

  it.each([
    ['black', [0, 0, 0, 255], false],
    ['transparent', [200, 200, 200, 0], false],
    ['near black', [8, 8, 8, 255], false],
    ['one grey pixel on the sampled grid', [0, 0, 0, 255], true],
  ])('a %s frame counts as blank unless a pixel shows', (_name, fill, withPixel) => {
    const width = 64;
    const height = 32;
    const pixels = new Uint8ClampedArray(width * height * 4);
    for (let i = 0; i < pixels.length; i += 4) pixels.set(fill, i);
    if (withPixel) pixels.set([90, 90, 90, 255], (8 * width + 24) * 4);
    const ctx = { getImageData: (x: number, y: number, w: number) => ({ data: pixels.slice((y * width + x) * 4, (y * width + x + w) * 4) }) };
    expect(isBlankFrame(ctx as never, width, height)).toBe(!withPixel);
  });

  it('retries project videos with the delays, tries others once, and keeps nulls', async () => {
    const tried: string[] = [];
    const capture = vi.fn(async (url: string) => {
      tried.push(url);
      return url.endsWith('thumbRetry=3') ? 'data:image/jpeg;base64,AA' : null;
    });
    const assets = [
      { id: 'v1', type: 'video', data: 'assets/videos/a.mp4' },
      { id: 'v2', type: 'video', data: 'https://x/b.mp4' },
      { id: 't', type: 'text', data: 'hi' },
    ] as LibraryAsset[];
    const resolve = (a: LibraryAsset) => ({ src: `http://h/${a.data}`, shouldRetry: a.data.startsWith('assets/') });
    const delays = [1, 1, 1];
    const { result } = renderHook(() => useAssetVideoThumbnails({ assets, resolveVideoSrc: resolve, retryDelaysMs: delays, capture }));
    // Intermediate states (v1 still null between retries) can be seen under load: wait for the final one.
    await waitFor(() => expect(result.current).toEqual({ v1: 'data:image/jpeg;base64,AA', v2: null }));
    expect(tried.filter((u) => u.includes('b.mp4'))).toEqual(['http://h/https://x/b.mp4']);
    expect(tried.filter((u) => u.includes('a.mp4')).at(-1)).toBe('http://h/assets/videos/a.mp4#thumbRetry=3');
  });

  it("captures each video once: one video's picture arriving does not start the others over", async () => {
    let releaseSlow!: (v: string) => void;
    const capture = vi.fn((url: string) =>
      url.includes('slow') ? new Promise<string | null>((r) => (releaseSlow = r)) : Promise.resolve('data:image/jpeg;base64,FAST'),
    );
    const assets = [
      { id: 'slow', type: 'video', data: 'https://x/slow.mp4' },
      { id: 'fast', type: 'video', data: 'https://x/fast.mp4' },
    ] as LibraryAsset[];
    const resolve = (a: LibraryAsset) => ({ src: a.data, shouldRetry: false });
    const delays: number[] = [];
    const { result } = renderHook(() => useAssetVideoThumbnails({ assets, resolveVideoSrc: resolve, retryDelaysMs: delays, capture }));
    await waitFor(() => expect(result.current).toEqual({ fast: 'data:image/jpeg;base64,FAST' }));
    await act(async () => releaseSlow('data:image/jpeg;base64,SLOW'));
    await waitFor(() => expect(result.current.slow).toBe('data:image/jpeg;base64,SLOW'));
    expect(capture.mock.calls.map(([u]) => u)).toEqual(['https://x/slow.mp4', 'https://x/fast.mp4']);
  });
});

describe('template dialog and toast', () => {
  function Host({ onSave }: { onSave: (name: string, ids: string[]) => void }) {
    const [draft, setDraft] = useState<TemplateSaveDraft | null>({ name: '分组一', nodeIds: ['a', 'b'] });
    if (!draft) return <p>closed</p>;
    return <SaveTemplateDialog isLight draft={draft} setDraft={setDraft} onClose={() => setDraft(null)} onSave={onSave} />;
  }

  it('starts with the given name, saves the typed name untrimmed, Enter does nothing', () => {
    const onSave = vi.fn();
    render(<Host onSave={onSave} />);
    const input = screen.getByPlaceholderText('输入模板名称') as HTMLInputElement;
    expect(input.value).toBe('分组一');
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: '  新模板 ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(onSave).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('保存'));
    expect(onSave).toHaveBeenCalledWith('  新模板 ', ['a', 'b']);
    fireEvent.click(screen.getByTestId('template-dialog-backdrop'));
    expect(screen.getByText('closed')).toBeTruthy();
  });

  it('renders no toast for an empty message, and one that lets clicks through', () => {
    const { rerender } = render(<Toast message="" isLight={false} />);
    expect(screen.queryByTestId('toast')).toBeNull();
    rerender(<Toast message="模板已保存" isLight={false} />);
    const toast = screen.getByTestId('toast');
    expect(toast.parentElement).toBe(document.body);
    expect(toast.style.pointerEvents).toBe('none');
  });
});

import { describe, expect, it } from 'vitest';
import type { CanvasNodeRecord } from '../graph/records';
import { MediaExportCancelledError, type MediaExportItem, type MediaExportOptions, type MediaExportResult } from '../../store/media/mediaExport';
import { downloadItems, downloadSelection, mediaFileExtension, outcomeText, progressText, type DownloadDeps } from './mediaDownloads';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

const n = (id: string, type: string, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type, x: 0, y: 0, name: id, content: `${id}.bin`, ...extra });

describe('mediaFileExtension', () => {
  it.each([
    ['text', {}, 'txt'],
    ['video', { mediaMimeType: 'video/webm' }, 'mp4'],
    ['image', { mediaMimeType: 'image/jpeg' }, 'jpg'],
    ['image', { mediaMimeType: 'image/svg+xml' }, 'svg'],
    ['audio', { mediaMimeType: 'audio/mpeg' }, 'mp3'],
    ['image', { mediaMimeType: 'image/mpeg' }, 'mpeg'],
    ['image', { mediaMimeType: 'video/quicktime' }, 'mov'],
    ['image', { content: 'data:image/webp;base64,AAAA' }, 'webp'],
    ['audio', { content: 'https://cdn.example/a/voice.WAV?sig=1#t' }, 'wav'],
    ['image', { content: 'https://cdn.example/render' }, 'png'],
    ['image', { content: 'https://cdn.example/x.toolongext' }, 'png'],
    ['audio', { content: 'browser-media://1-abc-voice' }, 'mp3'],
  ] as [string, Partial<CanvasNodeRecord>, string][])('%s %j → %s', (type, extra, ext) => {
    expect(mediaFileExtension({ type, content: '', ...extra })).toBe(ext);
  });
});

const resolvers = {
  projectId: 'p1',
  runtimePreviewUrl: (ref: string) => (ref === 'browser-media://live' ? 'blob:live' : null),
  displayUrl: (ref: string) => (ref.startsWith('https:') ? `${ref}#shown` : null),
};

describe('download items', () => {
  it('names repeated stems apart, skips other node kinds and resolves each reference', () => {
    const items = downloadItems(
      [
        n('t', 'text', { content: 'words' }),
        n('Cat', 'image', { content: 'assets/images/cat.png', mediaMimeType: 'image/png' }),
        n('cat', 'image', { content: 'browser-media://live', mediaMimeType: 'image/png' }),
        n('d', 'doodle', { content: 'data:image/png;base64,AA' }),
        n('av', 'avatar_video', { content: 'https://x/a.mp4' }),
        n('clip', 'video', { content: 'https://x/clip', mediaMimeType: 'binary/octet-stream' }),
        n('song', 'audio', { content: 'browser-media://other', name: 'my: song?.mp3', mediaMimeType: 'audio/wav' }),
        n('empty', 'image', { content: '' }),
      ],
      resolvers,
    );
    expect(items).toEqual([
      { content: 'assets/images/cat.png', fileName: 'Cat.png', mimeType: 'image/png', projectId: 'p1' },
      { content: 'blob:live', fileName: 'cat-2.png', mimeType: 'image/png' },
      { content: 'https://x/clip#shown', fileName: 'clip.mp4', mimeType: 'video/mp4' },
      { content: 'browser-media://other', fileName: 'my_ song_.wav', mimeType: 'audio/wav' },
    ]);
  });

  it('a name with nothing usable falls back to the default name of its type', () => {
    const [item] = downloadItems([n('x', 'image', { name: '...', content: 'data:image/png;base64,AA' })], resolvers);
    expect(item.fileName).toMatch(/^image \d{4}-1\.png$/);
  });
});

describe('download toasts', () => {
  const base = { fileName: 'a.png', itemIndex: 0, itemCount: 1 };
  it.each([
    [{ phase: 'transferring', loadedBytes: 60, totalBytes: 100 }, '正在下载：a.png 50%'],
    [{ phase: 'transferring', loadedBytes: 100, totalBytes: 100 }, '正在下载：a.png 100%'],
    [{ phase: 'transferring', loadedBytes: 10, totalBytes: 0 }, '正在下载：a.png'],
    [{ phase: 'transferring', loadedBytes: 10, fromCache: true }, '正在读取本地预览：a.png'],
    [{ phase: 'saving', loadedBytes: 3, totalBytes: 3 }, '正在保存：a.png'],
    [{ phase: 'preparing' }, null],
    [{ phase: 'complete' }, null],
  ] as const)('%j → %s', (p, text) => expect(progressText({ ...base, ...p })).toBe(text));

  it.each([
    [{ savedPaths: ['a', 'b'], failures: [], delivery: 'desktop-folder' }, '已保存 2 个媒体文件'],
    [{ savedPaths: ['a'], failures: [], delivery: 'browser-download' }, '已交给浏览器下载 1 个媒体文件'],
    [{ savedPaths: ['a'], failures: [{ fileName: 'b.png', message: '磁盘已满' }], delivery: 'file-system' }, '已保存 1 个，1 个失败：b.png：磁盘已满'],
  ] as [MediaExportResult, string][])('%j → %s', (result, text) => expect(outcomeText(result)).toBe(text));
});

describe('downloading the selection', () => {
  function fakeDeps(run: (items: MediaExportItem[], folder: string | undefined, o: MediaExportOptions) => Promise<MediaExportResult>) {
    const toasts: string[] = [];
    const calls: { items: MediaExportItem[]; folder?: string }[] = [];
    const deps: DownloadDeps = {
      ...resolvers,
      showToast: (t) => void toasts.push(t),
      exportMediaFiles: (items, folder, options = {}) => {
        calls.push({ items, folder });
        return run(items, folder, options);
      },
    };
    return { deps, toasts, calls };
  }
  const nodes = [n('a', 'image', { content: 'data:image/png;base64,AA' }), n('b', 'image', { content: 'data:image/png;base64,BB' }), n('t', 'text', { content: 'x' }), n('e', 'image', { content: '' })];
  const ok = async (items: MediaExportItem[]): Promise<MediaExportResult> => ({ savedPaths: items.map((i) => i.fileName), failures: [], delivery: 'desktop-folder' });

  it('saves the media into one batch folder and reports progress once per text', async () => {
    const { deps, toasts, calls } = fakeDeps(async (items, _f, o) => {
      for (const loadedBytes of [10, 30, 60, 100]) o.onProgress?.({ phase: 'transferring', fileName: 'a.png', itemIndex: 0, itemCount: 2, loadedBytes, totalBytes: 100 });
      return ok(items);
    });
    await downloadSelection(nodes, ['t', 'b', 'a'], deps, new Date(2026, 0, 2, 3, 4, 5));
    expect(calls).toHaveLength(1);
    expect(calls[0].folder).toBe('MivoAI-批量导出-20260102030405');
    expect(calls[0].items.map((i) => i.fileName)).toEqual(['a.png', 'b.png']);
    expect(toasts).toEqual(['正在准备 2 个媒体文件…', '正在下载：a.png 0%', '正在下载：a.png 25%', '正在下载：a.png 50%', '正在下载：a.png 100%', '已保存 2 个媒体文件']);
  });

  it.each([
    [['e'], '选中的节点没有可下载内容'],
    [['t'], '选中的节点没有可下载媒体'],
  ])('%j says %s and exports nothing', async (ids, text) => {
    const { deps, toasts, calls } = fakeDeps(ok);
    await downloadSelection(nodes, ids, deps);
    expect([toasts, calls]).toEqual([[text], []]);
  });

  it.each([
    [new MediaExportCancelledError(), '已取消保存'],
    [new Error('无法写入'), '下载失败：无法写入'],
    [new Error(''), '下载失败，请检查导出目录'],
  ])('a thrown %s ends in "%s"', async (error, text) => {
    const { deps, toasts } = fakeDeps(() => Promise.reject(error));
    await downloadSelection(nodes, ['a'], deps);
    expect(toasts).toEqual(['正在准备媒体文件…', text]);
  });
});

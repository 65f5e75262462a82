import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { batchFolderName, exportMediaFiles, exportMimeType, MediaExportCancelledError, sanitizeExportName } from './mediaExport';
import { installTestBridge, installNodeBlob } from './testing';

installNodeBlob();

describe('export names and types', () => {
  it.each([
    ['  ', 'MivoAI-导出'],
    ['..', 'MivoAI-导出'],
    ['.', 'MivoAI-导出'],
    ['a/b:c*?.png', 'a_b_c__.png'],
    ['<>|"', '____'],
    ['  my   clip\t.mp4 ', 'my clip .mp4'],
    ['.hidden', '.hidden'],
  ])('sanitizeExportName(%j) is %j', (name, expected) => {
    expect(sanitizeExportName(name)).toBe(expected);
  });

  it.each([
    ['a.mp4', 'application/octet-stream', 'video/mp4'],
    ['a.bin', 'binary/octet-stream', 'image/png'],
    ['a.png', 'Image/JPEG; q=1', 'image/jpeg'],
    ['a.WAV', undefined, 'audio/wav'],
    ['noext', '', 'image/png'],
  ])('exportMimeType(%j, %j) is %j', (name, mime, expected) => {
    expect(exportMimeType(name, mime)).toBe(expected);
  });

  it('names batch folders by local time', () => {
    expect(batchFolderName(new Date(2026, 0, 2, 3, 4, 5))).toBe('MivoAI-批量导出-20260102030405');
  });
});

/** A directory handle over a Map, like the File System Access API. */
function fakeDirectory(existing: string[] = []) {
  const files = new Map<string, string>(existing.map((n) => [n, 'old']));
  const dir = {
    files,
    async getFileHandle(name: string, options?: { create?: boolean }) {
      if (!files.has(name)) {
        if (!options?.create) throw Object.assign(new Error('not found'), { name: 'NotFoundError' });
        files.set(name, '');
      }
      return {
        name,
        async createWritable() {
          return {
            async write(blob: Blob) {
              files.set(name, await blob.text());
            },
            async close() {},
          };
        },
      };
    },
    async getDirectoryHandle() {
      return dir;
    },
  };
  return dir;
}

describe('browser export', () => {
  beforeEach(() => installTestBridge(null));
  afterEach(() => {
    delete (window as { showDirectoryPicker?: unknown }).showDirectoryPicker;
    delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
  });

  const item = (name: string, text: string) => ({ content: `data:text/plain,${text}`, fileName: name });

  it('never overwrites a file already in the chosen folder', async () => {
    const dir = fakeDirectory(['shot.png', 'shot_2.png']);
    (window as { showDirectoryPicker?: unknown }).showDirectoryPicker = async () => dir;
    const result = await exportMediaFiles([item('shot.png', 'one'), item('shot.png', 'two'), { content: '', fileName: 'x' }]);
    expect(result.delivery).toBe('file-system');
    expect(result.savedPaths).toEqual(['shot_3.png', 'shot_4.png']);
    expect(dir.files.get('shot.png')).toBe('old');
    expect(dir.files.get('shot_4.png')).toBe('two');
  });

  it('stops before reading anything when the picker is cancelled', async () => {
    (window as { showSaveFilePicker?: unknown }).showSaveFilePicker = async () => {
      throw Object.assign(new Error('cancel'), { name: 'AbortError' });
    };
    await expect(exportMediaFiles([item('a.png', 'x')])).rejects.toBeInstanceOf(MediaExportCancelledError);
  });

  it('falls back to downloads and reports per-item failures and progress', async () => {
    const clicks: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    });
    URL.createObjectURL = () => 'blob:fake';
    URL.revokeObjectURL = () => undefined;
    const phases: string[] = [];
    const result = await exportMediaFiles(
      [item('a.png', 'x'), { content: 'assets/images/b.png', fileName: 'b.png' }, item('c.png', 'y')],
      undefined,
      { onProgress: (p) => phases.push(`${p.itemIndex}:${p.phase}`) },
    );
    expect(result).toEqual({
      savedPaths: ['a.png', 'c.png'],
      failures: [{ fileName: 'b.png', message: '缺少项目标识，无法读取本地素材' }],
      delivery: 'browser-download',
    });
    expect(clicks).toEqual(['a.png', 'c.png']);
    expect(phases.slice(0, 3)).toEqual(['0:preparing', '0:saving', '0:complete']);
  });

  it('returns empty results for no usable items without a picker', async () => {
    const picker = vi.fn();
    (window as { showDirectoryPicker?: unknown }).showDirectoryPicker = picker;
    expect(await exportMediaFiles([{ content: '', fileName: 'a' }, { content: 'x', fileName: '' }])).toEqual({
      savedPaths: [],
      failures: [],
      delivery: 'browser-download',
    });
    expect(picker).not.toHaveBeenCalled();
  });
});

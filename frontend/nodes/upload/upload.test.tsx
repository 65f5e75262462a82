import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { uiTextZh } from '../../shell/i18n/uiText';
import { MediaImportError } from '../../shell/mediaImportError';
import type { CanvasNodeRecord } from '../../core/records';
import { nodeUploadAccept, nodeUploadLabelKey } from './NodeUploadButton';
import { checkNodeUpload, getNodeImportErrorMessage } from './uploadRules';
import { useNodeMediaImport } from './useNodeMediaImport';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const t = (key: string) => (uiTextZh[key] as string | undefined) ?? key;

const pending: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void; name: string }> = [];
vi.mock('../../store/media/mediaImport', async (orig) => ({
  ...(await orig<object>()),
  importMediaAsset: vi.fn((_p: string, source: { file: File }) => new Promise((resolve, reject) => pending.push({ resolve, reject, name: source.file.name }))),
}));

const file = (name: string, size: number, type = '') => new File([new Uint8Array(size)], name, { type });
const textOf = (fn: () => void) => {
  try {
    fn();
    return null;
  } catch (e) {
    return getNodeImportErrorMessage(e, t);
  }
};

describe('which files a node takes', () => {
  test.each([
    ['text', '.txt,.md,.doc,.docx', '导入文本'],
    ['image', 'image/*', '上传图片'],
    ['video', 'video/*', '上传影片'],
    ['audio', 'audio/*', '上传音频'],
    // A drawing node is stored as its own type: it takes the row of every other type.
    ['doodle', '', '上传'],
    ['3d', '', '上传'],
  ])('the picker of a %s node accepts %j under the label %s', (type, accept, label) => {
    expect([nodeUploadAccept(type), t(nodeUploadLabelKey(type))]).toEqual([accept, label]);
  });

  test.each([
    ['a .md of exactly 5 MiB into text', 'text', file('a.md', 5_242_880), null],
    ['one byte more', 'text', file('a.md', 5_242_881), '无法读取源文件'],
    ['a .pdf into text', 'text', file('a.pdf', 10), '不支持的媒体类型'],
    ['a .png into video', 'video', file('a.png', 10, 'image/png'), '不支持的媒体类型'],
    ['a HEIC photo by its MIME type into image', 'image', file('IMG_1.HEIC', 10, 'image/heic'), null],
    ['a .WEBM by its name into video', 'video', file('CLIP.WEBM', 10), null],
    ['a 3d node takes nothing', '3d', file('a.png', 10, 'image/png'), '不支持的媒体类型'],
  ])('%s', (_name, type, f, text) => {
    expect(textOf(() => checkNodeUpload(type, f, t))).toBe(text);
  });

  test.each([
    [new MediaImportError('asset-resolve-failed', 'x'), '素材路径无法解析'],
    [new MediaImportError('asset-metadata-failed', 'x'), '素材已导入，但预览元数据读取失败'],
    [new MediaImportError('other-code', 'x'), '媒体导入失败'],
    [new Error('Not authorized to write'), '目录权限失效，请重新授权保存路径'],
    [new Error('Permission denied (os error 13)'), '目录权限失效，请重新授权保存路径'],
    [new Error('403 Forbidden'), '目录权限失效，请重新授权保存路径'],
    [new Error('disk full'), '素材写入失败'],
    ['a string', '素材写入失败'],
  ])('%s shows %s', (error, text) => {
    expect(getNodeImportErrorMessage(error, t)).toBe(text);
  });
});

describe('a media upload', () => {
  let node: CanvasNodeRecord;
  let calls: { content: string[]; patches: Partial<CanvasNodeRecord>[]; history: unknown[] };
  beforeEach(() => {
    pending.length = 0;
    node = { id: `n${Math.random()}`, type: 'image', x: 0, y: 0, width: 320, height: 180, content: 'assets/images/old.png', mediaMimeType: 'image/png', mediaCertificationStatus: 'verified', mediaCertificationAssetId: 'asset://1' };
    calls = { content: [], patches: [], history: [] };
  });
  const mount = (nodeExists?: () => boolean, getProjectId?: () => string) =>
    renderHook(() =>
      useNodeMediaImport({
        node,
        currentProjectId: 'p1',
        nodeWidth: 320,
        nodeHeight: 180,
        audioHeight: 144,
        t,
        onContentChange: (c) => calls.content.push(c),
        onHistoryAdd: (h) => calls.history.push(h),
        onUpdateNode: (p) => calls.patches.push(p),
        onRegisterRuntimePreview: () => undefined,
        nodeExists,
        getProjectId,
      }),
    );
  const imported = (name: string) => ({ type: 'image', relativePath: `assets/images/${name}`, mimeType: 'image/png', sizeBytes: 4, width: 100, height: 100, aspectRatio: '1:1', previewStatus: 'ready' });

  test('the second of two quick uploads wins when the first import ends last', async () => {
    const up = mount().result;
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => {
      first = up.current.handleNodeUpload(file('one.png', 4, 'image/png'));
      second = up.current.handleNodeUpload(file('two.png', 4, 'image/png'));
    });
    await act(async () => {
      pending[1].resolve(imported('two.png'));
      await second;
      pending[0].resolve(imported('one.png'));
      await first;
    });
    expect(calls.content.at(-1)).toBe('assets/images/two.png');
    expect(calls.content).not.toContain('assets/images/one.png');
    expect(calls.history).toHaveLength(1);
    expect(calls.patches.at(-1)).toMatchObject({ width: 180, height: 180, mediaCertificationStatus: 'unverified', autoFitImageOnLoad: true });
    expect(calls.patches.at(-1)).toHaveProperty('mediaCertificationAssetId', undefined);
  });

  test('a failed latest import puts the previous content and media fields back in one patch', async () => {
    const up = mount().result;
    let run!: Promise<void>;
    act(() => {
      run = up.current.handleNodeUpload(file('one.png', 4, 'image/png'));
    });
    await act(async () => {
      pending[0].reject(new MediaImportError('asset-write-failed', 'x'));
      await expect(run).rejects.toThrow();
    });
    expect(calls.content[0]).toMatch(/^blob:/);
    expect(calls.patches.at(-1)).toMatchObject({ content: 'assets/images/old.png', width: 320, height: 180, mediaMimeType: 'image/png', mediaCertificationStatus: 'verified', mediaCertificationAssetId: 'asset://1', autoFitImageOnLoad: undefined });
  });

  test.each([
    ['still in the graph takes its import', true],
    ['deleted keeps nothing of it', false],
  ])('a node whose view unmounted during the import (scrolled away) and is %s', async (_name, exists) => {
    const view = mount(() => exists);
    let run!: Promise<void>;
    act(() => {
      run = view.result.current.handleNodeUpload(file('one.png', 4, 'image/png'));
    });
    view.unmount();
    await act(async () => {
      pending[0].resolve(imported('one.png'));
      await run;
    });
    expect(calls.content.includes('assets/images/one.png')).toBe(exists);
    expect(calls.history).toHaveLength(exists ? 1 : 0);
  });

  test('an upload whose project was closed before it ended: the reopened node shows what it showed before, not the dead preview', async () => {
    let open = 'p1';
    const view = mount(() => open === 'p1', () => open);
    let run!: Promise<void>;
    act(() => {
      run = view.result.current.handleNodeUpload(file('one.png', 4, 'image/png'));
    });
    const preview = calls.content[0];
    // The project is saved with the preview and closed.
    open = 'p2';
    view.unmount();
    await act(async () => {
      pending[0].resolve(imported('one.png'));
      await run;
    });
    expect(calls.content).toEqual([preview]);
    expect(calls.history).toEqual([]);
    open = 'p1';
    const before = calls.patches.length;
    node = { ...node, content: preview };
    mount();
    expect(calls.patches.slice(before)).toEqual([expect.objectContaining({ content: 'assets/images/old.png', mediaCertificationStatus: 'verified' })]);
  });

  test('an invalid file changes nothing', async () => {
    node = { ...node, type: 'video' };
    const up = mount().result;
    await expect(up.current.handleNodeUpload(file('a.png', 4, 'image/png'))).rejects.toThrow('不支持的媒体类型');
    expect(calls).toEqual({ content: [], patches: [], history: [] });
  });
});

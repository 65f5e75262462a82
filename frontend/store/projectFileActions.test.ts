import { describe, expect, it, vi } from 'vitest';

vi.mock('./portableFolders', () => ({
  choosePortableProjectFolder: vi.fn(async () => ({ projectName: 'P', assetCount: 1 })),
  importPortableProjectFolder: vi.fn(),
  exportPortableProjectFolder: vi.fn(),
}));
vi.mock('./mivoFile', () => ({ openProjectFile: vi.fn(async () => ({ project: { name: 'P' } })), restoreArchiveAssets: vi.fn(), saveProjectFile: vi.fn() }));

const { onImportPortableProjectFolder, onImportProject } = await import('./projectFileActions');

function deps(reject: unknown) {
  const toasts: string[] = [];
  return {
    toasts,
    d: {
      currentProjectId: '1',
      projectName: 'P',
      captureSnapshot: () => ({}),
      persistCurrentProject: async () => true,
      saveBeforeCreateProject: async () => true,
      createProject: async () => Promise.reject(reject),
      showProject: () => undefined,
      closeProductMenu: () => undefined,
      showToast: (t: string) => toasts.push(t),
    },
  };
}

describe('failures of the file flows show their reason', () => {
  it.each([
    ['a native string', '便携工程素材校验失败：assets/images/a.png', '便携工程文件夹打开失败：便携工程素材校验失败：assets/images/a.png'],
    ['an error object', new Error('manifest.json 已损坏'), 'manifest.json 已损坏'],
    ['nothing usable', '', '便携工程文件夹打开失败'],
  ])('portable folder: %s', async (_label, reject, shown) => {
    const { d, toasts } = deps(reject);
    expect(await onImportPortableProjectFolder(d)).toBe(false);
    expect(toasts.at(-1)).toBe(shown);
  });
  it.each([
    ['a Chinese string', '文件读取失败', '工程文件打开失败：文件读取失败'],
    ['a system text', 'failed to open /root/tour5.mivo: No such file or directory (os error 2)', '工程文件打开失败：文件或文件夹不存在，请确认它没有被移动或删除'],
    ['an English error object', new Error('Unexpected end of data'), '工程文件打开失败'],
  ])('.mivo: %s', async (_label, reject, shown) => {
    const { d, toasts } = deps(reject);
    expect(await onImportProject(d)).toBe(false);
    expect(toasts.at(-1)).toBe(shown);
  });
});

describe('exports before the project is loaded', () => {
  it('.mivo and portable saves refuse with the reading text and write nothing', async () => {
    const { onExportProject, onExportPortableProjectFolder } = await import('./projectFileActions');
    for (const run of [onExportProject, onExportPortableProjectFolder]) {
      const { d, toasts } = deps('');
      const persist = vi.fn(async () => true);
      expect(await run({ ...d, persistCurrentProject: persist, isLoaded: () => false })).toBe(false);
      expect(toasts).toEqual(['项目仍在读取，请稍候再试']);
      expect(persist).not.toHaveBeenCalled();
    }
  });
});

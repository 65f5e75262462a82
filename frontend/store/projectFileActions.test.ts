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
  it('.mivo: a string rejection is shown inside the flow text', async () => {
    const { d, toasts } = deps('文件读取失败');
    expect(await onImportProject(d)).toBe(false);
    expect(toasts.at(-1)).toBe('工程文件打开失败：文件读取失败');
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

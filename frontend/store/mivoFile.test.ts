import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { getBrowserMedia, putBrowserMedia } from './media/browserMediaStore';
import { buildLegacyProjectFile, buildProjectArchive, mimeTypeFromExtension, restoreArchiveAssets } from './mivoFile';
import { parseProjectFileBlob, type ParsedProjectFile } from './mivoFormat';
import { collectUnsavedMediaRefs, exportPortableProjectFolder, projectFolderPath, withPortableExtension } from './portableFolders';
import { writeProjectAsset } from './projectFiles';
import { emptyProjectSnapshot } from './snapshot';
import { resetStorageLocationForTests } from './storageLocation';
import { installFakeBridge, localRoot, type FakeBridge } from './testing/fakeBridge';
import { installNodeBlob } from './media/testing';

installNodeBlob();

const media = (refs: string[]) => ({ ...emptyProjectSnapshot(), nodes: refs.map((content, i) => ({ id: `n${i}`, type: 'image', x: 0, y: 0, content })) });
function countBrowserMedia(): Promise<number> {
  return new Promise((resolve, reject) => {
    const open = indexedDB.open('mivo-ai-studio-browser-media', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('media', { keyPath: 'id' });
    open.onerror = () => reject(open.error);
    open.onsuccess = () => {
      const req = open.result.transaction('media').objectStore('media').count();
      req.onsuccess = () => {
        open.result.close();
        resolve(req.result);
      };
    };
  });
}
const bytesOf = async (b: Blob) => [...new Uint8Array(await b.arrayBuffer())];

beforeEach(() => {
  localStorage.clear();
  resetStorageLocationForTests();
});

describe('browser build round trip (version 2)', () => {
  it('packs image, video and audio once each and restores them as new browser media records', async () => {
    const image = await putBrowserMedia(new Blob([new Uint8Array([1, 2])], { type: 'image/png' }), 'a.png', 'image/png');
    const video = await putBrowserMedia(new Blob([new Uint8Array([3])], { type: 'video/mp4' }), 'b.mp4', 'video/mp4');
    const audio = await putBrowserMedia(new Blob([new Uint8Array([4, 5, 6])], { type: 'audio/flac' }), 'c.flac', 'audio/flac');
    const blob = await buildProjectArchive('1', 'Trip', media([image, video, audio, image, 'https://example.com/page']));
    const opened = await parseProjectFileBlob(blob);
    expect(opened.assets).toHaveLength(3);
    const restored = await restoreArchiveAssets(opened, 'project-2');
    const refs = restored.nodes.map((n) => n.content as string);
    expect(refs[0]).toBe(refs[3]);
    expect(refs[4]).toBe('https://example.com/page');
    expect(refs.slice(0, 3).every((r) => r.startsWith('browser-media://') && ![image, video, audio].includes(r))).toBe(true);
    expect(await bytesOf((await getBrowserMedia(refs[2]))!)).toEqual([4, 5, 6]);
    expect((await getBrowserMedia(refs[2]))!.type).toBe('audio/flac');
  });

  it('fails with the medium name for a packable medium that is gone', async () => {
    await expect(buildProjectArchive('1', 'P', media(['browser-media://gone/x.png']))).rejects.toThrow('无法读取工程素材“x.png”。请确认素材仍可打开后再保存工程。');
  });

  it('removes the records it stored when a later asset cannot be restored', async () => {
    const file = {
      kind: 'mivo-ai-studio-project', version: 1, createdAt: '', project: { name: 'P', snapshot: media([]) },
      assets: [{ id: 'a1', originalRef: '', name: 'one', mimeType: 'image/png', base64: 'AQ==' }, { id: 'a2', originalRef: '', name: 'two', mimeType: 'image/png', base64: '@@@@' }],
    } as unknown as ParsedProjectFile;
    const before = await countBrowserMedia();
    await expect(restoreArchiveAssets(file, 'p')).rejects.toThrow('无法恢复工程素材“two”');
    expect(await countBrowserMedia()).toBe(before);
  });
});

describe('desktop build round trip (version 1)', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => bridge.uninstall());

  it('restores project assets with their folders, extensions and MIME types', async () => {
    const refs = [
      await writeProjectAsset('1', 'import_1', new Uint8Array([1]), 'image/png'),
      await writeProjectAsset('1', 'import_2', new Uint8Array([2]), 'video/mp4'),
      await writeProjectAsset('1', 'import_3', new Uint8Array([3]), 'audio/mpeg'),
      await writeProjectAsset('1', 'import_4', new Uint8Array([4]), 'image/svg+xml'),
    ] as string[];
    const record = await buildLegacyProjectFile('1', 'Desk', media(refs));
    expect(record.assets.map((a) => a.mimeType)).toEqual(['image/png', 'video/mp4', 'audio/mpeg', 'image/svg+xml']);
    const opened = await parseProjectFileBlob(new Blob([JSON.stringify(record)]));
    const restored = await restoreArchiveAssets(opened, 'project-9');
    const out = restored.nodes.map((n) => n.content as string);
    expect(out.map((r) => r.replace(/asset-\d/, 'asset-N'))).toEqual(['assets/images/asset-N.png', 'assets/videos/asset-N.mp4', 'assets/audio/asset-N.mp3', 'assets/images/asset-N.svg']);
    out.forEach((r, i) => expect([...bridge.fs.read(`${localRoot}/project-9/${r}`)]).toEqual([i + 1]));
  });

  it('names an unsaved medium before any dialog opens', async () => {
    await expect(exportPortableProjectFolder('1', 'P', media(['assets/images/a.png', 'blob:http://x/abc?y=1']))).rejects.toThrow('素材“abc”尚未保存到当前工程，请先导入本地后再制作便携工程。');
    expect(bridge.calls.some((c) => c.cmd.startsWith('plugin:dialog'))).toBe(false);
  });
  it('carries readable media into the project and leaves unreadable history and task results out', async () => {
    const picture = 'data:image/png;base64,AQ==';
    const snapshot = {
      ...media([picture]),
      historyItems: [
        { id: 'h1', type: 'image', content: 'blob:http://x/gone', createdAt: 1 },
        { id: 'h2', type: 'image', content: picture, createdAt: 2 },
      ],
    };
    (snapshot.nodes[0] as Record<string, unknown>).mediaTask = { status: 'succeeded', resultUrl: 'blob:http://x/result.png' };
    bridge.dialogs.push('/x/Out');
    await expect(exportPortableProjectFolder('1', 'P', snapshot)).rejects.toThrow('export_portable_project_folder');
    const call = bridge.calls.find((c) => c.cmd === 'export_portable_project_folder')!;
    expect(call.args.targetPath).toBe('/x/Out.mivoproject');
    const sent = JSON.parse(call.args.snapshotJson as string);
    const ref = sent.nodes[0].content as string;
    expect(ref).toMatch(/^assets\/images\/carried-[0-9a-f]{24}\.png$/);
    expect(sent.nodes[0].mediaTask).toEqual({ status: 'succeeded' });
    expect(sent.historyItems.map((h: { id: string; content: string }) => [h.id, h.content])).toEqual([['h2', ref]]);
    expect([...bridge.fs.read(`${localRoot}/1/${ref}`)]).toEqual([1]);
  });

  it('asks for the destination before it writes media, and a dismissed dialog writes nothing', async () => {
    const snapshot = media(['data:image/png;base64,AQ==']);
    const writes = () => bridge.calls.filter((c) => c.cmd === 'plugin:fs|write_file');
    expect(await exportPortableProjectFolder('1', 'P', snapshot)).toBe(false);
    expect(bridge.calls.some((c) => c.cmd === 'plugin:dialog|save')).toBe(true);
    expect(writes()).toEqual([]);
    expect(bridge.fs.exists(`${localRoot}/1/assets`)).toBe(false);

    const sentRefs: string[] = [];
    for (let i = 0; i < 2; i++) {
      bridge.calls.splice(0);
      bridge.dialogs.push('/x/Out');
      await expect(exportPortableProjectFolder('1', 'P', snapshot)).rejects.toThrow('export_portable_project_folder');
      const save = bridge.calls.findIndex((c) => c.cmd === 'plugin:dialog|save');
      expect(bridge.calls.findIndex((c) => c.cmd === 'plugin:fs|write_file')).toBeGreaterThan(save);
      sentRefs.push(JSON.parse(bridge.calls.find((c) => c.cmd === 'export_portable_project_folder')!.args.snapshotJson as string).nodes[0].content);
    }
    expect(sentRefs[1]).toBe(sentRefs[0]);
  });
});

describe('portable helpers', () => {
  it.each([
    ['/x/Film', '/x/Film.mivoproject'],
    ['/x/Film.MIVOPROJECT', '/x/Film.MIVOPROJECT'],
  ])('withPortableExtension(%s)', (p, out) => expect(withPortableExtension(p)).toBe(out));

  it('joins the project folder with one slash', () => expect(projectFolderPath('C:\\Work\\', 'p1')).toBe('C:\\Work/p1'));

  it('collects unsaved media in walk order', () => {
    expect(collectUnsavedMediaRefs({ a: ['assets/x.png', 'file:///a.png'], b: { c: 'data:image/png;base64,AA', d: 'https://x/y.mp4?q' } })).toEqual(['file:///a.png', 'data:image/png;base64,AA', 'https://x/y.mp4?q']);
  });

  it.each([['a.svg', 'image/svg+xml'], ['a.OGG', 'audio/ogg'], ['a.aac', 'audio/aac'], ['a.flac', 'audio/flac'], ['a.bmp', 'image/bmp'], ['a.xyz', 'application/octet-stream']])('mimeTypeFromExtension(%s)', (n, t) => expect(mimeTypeFromExtension(n)).toBe(t));
});

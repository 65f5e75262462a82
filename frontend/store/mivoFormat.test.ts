import { describe, expect, it } from 'vitest';
import {
  collectAssetReferenceIds,
  decodedBase64Size,
  encodeProjectArchive,
  isValidAssetId,
  parseLegacyProjectFile,
  parseProjectArchive,
  parseProjectFileBlob,
  sanitizeProjectName,
  sliceArchiveAsset,
} from './mivoFormat';

const enc = new TextEncoder();
const snapshot = (refs: string[] = []) => ({ nodes: refs.map((r, i) => ({ id: `n${i}`, content: r })), edges: [] });

/** A manifest padded to exactly `size` bytes with the given assets. */
function manifestOf(size: number, assets: { id: string; byteLength: number }[], refs: string[] = []) {
  const base = { kind: 'mivo-ai-studio-project-archive', version: 2, createdAt: '', project: { name: 'P', snapshot: { nodes: refs, edges: [], pad: '' } }, assets: assets.map((a) => ({ ...a, name: '', mimeType: '' })) };
  const pad = size - enc.encode(JSON.stringify(base)).length;
  base.project.snapshot.pad = 'x'.repeat(pad);
  return JSON.stringify(base);
}

function archive(header: string, manifest: string, data: Uint8Array = new Uint8Array()) {
  return new Blob([header, manifest, data as BlobPart]);
}

describe('archive fixture', () => {
  it('a 300-byte manifest is announced as 000000000000012c and its assets sliced at 325 and 335', async () => {
    const manifest = manifestOf(300, [{ id: 'asset-1', byteLength: 10 }, { id: 'asset-2', byteLength: 20 }], ['mivo-asset://asset-2']);
    expect(enc.encode(manifest).length).toBe(300);
    const data = Uint8Array.from({ length: 30 }, (_, i) => i);
    const file = archive('MIVOAI2\n000000000000012c\n', manifest, data);
    expect(file.size).toBe(355);
    const opened = await parseProjectArchive(file);
    expect(opened.dataOffset).toBe(325);
    expect([...new Uint8Array(await sliceArchiveAsset(opened, 'asset-2').arrayBuffer())]).toEqual([...data.subarray(10)]);
    expect(() => sliceArchiveAsset(opened, 'asset-9')).toThrow('工程归档缺少素材“asset-9”');
  });

  const good = manifestOf(300, [{ id: 'asset-1', byteLength: 2 }], ['mivo-asset://asset-1']);
  it.each([
    ['24 bytes', new Blob(['MIVOAI2\n000000000000012c']), '工程归档已损坏或不完整'],
    ['bad magic', archive('MIVOAI3\n000000000000012c\n', good, new Uint8Array(2)), '不是有效的 MivoAI 工程归档'],
    ['bad length digits', archive('MIVOAI2\n00000000000x012c\n', good, new Uint8Array(2)), '工程归档头已损坏'],
    ['zero length', archive('MIVOAI2\n0000000000000000\n', good, new Uint8Array(2)), '工程归档清单大小异常'],
    ['length above 64 MiB', archive('MIVOAI2\n0000000004000001\n', good), '工程归档清单大小异常'],
    ['manifest truncated', archive('MIVOAI2\n00000000000001f4\n', good), '工程归档清单不完整'],
    ['manifest not JSON', archive('MIVOAI2\n0000000000000003\n', '{x}'), '工程归档清单已损坏'],
    ['one data byte missing', archive('MIVOAI2\n000000000000012c\n', good, new Uint8Array(1)), '工程归档素材大小与清单不一致'],
    ['one extra byte', archive('MIVOAI2\n000000000000012C\n', good, new Uint8Array(3)), '工程归档素材大小与清单不一致'],
    ['unsafe asset id', archive('MIVOAI2\n000000000000012c\n', good.replace(/"asset-1"/g, '"../x1.."'), new Uint8Array(2)), '工程归档包含重复或无效的素材编号'],
    ['missing referenced asset', archive('MIVOAI2\n000000000000012c\n', good.replace('"mivo-asset://asset-1"', '"mivo-asset://asset-7"'), new Uint8Array(2)), '工程归档缺少 1 个素材，无法完整恢复'],
  ])('%s fails', async (_l, file, message) => {
    await expect(parseProjectArchive(file)).rejects.toThrow(message);
  });

  it('refuses more than 10,000 assets and accepts exactly 10,000', async () => {
    const ids = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `a${i}`, byteLength: 0 }));
    const ok = JSON.stringify({ kind: 'mivo-ai-studio-project-archive', version: 2, createdAt: '', project: { name: 'P', snapshot: snapshot() }, assets: ids(10000).map((a) => ({ ...a, name: '', mimeType: '' })) });
    const head = (m: string) => `MIVOAI2\n${enc.encode(m).length.toString(16).padStart(16, '0')}\n`;
    await expect(parseProjectArchive(archive(head(ok), ok))).resolves.toBeTruthy();
    const tooMany = ok.replace('"assets":[', '"assets":[{"id":"extra","name":"","mimeType":"","byteLength":0},');
    await expect(parseProjectArchive(archive(head(tooMany), tooMany))).rejects.toThrow('工程素材超过 10000 个，无法安全打开');
  });
});

describe('version 1 reader', () => {
  const file = (over: Record<string, unknown> = {}) => JSON.stringify({ kind: 'mivo-ai-studio-project', version: 1, createdAt: '', project: { name: 'P', snapshot: snapshot(['mivo-asset://asset-1']) }, assets: [{ id: 'asset-1', originalRef: 'x', name: 'a.png', mimeType: 'image/png', base64: 'AQID' }], ...over });
  it.each([
    ['not JSON', '{', '工程文件已损坏或不是有效的 .mivo 文件'],
    ['version as text', file({ version: '1' }), '不是有效的 MivoAI 工程文件'],
    ['blank name', file({ project: { name: '  ', snapshot: snapshot() } }), '工程文件缺少工程名称'],
    ['no edges', file({ project: { name: 'P', snapshot: { nodes: [] } } }), '工程文件缺少画布节点或连线数据'],
    ['duplicate ids', file({ assets: [{ id: 'a', name: '', mimeType: '', base64: '' }, { id: 'a', name: '', mimeType: '', base64: '' }] }), '工程文件包含重复或无效的素材编号'],
    ['undecodable media', file({ assets: [{ id: 'asset-1', name: 'a.png', mimeType: 'image/png', base64: 'A$$=' }] }), '无法恢复工程素材“a.png”'],
  ])('%s fails', (_l, text, message) => expect(() => parseLegacyProjectFile(text)).toThrow(message));

  it('reads a valid file; a file without the magic is read as version 1', async () => {
    expect(parseLegacyProjectFile(file()).assets).toHaveLength(1);
    expect((await parseProjectFileBlob(new Blob([file()]))).version).toBe(1);
  });
});

describe('helpers', () => {
  it.each([
    ['a', true], ['asset-1', true], ['x.y_z-9', true], ['a'.repeat(128), true],
    ['', false], ['a b', false], ['a/b', false], ['a'.repeat(129), false],
  ])('isValidAssetId(%j) is %s', (id, ok) => expect(isValidAssetId(id)).toBe(ok));

  it.each([
    ['   ', 'MivoAI-Project'],
    ['<>:|', '-'],
    ['  My  /Film?  ', 'My -Film-'],
  ])('sanitizeProjectName(%j)', (name, out) => expect(sanitizeProjectName(name)).toBe(out));

  it.each([['AAAA', 3], ['AAA=', 2], ['AA==', 1]])('decodedBase64Size(%s)', (b, n) => expect(decodedBase64Size(b)).toBe(n));

  it('collects reference ids only from whole string values', () => {
    expect([...collectAssetReferenceIds({ a: ['mivo-asset://x', { 'mivo-asset://key': 'text mivo-asset://no' }], b: 'mivo-asset://x' })]).toEqual(['x']);
  });

  it('encodes what it parses', async () => {
    const blob = encodeProjectArchive('P', snapshot(['mivo-asset://asset-1']), [{ id: 'asset-1', name: 'a', mimeType: 'image/png', byteLength: 3, blob: new Blob([new Uint8Array([1, 2, 3])]) }]);
    expect(blob.type).toBe('application/x-mivo-project');
    const opened = await parseProjectArchive(blob);
    expect(opened.assets[0].byteLength).toBe(3);
  });
});

describe('nesting depth', () => {
  const deep = (n: number) => `${'['.repeat(n)}${']'.repeat(n)}`;
  it('refuses a file nested deeper than the native reader allows, with the format text', async () => {
    const project = (inner: string) => `{"kind":"mivo-ai-studio-project","version":1,"project":{"name":"P","snapshot":{"nodes":[],"edges":[],"x":${inner}}},"assets":[]}`;
    expect(() => parseLegacyProjectFile(project(deep(100_000)))).toThrow('工程文件已损坏或不是有效的 .mivo 文件');
    expect(() => parseLegacyProjectFile(project(deep(120)))).not.toThrow();
  });
  it('counts containers only outside strings', async () => {
    const { jsonNestsDeeperThan } = await import('./mivoFormat');
    expect(jsonNestsDeeperThan(`{"a":"${'['.repeat(500)}\\""}`, 128)).toBe(false);
    expect(jsonNestsDeeperThan(deep(129), 128)).toBe(true);
    expect(jsonNestsDeeperThan(deep(128), 128)).toBe(false);
  });
});

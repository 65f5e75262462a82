// The single-file project format `.mivo`: version 1 (JSON with base64 media) and
// version 2 (header, JSON manifest, raw media bytes). Readers check everything
// before a caller restores anything.
export const legacyKind = 'mivo-ai-studio-project';
export const archiveKind = 'mivo-ai-studio-project-archive';
export const archiveMagic = 'MIVOAI2\n';
export const archiveHeaderBytes = 25;
export const maxManifestBytes = 64 * 1024 * 1024;
export const maxArchiveAssets = 10_000;
export const maxLegacyAssetBytes = 512 * 1024 * 1024;
export const maxLegacyFileBytes = 700 * 1024 * 1024;
export const assetRefPrefix = 'mivo-asset://';
export const archiveMimeType = 'application/x-mivo-project';

export interface MivoProjectPart {
  name: string;
  snapshot: Record<string, unknown> & { nodes: unknown[]; edges: unknown[] };
}

export interface LegacyProjectAsset {
  id: string;
  originalRef: string;
  name: string;
  mimeType: string;
  base64: string;
}

export interface LegacyProjectFile {
  kind: typeof legacyKind;
  version: 1;
  createdAt: string;
  project: MivoProjectPart;
  assets: LegacyProjectAsset[];
}

export interface ProjectArchiveAsset {
  id: string;
  name: string;
  mimeType: string;
  byteLength: number;
}

export interface ProjectArchiveManifest {
  kind: typeof archiveKind;
  version: 2;
  createdAt: string;
  project: MivoProjectPart;
  assets: ProjectArchiveAsset[];
}

export interface OpenedProjectArchive extends ProjectArchiveManifest {
  sourceBlob: Blob;
  dataOffset: number;
}

export type ParsedProjectFile = LegacyProjectFile | OpenedProjectArchive;

export const isOpenedArchive = (file: ParsedProjectFile): file is OpenedProjectArchive => file.kind === archiveKind;

const forbiddenNameChars = /[\\/:*?"<>|]+/g;

export function sanitizeProjectName(name: string): string {
  const cleaned = String(name ?? '').trim().replace(forbiddenNameChars, '-').replace(/\s+/g, ' ').slice(0, 80);
  return cleaned || 'MivoAI-Project';
}

export function sanitizeAssetName(name: string): string {
  const cleaned = String(name ?? '').replace(forbiddenNameChars, '-').replace(/\s+/g, ' ').slice(0, 120);
  return cleaned || 'asset';
}

export function isValidAssetId(id: unknown): id is string {
  return typeof id === 'string' && /^[A-Za-z0-9._-]{1,128}$/.test(id);
}

export function collectAssetReferenceIds(value: unknown, out: Set<string> = new Set()): Set<string> {
  if (typeof value === 'string') {
    if (value.startsWith(assetRefPrefix)) out.add(value.slice(assetRefPrefix.length));
  } else if (Array.isArray(value)) {
    for (const item of value) collectAssetReferenceIds(item, out);
  } else if (value && typeof value === 'object') {
    for (const item of Object.values(value)) collectAssetReferenceIds(item, out);
  }
  return out;
}

const fail = (message: string): never => {
  throw new Error(message);
};

export function encodeProjectArchive(
  projectName: string,
  snapshot: MivoProjectPart['snapshot'],
  assets: (ProjectArchiveAsset & { blob: Blob })[],
  createdAt: string = new Date().toISOString(),
): Blob {
  const manifest: ProjectArchiveManifest = {
    kind: archiveKind,
    version: 2,
    createdAt,
    project: { name: sanitizeProjectName(projectName), snapshot },
    assets: assets.map(({ id, name, mimeType, byteLength }) => ({ id, name, mimeType, byteLength })),
  };
  const manifestBytes = new TextEncoder().encode(JSON.stringify(manifest));
  if (manifestBytes.length > maxManifestBytes) fail('工程画布数据过大，无法安全保存');
  const header = `${archiveMagic}${manifestBytes.length.toString(16).padStart(16, '0')}\n`;
  return new Blob([header, manifestBytes, ...assets.map((a) => a.blob)], { type: archiveMimeType });
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function checkProject(value: Record<string, unknown>, missingArrays: string, missingName: string): void {
  const project = value.project as Record<string, unknown> | null;
  const snapshot = isPlainObject(project) ? (project.snapshot as Record<string, unknown> | null) : null;
  if (!isPlainObject(snapshot) || !Array.isArray(snapshot.nodes) || !Array.isArray(snapshot.edges)) fail(missingArrays);
  if (typeof project!.name !== 'string' || !(project!.name as string).trim()) fail(missingName);
}

function countMissing(snapshot: unknown, ids: Set<string>): number {
  let missing = 0;
  for (const id of collectAssetReferenceIds(snapshot)) if (!ids.has(id)) missing += 1;
  return missing;
}

export function validateArchiveManifest(manifest: unknown): number {
  if (!isPlainObject(manifest) || manifest.kind !== archiveKind || manifest.version !== 2 || !('project' in manifest) || !Array.isArray(manifest.assets)) {
    fail('不是有效的 MivoAI 工程归档');
  }
  const m = manifest as Record<string, unknown> & { assets: unknown[] };
  checkProject(m, '工程归档缺少画布节点或连线数据', '工程归档缺少工程名称');
  if (m.assets.length > maxArchiveAssets) fail('工程素材超过 10000 个，无法安全打开');
  const ids = new Set<string>();
  let total = 0;
  for (const entry of m.assets) {
    const e = entry as Record<string, unknown>;
    if (!isPlainObject(entry) || !isValidAssetId(e.id) || ids.has(e.id)) fail('工程归档包含重复或无效的素材编号');
    ids.add(e.id as string);
    if (typeof e.name !== 'string' || typeof e.mimeType !== 'string' || !Number.isSafeInteger(e.byteLength) || (e.byteLength as number) < 0) {
      fail(`工程素材“${e.id as string}”的数据不完整`);
    }
    total += e.byteLength as number;
    if (!Number.isSafeInteger(total)) fail('工程素材大小超出安全范围');
  }
  const missing = countMissing((m.project as MivoProjectPart).snapshot, ids);
  if (missing > 0) fail(`工程归档缺少 ${missing} 个素材，无法完整恢复`);
  return total;
}

const utf8 = new TextDecoder('utf-8');

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

export async function parseProjectArchive(file: Blob): Promise<OpenedProjectArchive> {
  if (file.size < archiveHeaderBytes) fail('工程归档已损坏或不完整');
  const header = utf8.decode(await blobBytes(file.slice(0, archiveHeaderBytes)));
  if (!header.startsWith(archiveMagic) || !header.endsWith('\n')) fail('不是有效的 MivoAI 工程归档');
  const digits = header.slice(archiveMagic.length, -1);
  if (!/^[0-9a-fA-F]{16}$/.test(digits)) fail('工程归档头已损坏');
  const n = parseInt(digits, 16);
  if (!Number.isSafeInteger(n) || n <= 0 || n > maxManifestBytes) fail('工程归档清单大小异常');
  if (archiveHeaderBytes + n > file.size) fail('工程归档清单不完整');
  let manifest: unknown;
  try {
    const text = utf8.decode(await blobBytes(file.slice(archiveHeaderBytes, archiveHeaderBytes + n)));
    // Reading a deeper value would exhaust the stack in the checks that follow.
    if (jsonNestsDeeperThan(text)) throw new Error('too deep');
    manifest = JSON.parse(text);
  } catch {
    fail('工程归档清单已损坏');
  }
  const total = validateArchiveManifest(manifest);
  if (archiveHeaderBytes + n + total !== file.size) fail('工程归档素材大小与清单不一致');
  return { ...(manifest as ProjectArchiveManifest), sourceBlob: file, dataOffset: archiveHeaderBytes + n };
}

/** Containers deeper than this are refused, as the native reader does. */
export const maxJsonDepth = 128;

/** True when the JSON text nests objects and lists deeper than `limit` (strings skipped). */
export function jsonNestsDeeperThan(text: string, limit = maxJsonDepth): boolean {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i += 1;
      else if (c === 34) inString = false;
    } else if (c === 34) inString = true;
    else if (c === 123 || c === 91) {
      depth += 1;
      if (depth > limit) return true;
    } else if (c === 125 || c === 93) depth -= 1;
  }
  return false;
}

export function decodedBase64Size(text: string): number {
  const size = Math.floor((text.length * 3) / 4) - (text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0);
  return Math.max(0, size);
}

/** Strict standard base64 (optionally after a data-URL comma). */
export function isDecodableBase64(text: string): boolean {
  const comma = text.indexOf(',');
  const body = comma >= 0 ? text.slice(comma + 1) : text;
  return body.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(body);
}

export function parseLegacyProjectFile(text: string): LegacyProjectFile {
  let value: unknown;
  try {
    if (jsonNestsDeeperThan(text)) throw new Error('too deep');
    value = JSON.parse(text);
  } catch {
    fail('工程文件已损坏或不是有效的 .mivo 文件');
  }
  if (!isPlainObject(value) || value.kind !== legacyKind || value.version !== 1 || !('project' in value) || !Array.isArray(value.assets)) {
    fail('不是有效的 MivoAI 工程文件');
  }
  const v = value as Record<string, unknown> & { assets: unknown[] };
  checkProject(v, '工程文件缺少画布节点或连线数据', '工程文件缺少工程名称');
  const ids = new Set<string>();
  let total = 0;
  for (const entry of v.assets) {
    const e = entry as Record<string, unknown>;
    if (!isPlainObject(entry) || !isValidAssetId(e.id) || ids.has(e.id)) fail('工程文件包含重复或无效的素材编号');
    ids.add(e.id as string);
    if (typeof e.name !== 'string' || typeof e.mimeType !== 'string' || typeof e.base64 !== 'string') fail(`工程素材“${e.id as string}”的数据不完整`);
    total += decodedBase64Size(e.base64 as string);
    if (total > maxLegacyAssetBytes) fail('工程素材总量超过 512 MB，无法安全打开');
  }
  const missing = countMissing((v.project as MivoProjectPart).snapshot, ids);
  if (missing > 0) fail(`工程文件缺少 ${missing} 个素材，无法完整恢复`);
  // Media are decoded only at restore time; refuse undecodable ones now so a
  // broken file never leaves a half-restored project.
  for (const entry of v.assets as LegacyProjectAsset[]) {
    if (!isDecodableBase64(entry.base64)) fail(`无法恢复工程素材“${entry.name || entry.id}”`);
  }
  return value as LegacyProjectFile;
}

export function sliceArchiveAsset(archive: OpenedProjectArchive, id: string): Blob {
  let start = archive.dataOffset;
  for (const asset of archive.assets) {
    if (asset.id === id) return archive.sourceBlob.slice(start, start + asset.byteLength, asset.mimeType || 'application/octet-stream');
    start += asset.byteLength;
  }
  return fail(`工程归档缺少素材“${id}”`);
}

/** Detects the version of a chosen file and parses it. */
export async function parseProjectFileBlob(file: Blob): Promise<ParsedProjectFile> {
  const head = utf8.decode(await blobBytes(file.slice(0, archiveMagic.length)));
  if (head === archiveMagic) return parseProjectArchive(file);
  if (file.size > maxLegacyFileBytes) fail('旧版工程文件超过 700 MB，无法安全打开');
  return parseLegacyProjectFile(utf8.decode(await blobBytes(file)));
}

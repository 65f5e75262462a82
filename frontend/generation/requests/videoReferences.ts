// Reference media of a video request: tested against the model's limits and the
// selected official route, then uploaded (official) or inlined as data URLs
// (wetoken-seedance-v3) one after another, before anything is submitted.
import { accountRequest, CloudApiError } from '../account/accountClient';
import { fetchModelRoutes, selectedRoute } from '../models/modelRoutes';
import { relayFetch, requestTimeoutSignal } from '../transport/transport';
import { mediaUploadTimeoutMs, routeReadTimeoutMs, type UploadedMediaReference } from './trustedAssets';
import { getVideoCapability, type ReferenceInputLimits } from '../models/videoCapability';
import { bytesToBase64, readMediaBytes } from '../../store/media/mediaRefs';

export type ReferenceKind = 'image' | 'video' | 'audio';
export type ReferenceRole = 'first_frame' | 'last_frame' | 'reference';

export interface ReferenceMedia {
  type: ReferenceKind;
  url: string;
  role?: ReferenceRole;
  name: string;
  mimeType?: string;
  sourceContent?: string;
  projectId?: string;
  sourceNodeId?: string;
}

export interface PreparedReference {
  type: ReferenceKind;
  url: string;
  role: string;
  name: string;
  bytes?: number;
  mimeType?: string;
}

const MiB = 1_048_576;
const defaultImageMaxBytes = 8 * MiB;
const inlineTotalMaxChars = 64 * MiB;
const referenceReadTimeoutMs = 60_000;

const kindWords: Record<ReferenceKind, string> = { image: '图片', video: '视频', audio: '音频' };
const defaultMimeTypes: Record<ReferenceKind, string> = { image: 'image/png', video: 'video/mp4', audio: 'audio/mpeg' };

const kindWord = (kind: ReferenceKind) => kindWords[kind] ?? kindWords.audio;
const tooLarge = (kind: ReferenceKind, limit: number) =>
  new Error(`${kindWord(kind)}参考单个不能超过 ${Math.round(limit / MiB)}MB。`);
/** Web addresses and certified assets ("asset://<id>"); the shell's own asset://localhost/ files are local. */
const passesUnchanged = (url: string) => /^https:\/\//i.test(url) || (url.startsWith('asset://') && !url.startsWith('asset://localhost/'));

function limitsOf(model: string): ReferenceInputLimits | undefined {
  return getVideoCapability(model).referenceInputs;
}

export function maxReferenceBytes(model: string, kind: ReferenceKind): number {
  const limits = limitsOf(model);
  if (!limits) return kind === 'image' ? defaultImageMaxBytes : 0;
  if (kind === 'image') return limits.imageMaxBytes;
  if (kind === 'video') return limits.videoMaxBytes;
  return limits.audioMaxBytes;
}

export function checkVideoReferenceLimits(model: string, references: readonly ReferenceMedia[]): { promptMaxChars: number } {
  const capability = getVideoCapability(model);
  const limits = capability.referenceInputs;
  const count = (kind: ReferenceKind) => references.filter((r) => r.type === kind).length;
  const images = count('image');
  const videos = count('video');
  const audios = count('audio');
  if (!limits) {
    if (videos > 0 || audios > 0) throw new Error('当前视频模型不支持视频或音频参考素材。');
    if (images > 4) throw new Error('当前视频模型最多支持 4 张参考图片。');
  } else {
    if (references.length > limits.maxTotal) throw new Error(`当前模型最多支持 ${limits.maxTotal} 个参考素材。`);
    if (images > limits.maxImages) throw new Error(`当前模型最多支持 ${limits.maxImages} 张参考图片。`);
    if (videos > limits.maxVideos) throw new Error(`当前模型最多支持 ${limits.maxVideos} 段参考视频。`);
    if (audios > limits.maxAudios) throw new Error(`当前模型最多支持 ${limits.maxAudios} 段参考音频。`);
    if (!limits.supportsFirstFrame && references.some((r) => r.role === 'first_frame')) throw new Error('当前视频模型不支持首帧素材。');
    if (!limits.supportsLastFrame && references.some((r) => r.role === 'last_frame')) throw new Error('当前视频模型不支持尾帧素材。');
  }
  return { promptMaxChars: capability.promptMaxChars || 0 };
}

export async function checkRouteCapabilities(
  model: string,
  references: readonly ReferenceMedia[],
  generateAudio?: boolean,
  moderationStrategy = 'default',
): Promise<void> {
  let answer: Awaited<ReturnType<typeof fetchModelRoutes>>;
  try {
    answer = await fetchModelRoutes(model, 'video', requestTimeoutSignal(routeReadTimeoutMs));
  } catch (error) {
    // No official routes for this model: nothing to check.
    if (error instanceof CloudApiError && error.status === 404) return;
    throw error;
  }
  const route = selectedRoute(answer);
  if (!route) throw new Error('当前模型没有可用的已选线路，请先在线路设置中选择一条可用线路。');
  const capabilities = (route.capabilities ?? {}) as Record<string, unknown>;
  const refused = (key: string) => capabilities[key] === false;
  const tests: Array<[boolean, string, string]> = [
    [references.some((r) => r.type === 'video'), 'videoReference', '当前所选线路不支持视频参考，请更换该模型的手动线路或断开上游视频。'],
    [references.some((r) => r.type === 'audio'), 'audioReference', '当前所选线路不支持音频参考，请更换该模型的手动线路或断开上游音频。'],
    [references.some((r) => r.role === 'first_frame'), 'firstFrame', '当前所选线路不支持首帧生成。'],
    [references.some((r) => r.role === 'last_frame'), 'lastFrame', '当前所选线路不支持尾帧生成。'],
    [references.filter((r) => r.type === 'image').length > 1, 'multiReference', '当前所选线路不支持多参考生成。'],
    [generateAudio === true, 'generateAudio', '当前所选线路不支持生成声音，请关闭音频或更换该模型的手动线路。'],
  ];
  for (const [applies, key, message] of tests) if (applies && refused(key)) throw new Error(message);
  if (moderationStrategy === 'skip') {
    const strategies = capabilities.generationModerationStrategies;
    const listsSkip = Array.isArray(strategies) && strategies.some((s) => String(s).trim().toLowerCase() === 'skip');
    if (!listsSkip) throw new Error('当前所选线路不支持视频生成 Skip；请改用标准审核或选择明确支持该策略的线路。');
  }
}

export async function readReferenceBlob(reference: ReferenceMedia): Promise<Blob> {
  const kind = reference.type;
  if (reference.sourceContent) {
    try {
      const bytes = await readMediaBytes(reference.sourceContent, reference.projectId);
      return new Blob([bytes.slice()], { type: reference.mimeType || defaultMimeTypes[kind] || defaultMimeTypes.audio });
    } catch (error) {
      console.warn('Unable to read original video reference content, falling back to its preview URL:', error);
    }
  }
  let response: Response;
  try {
    response = await fetch(reference.url, { signal: requestTimeoutSignal(referenceReadTimeoutMs), cache: 'no-store' });
  } catch {
    try {
      response = await relayFetch(reference.url, { method: 'GET', signal: requestTimeoutSignal(referenceReadTimeoutMs) });
    } catch {
      throw new Error(`读取${kindWord(kind)}参考失败，请重新导入该素材。`);
    }
  }
  if (!response.ok) throw new Error(`读取${kindWord(kind)}参考失败。`);
  const blob = await response.blob();
  if (blob.type && !blob.type.toLowerCase().startsWith(`${kind}/`)) throw new Error('参考素材类型与节点类型不一致。');
  return blob;
}

export async function readBlobAsDataUrl(blob: Blob): Promise<string> {
  let bytes: Uint8Array;
  try {
    bytes = new Uint8Array(await blob.arrayBuffer());
  } catch {
    throw new Error('读取本地参考素材失败，请重新导入该素材。');
  }
  return `data:${blob.type || 'application/octet-stream'};base64,${bytesToBase64(bytes)}`;
}

export async function uploadVideoReferences(model: string, references: readonly ReferenceMedia[]): Promise<PreparedReference[]> {
  const prepared: PreparedReference[] = [];
  for (const [index, reference] of references.entries()) {
    const role = reference.role || 'reference';
    if (passesUnchanged(reference.url)) {
      prepared.push({ type: reference.type, url: reference.url, name: reference.name, role });
      continue;
    }
    const limit = maxReferenceBytes(model, reference.type);
    const blob = await readReferenceBlob(reference);
    if (limit <= 0) throw new Error('当前模型不支持此类参考素材。');
    if (blob.size > limit) throw tooLarge(reference.type, limit);
    const answer = await accountRequest<UploadedMediaReference>(
      '/api/ai/media/references',
      {
        method: 'POST',
        headers: {
          'Content-Type': blob.type || `${reference.type}/octet-stream`,
          'X-Mivo-Model': model,
          'X-Mivo-Media-Kind': reference.type,
          'X-Mivo-Media-Role': role,
          'X-Mivo-File-Name': reference.name ? encodeURIComponent(reference.name) : `reference-${index + 1}`,
        },
        body: blob,
        signal: requestTimeoutSignal(mediaUploadTimeoutMs),
      },
      '上传临时参考素材',
    );
    prepared.push({
      type: (answer?.type ?? reference.type) as ReferenceKind,
      url: String(answer?.url ?? ''),
      role: answer?.role || role,
      name: reference.name,
      ...(answer?.sizeBytes !== undefined ? { bytes: answer.sizeBytes } : {}),
      ...(answer?.mimeType !== undefined ? { mimeType: answer.mimeType } : {}),
    });
  }
  return prepared;
}

/** The size in bytes of a data URL's payload, computed from its text. */
export function dataUrlPayloadBytes(url: string): number {
  const comma = url.indexOf(',');
  if (comma < 0) return 0;
  if (url.lastIndexOf(';base64,', comma) >= 0) return Math.floor(((url.length - comma - 1) * 3) / 4);
  const payload = url.slice(comma + 1);
  let text: string;
  try {
    text = decodeURIComponent(payload);
  } catch {
    text = payload;
  }
  return new TextEncoder().encode(text).length;
}

export async function inlineVideoReferences(model: string, references: readonly ReferenceMedia[]): Promise<PreparedReference[]> {
  const prepared: PreparedReference[] = [];
  let totalChars = 0;
  for (const reference of references) {
    const role = reference.role || 'reference';
    const base: PreparedReference = {
      type: reference.type,
      url: reference.url,
      role,
      name: reference.name,
      ...(reference.mimeType ? { mimeType: reference.mimeType } : {}),
    };
    if (passesUnchanged(reference.url)) {
      prepared.push(base);
      continue;
    }
    const limit = maxReferenceBytes(model, reference.type);
    if (reference.url.startsWith('data:')) {
      if (limit <= 0 || dataUrlPayloadBytes(reference.url) > limit) throw tooLarge(reference.type, limit);
      prepared.push(base);
      totalChars += reference.url.length;
      continue;
    }
    if (limit <= 0) throw new Error('当前模型不支持此类参考素材。');
    const blob = await readReferenceBlob(reference);
    if (blob.size > limit) throw tooLarge(reference.type, limit);
    const dataUrl = await readBlobAsDataUrl(blob);
    totalChars += dataUrl.length;
    const mimeType = blob.type || reference.mimeType;
    prepared.push({ ...base, url: dataUrl, ...(mimeType ? { mimeType } : {}) });
  }
  if (totalChars > inlineTotalMaxChars) throw new Error('当前线路多参请求总大小超过 64MB，请减少引用数量或压缩素材。');
  return prepared;
}

/** Other relays take addresses as they are; only media of this machine become data URLs. */
export async function inlineLocalReferences(references: readonly ReferenceMedia[]): Promise<PreparedReference[]> {
  const prepared: PreparedReference[] = [];
  for (const reference of references) {
    const base: PreparedReference = { ...reference, role: reference.role || 'reference' };
    if (passesUnchanged(reference.url) || /^(data:|http:\/\/)/i.test(reference.url)) {
      prepared.push(base);
      continue;
    }
    const blob = await readReferenceBlob(reference);
    const mimeType = blob.type || reference.mimeType;
    prepared.push({ ...base, url: await readBlobAsDataUrl(blob), ...(mimeType ? { mimeType } : {}) });
  }
  return prepared;
}

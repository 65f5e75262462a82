// Media uploaded to the account service before an official request: temporary
// reference media (image editing, video references) and trusted assets that a
// route certifies. Also the readers that turn a reference image into typed bytes
// or a data URL.
import { bytesToBase64, readMediaBytes } from '../../store/media/mediaRefs';
import { accountRequest } from '../account/accountClient';
import { fetchModelRoutes, selectedRoute } from '../models/modelRoutes';
import { sleep } from './requestBase';
import { requestTimeoutSignal } from '../transport/transport';

export const routeReadTimeoutMs = 15_000;
export const mediaUploadTimeoutMs = 120_000;
export const trustedAssetStatusTimeoutMs = 30_000;
export const trustedAssetPollIntervalMs = 2_000;
export const trustedAssetMaxQueries = 15;

export const noSelectedAssetRouteMessage = '当前模型没有可用的已选线路，请先在线路设置中选择支持素材审核的线路。';
export const missingAssetRouteMessage = '查询可信素材需要明确的审核线路。';

export type MediaKind = 'image' | 'video' | 'audio';
export type MediaRole = 'reference' | 'first_frame' | 'last_frame';

export interface UploadedMediaReference {
  url: string;
  type?: string;
  role?: string;
  sizeBytes?: number;
  mimeType?: string;
}

export interface TrustedAssetResult {
  status: string;
  assetId: string;
  message?: string;
  routeId: string;
  moderationStrategy?: string;
  [member: string]: unknown;
}

export interface TrustedAssetUpload {
  source: string;
  mimeType: string;
  fileName: string;
  model: string;
  moderationStrategy?: string;
  projectId?: string;
}

const asBody = (bytes: Uint8Array, type: string) => new Blob([bytes as BlobPart], { type });

/** Certifies a node's medium on the model's selected video route, waiting a short
 * while for the review; an asset still pending after that is returned pending. */
export async function uploadTrustedAsset(input: TrustedAssetUpload): Promise<TrustedAssetResult> {
  const moderationStrategy = input.moderationStrategy ?? 'default';
  const routes = await fetchModelRoutes(input.model, 'video', requestTimeoutSignal(routeReadTimeoutMs));
  const route = selectedRoute(routes);
  if (!route) throw new Error(noSelectedAssetRouteMessage);
  const bytes = await readMediaBytes(input.source, input.projectId);
  let answer = await accountRequest<TrustedAssetResult>(
    '/api/ai/assets/upload',
    {
      method: 'POST',
      headers: {
        'Content-Type': input.mimeType,
        'X-Mivo-Model': input.model,
        'X-Mivo-Route-Id': route.id,
        'X-Mivo-File-Name': encodeURIComponent(input.fileName),
        'X-Mivo-Asset-Moderation': moderationStrategy,
      },
      body: asBody(bytes, input.mimeType),
      signal: requestTimeoutSignal(mediaUploadTimeoutMs),
    },
    '上传可信素材',
  );
  for (let queries = 0; answer?.status === 'pending' && queries < trustedAssetMaxQueries; queries += 1) {
    await sleep(trustedAssetPollIntervalMs);
    answer = await fetchTrustedAssetStatus({ model: input.model, assetId: answer.assetId, routeId: route.id });
  }
  return { ...answer, routeId: route.id, moderationStrategy };
}

export async function fetchTrustedAssetStatus(input: { model: string; assetId: string; routeId: string }): Promise<TrustedAssetResult> {
  if (!String(input.routeId ?? '').trim()) throw new Error(missingAssetRouteMessage);
  const answer = await accountRequest<TrustedAssetResult>(
    '/api/ai/assets/get',
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Mivo-Route-Id': input.routeId },
      body: JSON.stringify({ model: input.model, assetId: input.assetId }),
      signal: requestTimeoutSignal(trustedAssetStatusTimeoutMs),
    },
    '查询素材审核状态',
  );
  return { ...answer, routeId: input.routeId };
}

/** Uploads edit references one after the other, named "reference-<n>"; the first
 * failure ends the call. */
export async function uploadImageReferences(model: string, references: readonly string[], projectId?: string): Promise<string[]> {
  const urls: string[] = [];
  for (const [index, reference] of references.entries()) {
    const blob = await readReferenceImage(reference, projectId);
    const answer = await accountRequest<UploadedMediaReference>(
      '/api/ai/media/references',
      {
        method: 'POST',
        headers: {
          'Content-Type': referenceImageMimeType(blob, reference),
          'X-Mivo-Model': model,
          'X-Mivo-Media-Kind': 'image',
          'X-Mivo-Media-Role': 'reference',
          'X-Mivo-File-Name': encodeURIComponent(`reference-${index + 1}`),
        },
        body: blob,
        signal: requestTimeoutSignal(mediaUploadTimeoutMs),
      },
      '上传临时参考图片',
    );
    urls.push(answer?.url);
  }
  return urls;
}

const endingTypes: ReadonlyArray<[string[], string]> = [
  [['.jpg', '.jpeg'], 'image/jpeg'],
  [['.webp'], 'image/webp'],
  [['.gif'], 'image/gif'],
  [['.avif'], 'image/avif'],
  [['.svg'], 'image/svg+xml'],
];

/** The blob's own image type, else the type of the reference's ending (after "?"
 * or "#" is cut); anything else, a data URL included, is PNG. */
export function referenceImageMimeType(blob: Blob | null | undefined, reference: string): string {
  if (blob?.type?.startsWith('image/')) return blob.type;
  const path = String(reference ?? '').split(/[?#]/, 1)[0].toLowerCase();
  for (const [endings, type] of endingTypes) if (endings.some((e) => path.endsWith(e))) return type;
  return 'image/png';
}

export async function readReferenceImage(reference: string, projectId?: string): Promise<Blob> {
  let bytes: Uint8Array;
  try {
    bytes = await readMediaBytes(reference, projectId);
  } catch (error) {
    const reason = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    throw new Error(`读取参考图片失败：${reason || '当前素材无法访问'}`, { cause: error });
  }
  return asBody(bytes, referenceImageMimeType(null, reference));
}

export async function referenceImageDataUrl(reference: string, projectId?: string): Promise<string> {
  if (reference.startsWith('data:')) return reference;
  const blob = await readReferenceImage(reference, projectId);
  try {
    return `data:${blob.type};base64,${bytesToBase64(new Uint8Array(await blob.arrayBuffer()))}`;
  } catch {
    throw new Error('读取参考图片失败：无法转换图片数据。');
  }
}

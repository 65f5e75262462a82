// The model directory of the official channel.
import { accountRequest } from '../account/accountClient';
import { joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal } from '../transport/transport';

export const modelListTimeoutMs = 8000;
export const relayModelListTimeoutMs = 15_000;

export interface ModelListEntry {
  id?: unknown;
  [member: string]: unknown;
}

/** The models a relay offers (GET /v1/models); fails with the relay's error text. */
async function fetchRelayModelList(apiBase: string, apiKey: string): Promise<ModelListEntry[]> {
  const response = await relayFetch(joinApiPath(apiBase, '/v1/models'), {
    method: 'GET',
    headers: { Authorization: `Bearer ${apiKey}` },
    signal: requestTimeoutSignal(relayModelListTimeoutMs),
  });
  if (!response.ok) throw await relayHttpError(response, '获取模型列表');
  const answer = (await response.json()) as { data?: unknown } | null;
  return Array.isArray(answer?.data) ? (answer.data as ModelListEntry[]) : [];
}

/** The model list of a relay, or of the official channel (`apiBase` empty). The
 * official list never fails: any failure answers an empty list and a console warning. */
export async function fetchModelList(apiBase: string, apiKey: string): Promise<ModelListEntry[]> {
  if (String(apiBase ?? '').trim() !== '') return fetchRelayModelList(apiBase, apiKey);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), modelListTimeoutMs);
  try {
    const answer = await accountRequest<{ data?: unknown }>('/api/ai/models', { signal: controller.signal }, '获取云端模型列表');
    return Array.isArray(answer?.data) ? (answer.data as ModelListEntry[]) : [];
  } catch (error) {
    console.warn('Cloud model list unavailable:', error);
    return [];
  } finally {
    clearTimeout(timer);
  }
}

/** The trimmed, non-empty ids of a directory answer. */
export function cloudModelIdsOf(entries: readonly unknown[]): Set<string> {
  const ids = new Set<string>();
  for (const entry of entries) {
    const raw = entry && typeof entry === 'object' ? (entry as ModelListEntry).id : undefined;
    if (raw === undefined || raw === null) continue;
    const id = String(raw).trim();
    if (id) ids.add(id);
  }
  return ids;
}

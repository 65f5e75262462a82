// The model directory of the official channel.
import { accountRequest } from './accountClient';

export const modelListTimeoutMs = 8000;

export interface ModelListEntry {
  id?: unknown;
  [member: string]: unknown;
}

/** The official channel's model list (`apiBase` empty). Never fails: any failure
 * answers an empty list and a console warning. */
export async function fetchModelList(apiBase: string, apiKey: string): Promise<ModelListEntry[]> {
  void apiKey;
  if (apiBase.trim() !== '') {
    // Relay model lists belong to the settings' connection test, not built here.
    throw new Error('获取模型列表失败：暂不支持读取中转线路的模型列表。');
  }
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

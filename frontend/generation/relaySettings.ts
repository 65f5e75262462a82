// Per-model relay settings of the desktop application, kept in local storage and
// merged into the model list. A plain browser neither reads nor writes them.
import { isDesktop } from '../shell/ipc';
import { outsideKeys } from '../store/storageKeys';
import type { ModelConfig } from './modelCatalog';

export interface RelayProtocol {
  id: string;
  label: string;
  modelPlaceholder: string;
  endpointHint: string;
}

export const relayProtocols: readonly RelayProtocol[] = Object.freeze([
  { id: 'openai-v1', label: 'OpenAI 兼容 /v1', modelPlaceholder: '填写该线路实际使用的模型 ID', endpointHint: '适用于 OpenAI 兼容、自建服务和大多数私有部署。' },
  { id: 'zizi-v8', label: 'ZiZi 视频 /v8', modelPlaceholder: '例如 doubao-seedance-2-优惠版-720p', endpointHint: '适用于 ZiZi 的异步视频任务协议。' },
  { id: 'wetoken-seedance-v3', label: 'WeToken Seedance /api/v3', modelPlaceholder: '例如 doubao-seedance-2-0', endpointHint: '适用于 WeToken Seedance 原生多模态任务协议。' },
]);
export const defaultRelayProtocol = 'openai-v1';

export interface StoredRelaySetting {
  enabled: boolean;
  endpoint: string;
  protocol: string;
  modelId: string;
}
export type RelaySettings = Record<string, StoredRelaySetting>;

export const isDesktopApp = (): boolean => isDesktop();

export function normalizeRelayProtocol(id: unknown): string {
  return relayProtocols.some((p) => p.id === id) ? (id as string) : defaultRelayProtocol;
}

export function applyRelaySettings<T extends ModelConfig>(models: readonly T[]): readonly T[] {
  if (!isDesktopApp()) return models;
  let stored: unknown;
  try {
    stored = JSON.parse(localStorage.getItem(outsideKeys.modelRelays) ?? '{}');
  } catch {
    return models;
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return models;
  const entries = stored as Record<string, unknown>;
  return models.map((m) => {
    const entry = Object.prototype.hasOwnProperty.call(entries, m.id) ? entries[m.id] : undefined;
    if (!entry || typeof entry !== 'object') return m;
    const e = entry as Record<string, unknown>;
    return {
      ...m,
      customRelayEnabled: e.enabled === true,
      apiEndpoint: typeof e.endpoint === 'string' ? e.endpoint : '',
      customRelayProtocol: normalizeRelayProtocol(e.protocol),
      customRelayModelId: typeof e.modelId === 'string' ? e.modelId : '',
    };
  });
}

/** The stored form of a list: never the API key. */
export function relaySettingsOf(models: readonly ModelConfig[]): RelaySettings {
  const settings: RelaySettings = {};
  for (const m of models) {
    settings[m.id] = {
      enabled: m.customRelayEnabled === true,
      endpoint: typeof m.apiEndpoint === 'string' ? m.apiEndpoint.trim() : '',
      protocol: normalizeRelayProtocol(m.customRelayProtocol),
      modelId: typeof m.customRelayModelId === 'string' ? m.customRelayModelId.trim() : '',
    };
  }
  return settings;
}

/** Writes the settings of the whole list; false when storage refused the write. */
export function storeRelaySettings(models: readonly ModelConfig[]): boolean {
  if (!isDesktopApp()) return false;
  try {
    localStorage.setItem(outsideKeys.modelRelays, JSON.stringify(relaySettingsOf(models)));
    return true;
  } catch {
    return false;
  }
}

/** Where one request of a model goes; an empty `apiBase` is the official channel. */
export interface RelayResolution {
  apiBase: string;
  apiKey: string;
  usesCustomRelay: boolean;
  relayProtocol: string;
  requestModelId: string;
}

/** The resolved route of a request, copied into the media task it starts. */
export interface RouteDescriptor {
  routeMode: 'official' | 'custom';
  provider: string;
  endpointHost: string;
  relayProtocol: string;
  providerRequestModel: string;
  fallbackAllowed: boolean;
  /** 0 on a relay; absent on the official channel. */
  pointsCharged?: number;
}

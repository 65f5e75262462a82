// Per-model relay settings of the desktop application, kept in local storage and
// merged into the model list. A plain browser neither reads nor writes them.
import { isDesktop } from '../../shell/ipc';
import { accountServiceOrigin, outsideKeys } from '../../shell/storageKeys';
import { missingKeyReason } from '../../store/modelApiKeys';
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

export interface RelayProtocolPaths {
  root: string;
  submitPath: string;
  /** Cut from a relay address so that a host, a root or a full submit address all work. */
  removableSuffixes: readonly string[];
}

export const relayProtocolPaths: Readonly<Record<string, RelayProtocolPaths>> = Object.freeze({
  'openai-v1': {
    root: '/v1',
    submitPath: '/v1/videos/generations',
    removableSuffixes: ['/v1/videos/generations', '/v1/images/generations', '/v1/chat/completions', '/v1'],
  },
  'zizi-v8': { root: '/v8', submitPath: '/v8/videos/generations', removableSuffixes: ['/v8/videos/generations', '/v8'] },
  'wetoken-seedance-v3': {
    root: '/api/v3',
    submitPath: '/api/v3/contents/generations/tasks',
    removableSuffixes: ['/api/v3/contents/generations/tasks', '/api/v3'],
  },
});

export function relayProtocolInfo(id: unknown): RelayProtocol {
  const normalized = normalizeRelayProtocol(id);
  return relayProtocols.find((p) => p.id === normalized)!;
}

export function relaySubmitPath(protocol: unknown): string {
  return relayProtocolPaths[normalizeRelayProtocol(protocol)].submitPath;
}

export const relayAddressInvalidMessage = '自有中转地址格式不正确，请填写完整的 https:// 地址。';
export const relayAddressInsecureMessage = '自有中转仅支持 HTTPS；本机调试可使用 localhost。';
export const relayMissingEndpointMessage = '当前模型已启用自有中转，请先填写中转地址。';
export const relayMissingKeyMessage = '当前模型已启用自有中转，请先填写 API Key。';
export const relayMissingModelMessage = '当前模型已启用自有中转，请先填写中转模型 ID。';

const loopbackHosts = new Set(['127.0.0.1', 'localhost']);

/** The base address of a relay: https only (http on the loopback host), one protocol
 * suffix cut, no query or fragment, no trailing "/"; "" for an empty address. */
export function normalizeRelayEndpoint(address: string | null | undefined, protocol: unknown = defaultRelayProtocol): string {
  const text = String(address ?? '').trim().replace(/\/+$/, '');
  if (!text) return '';
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(relayAddressInvalidMessage);
  }
  const secure = url.protocol === 'https:' || (url.protocol === 'http:' && loopbackHosts.has(url.hostname));
  if (!secure) throw new Error(relayAddressInsecureMessage);
  const suffixes = [...relayProtocolPaths[normalizeRelayProtocol(protocol)].removableSuffixes].sort((a, b) => b.length - a.length);
  let path = url.pathname.replace(/\/+$/, '');
  const lower = path.toLowerCase();
  const suffix = suffixes.find((s) => lower.endsWith(s.toLowerCase()));
  if (suffix) path = path.slice(0, path.length - suffix.length).replace(/\/+$/, '');
  url.pathname = path || '/';
  url.search = '';
  url.hash = '';
  return url.toString().replace(/\/$/, '');
}

/** The address a video relay is actually submitted to; "" without an address. */
export function relaySubmitUrl(address: string | null | undefined, protocol: unknown): string {
  const base = normalizeRelayEndpoint(address, protocol);
  return base ? `${base}${relaySubmitPath(protocol)}` : '';
}

const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** Where a request of the model goes. The model's own relay applies only in the
 * desktop shell and only when switched on; an incomplete relay is an error and
 * never falls back to the official channel. */
export function resolveRelay(model: ModelConfig, globalEndpoint: string, globalKey: string): RelayResolution {
  if (isDesktopApp() && model.customRelayEnabled === true) {
    const relayProtocol = normalizeRelayProtocol(model.customRelayProtocol);
    const apiBase = normalizeRelayEndpoint(model.apiEndpoint ?? '', relayProtocol);
    const apiKey = trimmed(model.apiKey);
    const requestModelId = trimmed(model.customRelayModelId) || trimmed(model.modelId) || trimmed(model.id);
    if (!apiBase) throw new Error(relayMissingEndpointMessage);
    if (!apiKey) {
      const reason = missingKeyReason(model.id);
      throw new Error(reason ? `${relayMissingKeyMessage}${reason}` : relayMissingKeyMessage);
    }
    if (!requestModelId) throw new Error(relayMissingModelMessage);
    return { apiBase, apiKey, usesCustomRelay: true, relayProtocol, requestModelId };
  }
  return {
    apiBase: trimmed(globalEndpoint),
    apiKey: trimmed(globalKey),
    usesCustomRelay: false,
    relayProtocol: defaultRelayProtocol,
    requestModelId: trimmed(model.modelId) || trimmed(model.id),
  };
}

// Domains of the relay services the app knows by name, and the maker's own.
const providerDomains: ReadonlyArray<[domain: string, label: string]> = [
  ['wetoken.ai', 'wetoken'],
  ['zizi.ai', 'zizi'],
  ['mivo.studio', 'mivoai'],
];

const underDomain = (host: string, domain: string) => host === domain || host.endsWith(`.${domain}`);

export function relayProviderLabel(host: string | null | undefined): string {
  const h = String(host ?? '').trim().toLowerCase();
  if (!h) return 'unknown';
  for (const [domain, label] of providerDomains) if (underDomain(h, domain)) return label;
  if (loopbackHosts.has(h)) return 'local';
  if (h === hostOf(accountServiceOrigin())) return 'mivoai';
  return h;
}

function hostOf(apiBase: string): string {
  try {
    return new URL(apiBase).hostname.toLowerCase();
  } catch {
    return String(apiBase ?? '').trim().toLowerCase();
  }
}

/** The description a media task keeps of its route; the official channel has an
 * empty host, so only relay tasks are ever route-locked. */
export function describeRoute(resolution: RelayResolution): RouteDescriptor {
  const endpointHost = hostOf(resolution.apiBase);
  const descriptor: RouteDescriptor = {
    routeMode: resolution.usesCustomRelay ? 'custom' : 'official',
    provider: relayProviderLabel(endpointHost),
    endpointHost,
    relayProtocol: resolution.relayProtocol,
    providerRequestModel: resolution.requestModelId,
    fallbackAllowed: !resolution.usesCustomRelay,
  };
  if (resolution.usesCustomRelay) descriptor.pointsCharged = 0;
  return descriptor;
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

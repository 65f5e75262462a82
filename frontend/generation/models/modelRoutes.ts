// Client of the official route directory (the routes of a product model per
// endpoint kind, the route in force, pinning) and of the generation quote.
import { accountRequest } from '../account/accountClient';

export type EndpointKind = 'chat' | 'image' | 'imageEdit' | 'video' | 'audioSpeech' | 'sunoMusic';

export type ModerationStrategy = 'default' | 'skip';
export type AdvancedAction = 'extend' | 'cover' | 'stems';

export interface RouteCapabilities {
  videoReference?: boolean;
  audioReference?: boolean;
  firstFrame?: boolean;
  lastFrame?: boolean;
  multiReference?: boolean;
  generateAudio?: boolean;
  generateAudioModes?: boolean[];
  defaultGenerateAudio?: boolean;
  generationModerationStrategies?: ModerationStrategy[];
  assetCertification?: boolean;
  assetModerationStrategies?: ModerationStrategy[];
  advancedActions?: AdvancedAction[];
}

export interface ModelRoute {
  id: string;
  name?: string;
  provider?: string;
  selectable?: boolean;
  capabilities?: RouteCapabilities;
  [member: string]: unknown;
}

export interface RoutePreference {
  mode: string;
  routeId: string | null;
  source: string;
}

export interface ModelRoutesAnswer {
  routes: ModelRoute[];
  preference: RoutePreference;
}

export interface GenerationQuote {
  estimatedPoints?: number;
  [member: string]: unknown;
}

export const defaultRoutePreference = (): RoutePreference => ({ mode: 'default', routeId: null, source: 'default' });

const booleanMembers = [
  'videoReference', 'audioReference', 'firstFrame', 'lastFrame', 'multiReference', 'generateAudio', 'defaultGenerateAudio', 'assetCertification',
] as const;

function words<T extends string>(value: unknown, allowed: readonly T[]): T[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const out: T[] = [];
  for (const entry of value) {
    const word = typeof entry === 'string' ? entry.trim().toLowerCase() : '';
    if ((allowed as readonly string[]).includes(word) && !out.includes(word as T)) out.push(word as T);
  }
  return out;
}

/** List words trimmed and lower-cased, unknown words dropped; only booleans count
 * among the sound modes, each once. */
export function normalizeRouteCapabilities(raw: unknown): RouteCapabilities | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const r = raw as Record<string, unknown>;
  const caps: RouteCapabilities = {};
  for (const name of booleanMembers) if (typeof r[name] === 'boolean') caps[name] = r[name] as boolean;
  if (Array.isArray(r.generateAudioModes)) {
    caps.generateAudioModes = [...new Set(r.generateAudioModes.filter((v): v is boolean => typeof v === 'boolean'))];
  }
  const generation = words(r.generationModerationStrategies, ['default', 'skip'] as const);
  if (generation) caps.generationModerationStrategies = generation;
  const asset = words(r.assetModerationStrategies, ['default', 'skip'] as const);
  if (asset) caps.assetModerationStrategies = asset;
  const actions = words(r.advancedActions, ['extend', 'cover', 'stems'] as const);
  if (actions) caps.advancedActions = actions;
  return caps;
}

function normalizePreference(raw: unknown): RoutePreference {
  const p = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const fallback = defaultRoutePreference();
  return {
    mode: typeof p.mode === 'string' ? p.mode : fallback.mode,
    routeId: typeof p.routeId === 'string' ? p.routeId : null,
    source: typeof p.source === 'string' ? p.source : fallback.source,
  };
}

function normalizeRoute(raw: unknown): ModelRoute | undefined {
  if (!raw || typeof raw !== 'object') return undefined;
  const r = raw as Record<string, unknown>;
  const route: ModelRoute = { ...r, id: typeof r.id === 'string' ? r.id : String(r.id ?? '') };
  const capabilities = normalizeRouteCapabilities(r.capabilities);
  if (capabilities) route.capabilities = capabilities;
  else delete route.capabilities;
  return route;
}

/** The routes of a product model for one endpoint kind, with the route in force. */
export async function fetchModelRoutes(productModelId: string, endpointKind: string, signal?: AbortSignal): Promise<ModelRoutesAnswer> {
  const path = `/api/ai/model-routes/${encodeURIComponent(productModelId)}?endpointKind=${encodeURIComponent(endpointKind)}`;
  const answer = await accountRequest<Record<string, unknown>>(path, { signal }, '读取模型线路');
  const routes = Array.isArray(answer?.routes) ? answer.routes.map(normalizeRoute).filter((r): r is ModelRoute => !!r) : [];
  return { routes, preference: normalizePreference(answer?.preference) };
}

/** The route whose id is the preference's, selectable or not. */
export function selectedRoute(answer: ModelRoutesAnswer): ModelRoute | undefined {
  const id = answer.preference.routeId;
  return id === null ? undefined : answer.routes.find((r) => r.id === id);
}

/** Routes the picker lists: all but those marked not selectable. */
export const listedRoutes = (routes: readonly ModelRoute[]): ModelRoute[] => routes.filter((r) => r.selectable !== false);

export async function pinModelRoute(input: { productModelId: string; endpointKind: string; routeId: string }): Promise<RoutePreference> {
  const answer = await accountRequest<Record<string, unknown>>(
    `/api/ai/model-routes/${encodeURIComponent(input.productModelId)}/preference`,
    {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ endpointKind: input.endpointKind, mode: 'pinned', routeId: input.routeId }),
    },
    '保存模型线路',
  );
  return normalizePreference(answer?.preference);
}

/** The estimated points of a request; the charge itself comes with the answer. */
export async function fetchGenerationQuote(endpointKind: string, request: object, signal?: AbortSignal): Promise<GenerationQuote> {
  return accountRequest<GenerationQuote>(
    '/api/ai/quote',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ endpointKind, request }), signal },
    '读取生成报价',
  );
}

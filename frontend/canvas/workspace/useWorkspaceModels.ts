// The workspace's models: the model list with relay settings and cached keys, the
// open project's model selection, the account service's model directory and the
// models visible in the project.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { createDevSession, hasAccountToken } from '../../generation/account/accountClient';
import {
  defaultModelEndpoint,
  defaultModelSelection,
  isModelVisibleInSelection,
  modelCatalog,
  requestModelIdOf,
  resolveProjectModelSelection,
  type ModelConfig,
  type ProjectModelSelection,
} from '../../generation/models/modelCatalog';
import { cloudModelIdsOf, fetchModelList } from '../../generation/models/modelList';
import { sortModelsByUserOrder } from '../../generation/models/modelOrder';
import { applyRelaySettings, storeRelaySettings } from '../../generation/models/relaySettings';
import { logWarn } from '../../shell/appLog';
import { getCachedModelApiKey, getGlobalApiKey } from '../../store/modelApiKeys';
import { upgradeProjectModelSelection } from '../../store/snapshot';
import { sameValue } from '../graph/equality';

/** What the hook calls outside itself; tests pass fakes. */
export interface WorkspaceModelServices {
  catalog: readonly ModelConfig[];
  sortModelsByUserOrder: (models: readonly ModelConfig[]) => readonly ModelConfig[];
  applyRelaySettings: (models: readonly ModelConfig[]) => readonly ModelConfig[];
  storeRelaySettings: (models: readonly ModelConfig[]) => unknown;
  getCachedModelApiKey: (modelId: string) => Promise<string>;
  getGlobalApiKey: () => Promise<string>;
  hasAccountToken: () => boolean;
  createDevSession: () => Promise<unknown>;
  fetchModelList: (apiBase: string, apiKey: string) => Promise<readonly unknown[]>;
  logWarn: (category: string, message: string, details?: unknown) => void;
}

const workspaceModelServices: WorkspaceModelServices = {
  catalog: modelCatalog,
  sortModelsByUserOrder: (models) => sortModelsByUserOrder(models),
  applyRelaySettings,
  storeRelaySettings,
  getCachedModelApiKey,
  getGlobalApiKey,
  hasAccountToken,
  createDevSession: () => createDevSession(),
  fetchModelList,
  logWarn,
};

export const devSessionFailedMessage = 'Failed to create local development session';
export const directoryUnavailableMessage = 'Cloud model directory is unavailable; canvas models are hidden';

/** Models of `models` shown in the selection that the directory also offers. */
export function visibleModelsOf(models: readonly ModelConfig[], selection: ProjectModelSelection, cloudModelIds: ReadonlySet<string>): ModelConfig[] {
  if (cloudModelIds.size === 0) return [];
  return models.filter((m) => isModelVisibleInSelection(m, selection) && (cloudModelIds.has(m.id) || cloudModelIds.has(requestModelIdOf(m))));
}

/** Each model takes its cached key when one is cached; same list when none changes. */
function withCachedKeys(models: readonly ModelConfig[], keys: ReadonlyMap<string, string>): readonly ModelConfig[] {
  let changed = false;
  const next = models.map((m) => {
    const key = keys.get(m.id) ?? '';
    if (!key || key === m.apiKey) return m;
    changed = true;
    return { ...m, apiKey: key };
  });
  return changed ? next : models;
}

type Update<T> = T | ((prev: T) => T);

export interface WorkspaceModelsOptions {
  isHydrated: boolean;
  currentProjectId: string;
  /** The stored `modelPreferences` of the open project, as the store holds it. */
  storedSelection: unknown;
  services?: WorkspaceModelServices;
}

export interface WorkspaceModels {
  models: readonly ModelConfig[];
  setModels: (update: Update<readonly ModelConfig[]>) => void;
  projectModelPreferences: ProjectModelSelection;
  setProjectModelPreferences: (update: Update<ProjectModelSelection>) => void;
  modelPreferencesRef: MutableRefObject<ProjectModelSelection>;
  /** Takes a stored selection (an opened file's) through the selection rule. */
  applyStoredSelection: (stored: unknown) => void;
  cloudModelIds: ReadonlySet<string>;
  visibleModels: readonly ModelConfig[];
  globalApiEndpoint: string;
  globalApiKey: string;
}

const noIds: ReadonlySet<string> = new Set();

export function useWorkspaceModels({ isHydrated, currentProjectId, storedSelection, services = workspaceModelServices }: WorkspaceModelsOptions): WorkspaceModels {
  const servicesRef = useRef(services);
  const [models, setModelsState] = useState<readonly ModelConfig[]>(() =>
    services.applyRelaySettings(services.sortModelsByUserOrder(services.catalog)),
  );
  const modelsRef = useRef(models);
  const setModels = useCallback((update: Update<readonly ModelConfig[]>) => {
    const next = typeof update === 'function' ? update(modelsRef.current) : update;
    if (next === modelsRef.current) return;
    modelsRef.current = next;
    setModelsState(next);
  }, []);

  const [projectModelPreferences, setPreferencesState] = useState<ProjectModelSelection>(() => defaultModelSelection(services.catalog));
  const modelPreferencesRef = useRef(projectModelPreferences);
  const setProjectModelPreferences = useCallback((update: Update<ProjectModelSelection>) => {
    const next = typeof update === 'function' ? update(modelPreferencesRef.current) : update;
    if (next === modelPreferencesRef.current) return;
    modelPreferencesRef.current = next;
    setPreferencesState(next);
  }, []);
  /** Keeps the current value (and its identity) when the result is equal in value. */
  const takeSelection = useCallback(
    (next: ProjectModelSelection) => {
      if (!sameValue(next, modelPreferencesRef.current)) setProjectModelPreferences(next);
    },
    [setProjectModelPreferences],
  );
  const applyStoredSelection = useCallback(
    (stored: unknown) => takeSelection(resolveProjectModelSelection(upgradeProjectModelSelection(stored), modelsRef.current)),
    [takeSelection],
  );

  // The selection of the open project. It is taken again only when the project, its
  // stored selection or the defaults of the model list change in value, so edits of
  // other model fields never undo a selection change that is not saved yet.
  const lastSelectionInputRef = useRef<{ projectId: string; stored: unknown; defaults: ProjectModelSelection } | null>(null);
  useEffect(() => {
    if (!isHydrated) return;
    const stored = upgradeProjectModelSelection(storedSelection);
    const defaults = defaultModelSelection(models);
    const last = lastSelectionInputRef.current;
    if (last && last.projectId === currentProjectId && sameValue(last.stored, stored) && sameValue(last.defaults, defaults)) return;
    lastSelectionInputRef.current = { projectId: currentProjectId, stored, defaults };
    takeSelection(resolveProjectModelSelection(stored, models));
  }, [isHydrated, currentProjectId, storedSelection, models, takeSelection]);

  // Cached per-model keys and the global key, once after mount.
  const [globalApiKey, setGlobalApiKey] = useState('');
  useEffect(() => {
    let alive = true;
    const s = servicesRef.current;
    const catalogIds = s.catalog.map((m) => m.id);
    void Promise.all(catalogIds.map((id) => s.getCachedModelApiKey(id).catch(() => ''))).then((keys) => {
      if (!alive) return;
      const byId = new Map(catalogIds.map((id, i) => [id, typeof keys[i] === 'string' ? keys[i] : '']));
      setModels((prev) => withCachedKeys(prev, byId));
    });
    s.getGlobalApiKey().then(
      (key) => alive && setGlobalApiKey(typeof key === 'string' ? key : ''),
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [setModels]);

  // Relay settings follow every change of the list (the first one included).
  useEffect(() => {
    servicesRef.current.storeRelaySettings(models);
  }, [models]);

  // Development session and the model directory, once after mount. Both steps share
  // one session request.
  const [cloudModelIds, setCloudModelIds] = useState<ReadonlySet<string>>(noIds);
  useEffect(() => {
    let alive = true;
    const s = servicesRef.current;
    const session = s.hasAccountToken() ? null : Promise.resolve().then(() => s.createDevSession());
    session?.catch((error) => alive && s.logWarn('runtime', devSessionFailedMessage, error));
    void (async () => {
      try {
        if (session) await session;
        if (!alive) return;
        const list = await s.fetchModelList(defaultModelEndpoint, '');
        if (alive) setCloudModelIds(cloudModelIdsOf(Array.isArray(list) ? list : []));
      } catch (error) {
        if (!alive) return;
        s.logWarn('runtime', directoryUnavailableMessage, error);
        setCloudModelIds(noIds);
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  const visibleModels = useMemo(() => visibleModelsOf(models, projectModelPreferences, cloudModelIds), [models, projectModelPreferences, cloudModelIds]);

  return {
    models,
    setModels,
    projectModelPreferences,
    setProjectModelPreferences,
    modelPreferencesRef,
    applyStoredSelection,
    cloudModelIds,
    visibleModels,
    globalApiEndpoint: defaultModelEndpoint,
    globalApiKey,
  };
}

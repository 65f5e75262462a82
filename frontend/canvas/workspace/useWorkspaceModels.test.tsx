import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { defaultModelSelection, modelCatalog, type ModelConfig, type ProjectModelSelection } from '../../generation/models/modelCatalog';
import {
  devSessionFailedMessage,
  directoryUnavailableMessage,
  useWorkspaceModels,
  visibleModelsOf,
  type WorkspaceModelServices,
  type WorkspaceModelsOptions,
} from './useWorkspaceModels';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakes(over: Partial<WorkspaceModelServices> = {}) {
  const stored: (readonly ModelConfig[])[] = [];
  const services: WorkspaceModelServices = {
    catalog: modelCatalog,
    sortModelsByUserOrder: (m) => m,
    applyRelaySettings: (m) => m,
    storeRelaySettings: (m) => stored.push(m),
    getCachedModelApiKey: async () => '',
    getGlobalApiKey: async () => '',
    hasAccountToken: () => true,
    createDevSession: vi.fn(async () => undefined),
    fetchModelList: vi.fn(async () => []),
    logWarn: vi.fn(),
    ...over,
  };
  return { services, stored };
}

function mount(services: WorkspaceModelServices, props: Partial<WorkspaceModelsOptions> = {}) {
  return renderHook((p: Partial<WorkspaceModelsOptions>) => useWorkspaceModels({ isHydrated: true, currentProjectId: 'p1', storedSelection: undefined, services, ...p }), {
    initialProps: props,
  });
}

const customized = (lists: ProjectModelSelection['visibleModelIds']): ProjectModelSelection => ({ customized: true, revision: 'project-model-selection-v6', visibleModelIds: lists });

describe('model list and keys at mount', () => {
  it('orders, applies relays, fills cached keys and the global key, and stores relay settings on every change', async () => {
    const reversed = (m: readonly ModelConfig[]) => [...m].reverse();
    const { services, stored } = fakes({
      sortModelsByUserOrder: reversed,
      applyRelaySettings: (m) => m.map((x) => (x.id === 'suno-5.5' ? { ...x, customRelayEnabled: true } : x)),
      getCachedModelApiKey: async (id) => (id === 'gpt-image-2' ? 'k-img' : ''),
      getGlobalApiKey: async () => 'g',
    });
    const { result } = mount(services);
    expect(result.current.models[0]).toMatchObject({ id: 'suno-5.5', customRelayEnabled: true });
    await waitFor(() => expect(result.current.globalApiKey).toBe('g'));
    await waitFor(() => expect(result.current.models.find((m) => m.id === 'gpt-image-2')?.apiKey).toBe('k-img'));
    expect(result.current.globalApiEndpoint).toBe('');
    const before = stored.length;
    expect(stored[0]).toHaveLength(51);
    act(() => result.current.setModels((prev) => prev.map((m) => (m.id === 'glm-5' ? { ...m, apiEndpoint: 'https://r' } : m))));
    expect(stored).toHaveLength(before + 1);
    expect(stored.at(-1)!.find((m) => m.id === 'glm-5')?.apiEndpoint).toBe('https://r');
  });

  it('drops answers that arrive after unmount', async () => {
    const keys = deferred<string>();
    const session = deferred<unknown>();
    const { services, stored } = fakes({ getCachedModelApiKey: () => keys.promise, hasAccountToken: () => false, createDevSession: vi.fn(() => session.promise) });
    const first = mount(services);
    const writes = stored.length;
    first.unmount();
    const directory = deferred<unknown[]>();
    const second = fakes({ fetchModelList: () => directory.promise });
    mount(second.services).unmount();
    await act(async () => {
      keys.resolve('late');
      session.resolve({});
      directory.reject(new Error('late failure'));
    });
    expect(services.fetchModelList).not.toHaveBeenCalled();
    expect(second.services.logWarn).not.toHaveBeenCalled();
    expect(stored).toHaveLength(writes);
  });
});

describe('development session and model directory', () => {
  it('with a token: no session, the directory is read and decides what is visible', async () => {
    const { services } = fakes({ fetchModelList: vi.fn(async () => [{ id: 'gpt-image-2' }, { id: 'doubao-seedance-2-0-260128' }, { id: 'nano-banana' }]) });
    const { result } = mount(services);
    expect(result.current.visibleModels).toEqual([]);
    await waitFor(() => expect(result.current.visibleModels.map((m) => m.id)).toEqual(['gpt-image-2', 'seedance-2.0']));
    expect(services.createDevSession).not.toHaveBeenCalled();
    expect(services.fetchModelList).toHaveBeenCalledWith('', '');
  });

  it('without a token: one session request first, then the directory', async () => {
    const session = deferred<unknown>();
    const order: string[] = [];
    const { services } = fakes({
      hasAccountToken: () => false,
      createDevSession: vi.fn(() => (order.push('session'), session.promise)),
      fetchModelList: vi.fn(async () => (order.push('directory'), [{ id: 'kimi-k3' }])),
    });
    const { result } = mount(services);
    await act(async () => undefined);
    expect(order).toEqual(['session']);
    await act(async () => session.resolve({}));
    await waitFor(() => expect(result.current.cloudModelIds.has('kimi-k3')).toBe(true));
    expect(order).toEqual(['session', 'directory']);
  });

  it('a failed session or directory logs and hides every model', async () => {
    const { services } = fakes({ hasAccountToken: () => false, createDevSession: vi.fn(async () => Promise.reject(new Error('down'))) });
    mount(services);
    await waitFor(() => expect(services.logWarn).toHaveBeenCalledTimes(2));
    expect(services.logWarn).toHaveBeenCalledWith('runtime', devSessionFailedMessage, expect.any(Error));
    expect(services.logWarn).toHaveBeenCalledWith('runtime', directoryUnavailableMessage, expect.any(Error));
    expect(services.fetchModelList).not.toHaveBeenCalled();

    const failing = fakes({ fetchModelList: vi.fn(async () => Promise.reject(new Error('boom'))) });
    const { result } = mount(failing.services);
    await waitFor(() => expect(failing.services.logWarn).toHaveBeenCalledWith('runtime', directoryUnavailableMessage, expect.any(Error)));
    expect(result.current.cloudModelIds.size).toBe(0);
    expect(result.current.visibleModels).toEqual([]);
  });
});

describe('project selection', () => {
  it('follows the stored selection by value and keeps its identity when nothing changed', () => {
    const { services } = fakes();
    const { result, rerender } = mount(services);
    expect(result.current.projectModelPreferences).toEqual(defaultModelSelection(modelCatalog));
    const imageOnly = customized({ image: ['mj-v7'] });
    rerender({ storedSelection: imageOnly });
    const taken = result.current.projectModelPreferences;
    expect(taken.visibleModelIds.image).toEqual(['mj-v7']);
    expect(taken.visibleModelIds.llm).toHaveLength(26);
    expect(result.current.modelPreferencesRef.current).toBe(taken);
    // The same selection with its keys in another order is the same value.
    rerender({ storedSelection: { visibleModelIds: { image: ['mj-v7'] }, revision: 'project-model-selection-v6', customized: true } });
    expect(result.current.projectModelPreferences).toBe(taken);
    rerender({ storedSelection: { ...imageOnly, customized: false } });
    expect(result.current.projectModelPreferences).toEqual(defaultModelSelection(modelCatalog));
  });

  it('waits for the store, and follows a change of project', () => {
    const { services } = fakes();
    const { result, rerender } = mount(services, { isHydrated: false, storedSelection: customized({ image: ['mj-v7'] }) });
    expect(result.current.projectModelPreferences.customized).toBe(false);
    rerender({ isHydrated: true, storedSelection: customized({ image: ['mj-v7'] }) });
    expect(result.current.projectModelPreferences.customized).toBe(true);
    rerender({ isHydrated: true, currentProjectId: 'p2', storedSelection: undefined });
    expect(result.current.projectModelPreferences.customized).toBe(false);
  });

  it('an edit of model fields does not undo a selection change that is not saved yet', () => {
    const { services } = fakes();
    const { result } = mount(services);
    const chosen = customized({ video: ['hailuo-h3'] });
    act(() => result.current.setProjectModelPreferences(chosen));
    act(() => result.current.setModels((prev) => prev.map((m) => (m.id === 'glm-5' ? { ...m, apiEndpoint: 'https://r' } : m))));
    expect(result.current.projectModelPreferences).toBe(chosen);
  });

  it('an opened file\'s selection goes through the same rule', () => {
    const { services } = fakes();
    const { result } = mount(services);
    act(() => result.current.applyStoredSelection({ customized: true, revision: 'project-model-selection-v6', visibleModelIds: { music: ['suno-5.5'] } }));
    expect(result.current.projectModelPreferences.visibleModelIds.music).toEqual(['suno-5.5']);
    expect(result.current.projectModelPreferences.visibleModelIds.image).toHaveLength(9);
  });
});

describe('visible models', () => {
  const byId = (id: string) => modelCatalog.find((m) => m.id === id)!;
  const selection = customized({ video: ['doubao-seedance-2-0-fast-filter-off'], image: ['gpt-image-2', 'nano-banana'] });
  it.each([
    ['empty directory', [], []],
    ['directory by catalog id', ['gpt-image-2'], ['gpt-image-2']],
    ['directory by request model id', ['gemini-2.5-flash-image'], ['nano-banana']],
    ['video through a provider id of the selection', ['seedance-2.0-fast-wide'], ['seedance-2.0-fast-wide']],
    ['offered but not selected', ['mj-v7', 'seedance-2.0-fast'], []],
  ])('%s', (_label, directory, expected) => {
    const models = ['gpt-image-2', 'nano-banana', 'mj-v7', 'seedance-2.0-fast', 'seedance-2.0-fast-wide'].map(byId);
    expect(visibleModelsOf(models, selection, new Set(directory)).map((m) => m.id)).toEqual(expected);
  });
});

// The operations of the model settings panel, apart from its drawing: visibility in
// the project's selection, ordering, field edits, the session cache of typed keys
// and connection tests. The panel keeps no data; every change goes through the
// host's updaters, applied to the latest value.
import { cacheModelApiKey, getGlobalApiKey, noteModelKeyTyped } from '../../store/modelApiKeys';
import type { chatCompletion } from '../requests/chat';
import { isModelVisibleInSelection, modelSelectionRevision, requestModelIdOf, type ModelCategory, type ModelConfig, type ProjectModelSelection } from './modelCatalog';
import { fetchModelList } from './modelList';
import { moveModel } from './modelOrder';
import { resolveRelay, relaySubmitUrl } from './relaySettings';
import { isSameVideoModel } from './videoCapability';
import type { testVideoRelay } from '../requests/video';

export type Updater<T> = (update: (previous: T) => T) => void;

/** The requests a connection test sends. The requests stand on the model tables, so the
 * app hands them in when it loads the workspace (`app/workspace.tsx`). */
export interface ConnectionRequests {
  chatCompletion: typeof chatCompletion;
  testVideoRelay: typeof testVideoRelay;
}

let connectionRequests: ConnectionRequests | null = null;

export function provideConnectionRequests(requests: ConnectionRequests): void {
  connectionRequests = requests;
}

function requestsForTests(): ConnectionRequests {
  if (!connectionRequests) throw new Error('connection tests: no requests handed in');
  return connectionRequests;
}

export const modelCategoryTabs: readonly { key: ModelCategory; textKey: string }[] = Object.freeze([
  { key: 'llm', textKey: 'llmCategory' },
  { key: 'image', textKey: 'imageCategory' },
  { key: 'video', textKey: 'videoCategory' },
  { key: 'music', textKey: 'musicCategory' },
]);

export const settingsTexts = {
  keepOne: '每种节点至少需要保留一个可用模型',
  hidAll: '已关闭当前分类模型显示，并保留第一个模型作为节点默认模型',
  testing: '正在测试连接',
  chatPrompt: '请只回复 OK',
  relayChatOk: '自有中转文字测试通过',
  officialChatOk: '文字生成测试通过',
  ziziOk: 'ZiZi /v8 鉴权通过，尚未实测生成 · ',
  relayListed: '目录可识别 · 尚未真实生成验证',
  officialListed: '官方目录可识别 · 尚未真实生成验证',
  notListed: '目录未列出该模型 · 不代表不可用，请以画布真实生成为准',
  noDirectory: '该线路不提供模型目录 · 尚未真实生成验证',
} as const;

export const categoryFlashMs = 180;
export const keyCacheDelayMs = 350;

const arrayOf = (selection: ProjectModelSelection | null | undefined, category: ModelCategory): string[] =>
  selection?.visibleModelIds?.[category] ?? [];

export function isShownInSelection(model: Pick<ModelConfig, 'id' | 'category'>, ids: readonly string[]): boolean {
  return isModelVisibleInSelection(model, { customized: true, revision: modelSelectionRevision, visibleModelIds: { [model.category]: [...ids] } });
}

/** Visible rows first, then hidden ones, each in list order. */
export function panelRows(models: readonly ModelConfig[], selection: ProjectModelSelection | null | undefined, category: ModelCategory) {
  const ids = arrayOf(selection, category);
  const ofTab = models.filter((m) => m.category === category).map((model) => ({ model, visible: isShownInSelection(model, ids) }));
  return [...ofTab.filter((r) => r.visible), ...ofTab.filter((r) => !r.visible)];
}

export const allVisible = (rows: readonly { visible: boolean }[]): boolean => rows.length > 0 && rows.every((r) => r.visible);

function withCategory(previous: ProjectModelSelection | null | undefined, category: ModelCategory, ids: string[]): ProjectModelSelection {
  return { customized: true, revision: modelSelectionRevision, visibleModelIds: { ...(previous?.visibleModelIds ?? {}), [category]: ids } };
}

export function toggleModelVisibility(
  model: ModelConfig, models: readonly ModelConfig[], setSelection: Updater<ProjectModelSelection | null>, showToast?: (text: string) => void,
): void {
  let refused = false;
  setSelection((previous) => {
    const ids = arrayOf(previous, model.category);
    const next = isShownInSelection(model, ids)
      ? ids.filter((id) => id !== model.id && !(model.category === 'video' && isSameVideoModel(model.id, id)))
      : [...ids, model.id];
    refused = !models.some((m) => m.category === model.category && isShownInSelection(m, next));
    return refused ? (previous as ProjectModelSelection) : withCategory(previous, model.category, next);
  });
  if (refused) showToast?.(settingsTexts.keepOne);
}

/** Show every row of the tab, or hide all but the first row. */
export function setCategoryVisibility(
  category: ModelCategory, show: boolean, models: readonly ModelConfig[], selection: ProjectModelSelection | null,
  setSelection: Updater<ProjectModelSelection | null>, showToast?: (text: string) => void,
): boolean {
  const rows = panelRows(models, selection, category);
  if (rows.length === 0) return false;
  const ids = show ? rows.map((r) => r.model.id) : [rows[0].model.id];
  setSelection((previous) => withCategory(previous, category, ids));
  if (!show) showToast?.(settingsTexts.hidAll);
  return true;
}

export function updateModelFields(setModels: Updater<readonly ModelConfig[]>, id: string, fields: Partial<ModelConfig>): void {
  setModels((previous) => previous.map((m) => (m.id === id ? { ...m, ...fields } : m)));
}

/** The fields an edit of the relay or the key writes: the last test no longer holds. */
export const untested = { connectionStatus: 'idle', connectionMessage: undefined } as const satisfies Partial<ModelConfig>;

export function moveModelInPanel(
  setModels: Updater<readonly ModelConfig[]>, selection: ProjectModelSelection | null, tab: ModelCategory, id: string, direction: -1 | 1,
): void {
  setModels((previous) => {
    const model = previous.find((m) => m.id === id);
    if (!model) return previous;
    const ids = arrayOf(selection, tab);
    const visible = isShownInSelection(model, ids);
    const peers = previous.filter((m) => m.category === model.category && isShownInSelection(m, ids) === visible).map((m) => m.id);
    return moveModel(previous, id, direction, peers);
  });
}

/** Per-model pending timers of the key cache; `cancelAll` runs when the panel closes. */
export function createKeyCacheTimers() {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const cancel = (id: string) => {
    const timer = timers.get(id);
    if (timer !== undefined) clearTimeout(timer);
    timers.delete(id);
  };
  return {
    scheduleModelKeyCache(id: string, key: string) {
      cancel(id);
      noteModelKeyTyped(id, key);
      timers.set(id, setTimeout(() => {
        timers.delete(id);
        cacheModelApiKey(id, key);
      }, keyCacheDelayMs));
    },
    flushModelKeyCache(id: string, key: string) {
      cancel(id);
      cacheModelApiKey(id, key);
    },
    cancelAll() {
      for (const timer of timers.values()) clearTimeout(timer);
      timers.clear();
    },
  };
}

export function relaySubmitAddress(model: Pick<ModelConfig, 'apiEndpoint' | 'customRelayProtocol'>): string {
  if (!String(model.apiEndpoint ?? '').trim()) return '';
  try {
    return relaySubmitUrl(model.apiEndpoint, model.customRelayProtocol ?? 'openai-v1') || '';
  } catch {
    return '';
  }
}

export const modelListingAliases: Readonly<Record<string, readonly string[]>> = Object.freeze({
  'mj-v7': ['mj_fast_imagine'],
  'mj-v8.1': ['mj_fast_imagine'],
  'mj-niji7': ['mj_fast_imagine'],
});

export function modelListingIds(model: Pick<ModelConfig, 'id' | 'modelId'>): string[] {
  const requestId = requestModelIdOf(model);
  const aliases = modelListingAliases[requestId] ?? modelListingAliases[model.id] ?? [];
  return [requestId, ...aliases].filter((id) => id.trim() !== '');
}

const messageOf = (error: unknown): string => (error instanceof Error ? error.message : error == null ? '' : String(error));

export function isMissingModelListError(error: unknown): boolean {
  const text = messageOf(error);
  return /\b404\b/i.test(text) || /not[_ -]?found/i.test(text) || /models?\s*(接口|endpoint).*不存在/i.test(text);
}

export interface ModelTestResult {
  id: string;
  status: 'success' | 'idle' | 'error';
  message: string;
}

async function testOne(model: ModelConfig, globalEndpoint: string, globalKey: string): Promise<ModelTestResult> {
  try {
    const route = resolveRelay(model, globalEndpoint, globalKey);
    if (model.category === 'llm') {
      await requestsForTests().chatCompletion(route.apiBase, route.apiKey, route.requestModelId, [{ role: 'user', content: settingsTexts.chatPrompt }]);
      return { id: model.id, status: 'success', message: route.usesCustomRelay ? settingsTexts.relayChatOk : settingsTexts.officialChatOk };
    }
    if (model.category === 'video' && route.usesCustomRelay && route.relayProtocol === 'zizi-v8') {
      await requestsForTests().testVideoRelay(route.apiBase, route.apiKey, route.relayProtocol);
      return { id: model.id, status: 'idle', message: settingsTexts.ziziOk + route.requestModelId };
    }
    const listed = new Set((await fetchModelList(route.apiBase, route.apiKey)).map((e) => String(e?.id ?? '').trim()));
    const wanted = route.usesCustomRelay ? [route.requestModelId] : modelListingIds(model);
    const found = wanted.some((id) => listed.has(id));
    const message = !found ? settingsTexts.notListed : route.usesCustomRelay ? settingsTexts.relayListed : settingsTexts.officialListed;
    return { id: model.id, status: 'idle', message };
  } catch (error) {
    if (model.category !== 'llm' && isMissingModelListError(error)) return { id: model.id, status: 'idle', message: settingsTexts.noDirectory };
    return { id: model.id, status: 'error', message: messageOf(error) };
  }
}

/** Tests the models in parallel; the results land together on the latest list. */
export async function testModelConnections(
  models: readonly ModelConfig[], setModels: Updater<readonly ModelConfig[]>, targets: { id?: string; category: ModelCategory },
  globalApiEndpoint: string, globalApiKey: string,
): Promise<ModelTestResult[]> {
  const storedKey = await getGlobalApiKey();
  const chosen = models.filter((m) => (targets.id !== undefined ? m.id === targets.id : m.category === targets.category));
  if (chosen.length === 0) return [];
  const ids = new Set(chosen.map((m) => m.id));
  setModels((previous) => previous.map((m) => (ids.has(m.id) ? { ...m, connectionStatus: 'testing', connectionMessage: settingsTexts.testing } : m)));
  const results = await Promise.all(chosen.map((m) => testOne(m, globalApiEndpoint ?? '', globalApiKey || storedKey)));
  const byId = new Map(results.map((r) => [r.id, r]));
  setModels((previous) => previous.map((m) => {
    const r = byId.get(m.id);
    return r ? { ...m, connectionStatus: r.status, connectionMessage: r.message } : m;
  }));
  return results;
}

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { cacheModelApiKey, clearModelApiKeyCacheForTests, getCachedModelApiKey } from '../../store/modelApiKeys';
import { ModelSettingsPanel } from './ModelSettingsPanel';
import { modelCatalog, type ModelConfig, type ProjectModelSelection } from './modelCatalog';
import { isMissingModelListError, modelListingIds, provideConnectionRequests } from './modelSettings';
import { chatCompletion } from '../requests/chat';
import { testVideoRelay } from '../requests/video';

// Relay requests go through the shell's HTTP bridge; here they go to the stubbed fetch.
vi.mock('../transport/transport', async (original) => {
  const real = await original<typeof import('../transport/transport')>();
  return { ...real, relayFetch: (url: string, init: RequestInit) => fetch(url, init) };
});

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, statusText: status === 200 ? 'OK' : 'Not Found', headers: { 'Content-Type': 'application/json' } });
let handler: (url: URL, init: RequestInit) => Response | Promise<Response>;
const requests: string[] = [];
let keyring: Record<string, () => Promise<unknown>>;

const desktop = () => {
  window.__MIVO_BRIDGE__ = { invoke: (cmd: string) => (keyring[cmd] ?? (async () => null))(), onEvent: () => undefined };
};

provideConnectionRequests({ chatCompletion, testVideoRelay });

beforeEach(() => {
  requests.length = 0;
  keyring = {};
  clearModelApiKeyCacheForTests();
  localStorage.clear();
  handler = (url) => (url.pathname.startsWith('/api/ai/model-routes') ? json({ routes: [] }) : json({ data: [] }));
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    if (!url.pathname.startsWith('/api/ai/model-routes')) requests.push(`${init.method ?? 'GET'} ${url.host}${url.pathname}`);
    return handler(url, init);
  });
});
afterEach(() => {
  cleanup();
  delete window.__MIVO_BRIDGE__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const catalog = () => modelCatalog.map((m) => ({ ...m })) as ModelConfig[];
const selectionOf = (ids: Partial<Record<string, string[]>>): ProjectModelSelection => ({ customized: true, revision: 'project-model-selection-v6', visibleModelIds: ids });

function mount(options: { models?: ModelConfig[]; selection?: ProjectModelSelection } = {}) {
  const toast = vi.fn();
  const state = { models: [] as ModelConfig[], selection: null as ProjectModelSelection | null };
  function Host() {
    const [models, setModels] = useState<ModelConfig[]>(options.models ?? catalog());
    const [selection, setSelection] = useState<ProjectModelSelection | null>(options.selection ?? selectionOf({ llm: ['deepseek-v4-flash'] }));
    state.models = models;
    state.selection = selection;
    return (
      <ModelSettingsPanel
        models={models}
        setModels={setModels as (u: unknown) => void}
        projectModelPreferences={selection}
        setProjectModelPreferences={setSelection as (u: unknown) => void}
        globalApiEndpoint=""
        globalApiKey=""
        isLight
        showToast={toast}
      />
    );
  }
  render(<I18nProvider><Host /></I18nProvider>);
  return { toast, state };
}

const row = (id: string) => screen.getByTestId(`model-row-${id}`);
const rowIds = () => screen.getAllByTestId(/^model-row-/).map((el) => el.dataset.testid!.slice('model-row-'.length));
const openTab = (label: string) => fireEvent.click(screen.getByRole('button', { name: label }));
const openCard = (id: string, name: string) => fireEvent.click(within(row(id)).getByRole('button', { name: `展开 ${name}` }));
const visibleIds = (state: { selection: ProjectModelSelection | null }, c: 'llm' | 'video' | 'image') => state.selection?.visibleModelIds[c];

describe('rules', () => {
  it('lists ids with their aliases and recognises missing-directory errors', () => {
    expect(modelListingIds({ id: 'mj-v8.1' })).toEqual(['mj-v8.1', 'mj_fast_imagine']);
    expect(modelListingIds({ id: 'nano-banana', modelId: 'gemini-2.5-flash-image' })).toEqual(['gemini-2.5-flash-image']);
    expect(['获取模型列表失败：404 Not Found。', 'NOT_FOUND', 'models endpoint 不存在', 'model 接口不存在', 'code 4040', new Error('not  found'), null].map(isMissingModelListError))
      .toEqual([true, true, true, true, false, false, false]);
  });
});

describe('visibility', () => {
  it('refuses to hide the last visible model of a category', () => {
    const { toast, state } = mount();
    const dot = within(row('deepseek-v4-flash')).getByTitle('点击从节点中隐藏');
    fireEvent.keyDown(dot, { key: 'Enter' });
    expect(toast).toHaveBeenCalledWith('每种节点至少需要保留一个可用模型');
    expect(visibleIds(state, 'llm')).toEqual(['deepseek-v4-flash']);
    expect(screen.queryByTestId('model-card')).toBeNull();
    fireEvent.keyDown(within(row('kimi-k3')).getByTitle('点击在节点中显示'), { key: ' ' });
    expect(visibleIds(state, 'llm')).toEqual(['deepseek-v4-flash', 'kimi-k3']);
    expect(rowIds().slice(0, 2)).toEqual(['deepseek-v4-flash', 'kimi-k3']);
  });

  it('hide-all keeps the first row, show-all shows every row in order', () => {
    const models = catalog();
    const video = models.filter((m) => m.category === 'video').map((m) => m.id);
    const { toast, state } = mount({ models, selection: selectionOf({ video: [...video] }) });
    openTab('视频');
    fireEvent.click(screen.getByRole('button', { name: '全部关闭' }));
    expect(toast).toHaveBeenCalledWith('已关闭当前分类模型显示，并保留第一个模型作为节点默认模型');
    expect(visibleIds(state, 'video')).toEqual([video[0]]);
    expect(state.selection?.customized).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: '全部开启' }));
    expect(visibleIds(state, 'video')).toEqual(rowIds());
    expect(screen.getByRole('button', { name: '全部关闭' })).toBeTruthy();
  });

  it('hiding a video model removes every entry naming the same model', () => {
    const { state } = mount({ selection: selectionOf({ video: ['seedance-2.0', 'seedance-2.0-fast-wide', 'doubao-seedance-2-0-fast-filter-off'] }) });
    openTab('视频');
    fireEvent.click(within(row('seedance-2.0-fast-wide')).getByTitle('点击从节点中隐藏'));
    expect(visibleIds(state, 'video')).toEqual(['seedance-2.0']);
  });
});

describe('order', () => {
  it('moves a hidden model only among hidden ones; the last visible row cannot move down', () => {
    const { state } = mount({ selection: selectionOf({ llm: ['deepseek-v4-flash', 'kimi-k3'] }) });
    const ids = rowIds();
    expect(ids.slice(0, 2)).toEqual(['deepseek-v4-flash', 'kimi-k3']);
    expect((within(row('kimi-k3')).getByRole('button', { name: /^下移/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(row(ids[2])).getByRole('button', { name: /^上移/ }).getAttribute('title')).toBe('已经是第一个');
    fireEvent.click(within(row(ids[3])).getByRole('button', { name: /^上移/ }));
    expect(rowIds().slice(0, 4)).toEqual([ids[0], ids[1], ids[3], ids[2]]);
    const llm = state.models.filter((m) => m.category === 'llm').map((m) => m.id);
    expect(llm.indexOf(ids[3])).toBeLessThan(llm.indexOf(ids[2]));
    expect(JSON.parse(localStorage.getItem('mivo-model-order-v1')!).llm.slice(0, 4)).toEqual(llm.slice(0, 4));
  });
});

describe('relay box and keys', () => {
  const relayModel = (id: string, fields: Partial<ModelConfig> = {}) => catalog().map((m) => (m.id === id ? { ...m, customRelayEnabled: true, apiEndpoint: 'https://relay.test', ...fields } : m));

  it('is absent outside the desktop shell', () => {
    mount();
    openCard('deepseek-v4-flash', 'DeepSeek V4 Flash');
    expect(screen.getByDisplayValue('deepseek-v4-flash')).toHaveProperty('readOnly', true);
    expect(screen.queryByTestId('relay-box')).toBeNull();
  });

  it('caches a typed key once, 350 ms after the last change or at blur', async () => {
    desktop();
    vi.useFakeTimers();
    mount({ models: relayModel('deepseek-v4-flash') });
    openCard('deepseek-v4-flash', 'DeepSeek V4 Flash');
    const field = screen.getByPlaceholderText('sk-... / 未配置');
    fireEvent.change(field, { target: { value: 'sk-a' } });
    await vi.advanceTimersByTimeAsync(200);
    fireEvent.change(field, { target: { value: 'sk-ab' } });
    await vi.advanceTimersByTimeAsync(349);
    expect(await getCachedModelApiKey('deepseek-v4-flash')).toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(await getCachedModelApiKey('deepseek-v4-flash')).toBe('sk-ab');
    fireEvent.change(field, { target: { value: 'sk-abc' } });
    fireEvent.blur(field);
    expect(await getCachedModelApiKey('deepseek-v4-flash')).toBe('sk-abc');
    // Web storage holds no key, only that one was typed.
    const stored = [localStorage, sessionStorage].flatMap((store) => Array.from({ length: store.length }, (_, i) => store.getItem(store.key(i) as string)));
    expect(stored.filter((v) => v?.includes('sk-'))).toEqual([]);
  });

  it.each([
    ['saved', '存入钥匙串', { set_model_api_key: async () => null }, '已保存到系统钥匙串'],
    ['save refused as a string', '存入钥匙串', { set_model_api_key: () => Promise.reject('denied') }, '钥匙串保存失败'],
    ['save timed out', '存入钥匙串', { set_model_api_key: () => new Promise(() => undefined) }, '钥匙串保存失败：系统钥匙串响应超时'],
    ['read refused as a string', '从钥匙串读取', { get_model_api_key: () => Promise.reject('denied') }, '钥匙串读取失败'],
    ['read timed out', '从钥匙串读取', { get_model_api_key: () => new Promise(() => undefined) }, '钥匙串中没有该模型的密钥'],
    ['read empty', '从钥匙串读取', { get_model_api_key: async () => '' }, '钥匙串中没有该模型的密钥'],
  ])('keyring %s', async (_case, button, answers, text) => {
    desktop();
    keyring = answers;
    cacheModelApiKey('kimi-k3', 'typed');
    const { toast, state } = mount({ models: relayModel('kimi-k3', { apiKey: 'typed' }) });
    openCard('kimi-k3', 'Kimi K3');
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(toast).toHaveBeenCalled());
    expect(toast).toHaveBeenCalledWith(text);
    expect(state.models.find((m) => m.id === 'kimi-k3')!.apiKey).toBe('typed');
    expect(await getCachedModelApiKey('kimi-k3')).toBe('typed');
  });

  it('reads a stored key into the field', async () => {
    desktop();
    keyring = { get_model_api_key: async () => 'sk-stored' };
    const { toast, state } = mount({ models: relayModel('kimi-k3', { connectionStatus: 'error', connectionMessage: 'x' }) });
    openCard('kimi-k3', 'Kimi K3');
    fireEvent.click(screen.getByRole('button', { name: '从钥匙串读取' }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith('已从系统钥匙串读取'));
    expect(state.models.find((m) => m.id === 'kimi-k3')).toMatchObject({ apiKey: 'sk-stored', connectionStatus: 'idle', connectionMessage: undefined });
  });

  it('shows the submit address of a video relay', () => {
    desktop();
    mount({ models: relayModel('seedance-2.0', { apiEndpoint: 'https://relay.test/v8', customRelayProtocol: 'zizi-v8' }), selection: selectionOf({ video: ['seedance-2.0'] }) });
    openTab('视频');
    openCard('seedance-2.0', 'Seedance 2.0');
    expect(screen.getByTestId('relay-submit-address').textContent).toBe('实际提交：https://relay.test/v8/videos/generations');
  });
});

describe('connection tests', () => {
  const statusOf = (state: { models: ModelConfig[] }, id: string) => {
    const m = state.models.find((x) => x.id === id)!;
    return [m.connectionStatus, m.connectionMessage];
  };

  it('tests the llm tab in parallel, applies results together on the latest list', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    handler = async (url) => {
      if (url.pathname === '/api/ai/chat/completions') {
        await gate;
        return json({ content: 'OK' });
      }
      return json({ routes: [] });
    };
    const { state } = mount();
    fireEvent.click(screen.getByRole('button', { name: '测试当前分类连接' }));
    const llm = state.models.filter((m) => m.category === 'llm');
    await waitFor(() => expect(requests.filter((r) => r.endsWith('/api/ai/chat/completions'))).toHaveLength(llm.length));
    expect(statusOf(state, 'kimi-k3')).toEqual(['testing', '正在测试连接']);
    release();
    await waitFor(() => expect(statusOf(state, 'kimi-k3')).toEqual(['success', '文字生成测试通过']));
    expect(state.models.filter((m) => m.category === 'llm').every((m) => m.connectionStatus === 'success')).toBe(true);
  });

  it.each([
    ['an llm model on its relay', 'kimi-k3', 'llm', { customRelayEnabled: true, apiEndpoint: 'https://relay.test', apiKey: 'sk-1' },
      (url: URL) => (url.pathname === '/v1/chat/completions' ? json({ choices: [{ message: { content: 'OK' } }] }) : json({})), ['success', '自有中转文字测试通过']],
    ['mj-v7 listed under its alias', 'mj-v7', 'image', {}, () => json({ data: [{ id: 'mj_fast_imagine' }] }), ['idle', '官方目录可识别 · 尚未真实生成验证']],
    ['an image relay without a model list', 'gpt-image-2', 'image', { customRelayEnabled: true, apiEndpoint: 'https://relay.test', apiKey: 'sk-1' },
      () => json({ error: 'nope' }, 404), ['idle', '该线路不提供模型目录 · 尚未真实生成验证']],
    ['a relay switched on without an address', 'gpt-image-2', 'image', { customRelayEnabled: true, apiEndpoint: '', apiKey: 'sk-1' },
      () => json({}), ['error', '当前模型已启用自有中转，请先填写中转地址。']],
    ['a ZiZi video relay', 'seedance-2.0', 'video', { customRelayEnabled: true, apiEndpoint: 'https://relay.test', apiKey: 'sk-1', customRelayProtocol: 'zizi-v8', customRelayModelId: 'zz-1' },
      () => json({}, 404), ['idle', 'ZiZi /v8 鉴权通过，尚未实测生成 · zz-1']],
  ])('%s', async (_case, id, category, fields, answer, expected) => {
    desktop();
    handler = (url) => (url.pathname.startsWith('/api/ai/model-routes') ? json({ routes: [] }) : answer(url));
    const models = catalog().map((m) => (m.id === id ? { ...m, ...fields } : m));
    const { state } = mount({ models, selection: selectionOf({ [category]: [id] }) });
    openTab({ llm: '文本', image: '图像', video: '视频' }[category]!);
    const name = models.find((m) => m.id === id)!.name;
    openCard(id, name);
    fireEvent.click(screen.getByRole('button', { name: category === 'llm' ? '验证文字请求' : '检查接入' }));
    await waitFor(() => expect(statusOf(state, id)).toEqual(expected));
    if (expected[0] === 'error') expect(requests).toEqual([]);
    expect(screen.getByTestId('connection-message').textContent).toBe(expected[1]);
  });
});

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import {
  defaultModelSelection,
  isModelVisibleInSelection,
  modelCatalog,
  requestModelIdOf,
  resolveProjectModelSelection,
  type ModelConfig,
} from './modelCatalog';
import { moveModel, sortModelsByUserOrder } from './modelOrder';
import { applyRelaySettings, storeRelaySettings } from './relaySettings';
import { createDevSession, isDevelopmentBuild } from '../account/accountClient';
import { cloudModelIdsOf, fetchModelList } from './modelList';
import { isSameVideoModel } from './videoCapability';

const origin = vi.hoisted(() => ({ value: '' }));
vi.mock('../../shell/storageKeys', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../shell/storageKeys')>()),
  accountServiceOrigin: () => origin.value,
}));

const byId = (id: string) => modelCatalog.find((m) => m.id === id)!;
const model = (id: string, category: ModelConfig['category']): ModelConfig => ({ id, name: id, provider: '', category, apiEndpoint: '', apiKey: '', connectionStatus: 'idle' });

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.__MIVO_BRIDGE__;
});
const desktop = () => {
  window.__MIVO_BRIDGE__ = { invoke: async () => null, onEvent: () => undefined };
};

describe('catalog and default selection', () => {
  it('holds 51 models and the default lists of the full catalog and of a smaller list', () => {
    expect(modelCatalog).toHaveLength(51);
    const full = defaultModelSelection();
    expect(full.customized).toBe(false);
    expect(full.revision).toBe('project-model-selection-v6');
    expect(full.visibleModelIds.llm).toHaveLength(26);
    expect(full.visibleModelIds.image).toHaveLength(9);
    expect(full.visibleModelIds.image).not.toContain('nano-banana');
    expect(full.visibleModelIds.video).toHaveLength(9);
    expect(full.visibleModelIds.video).not.toContain('happyhorse-1.0');
    expect(full.visibleModelIds.music).toEqual(['doubao-seed-audio-1.0', 'suno-5.5']);
    const noHailuo = defaultModelSelection(modelCatalog.filter((m) => m.id !== 'hailuo-h3'));
    expect(noHailuo.visibleModelIds.video).toHaveLength(8);
  });

  it.each([
    [byId('seedance-2.0'), 'doubao-seedance-2-0-260128'],
    [byId('gpt-image-2'), 'gpt-image-2'],
    [{ id: 'x', modelId: '   ' }, 'x'],
    [{ id: 'x', modelId: ' y ' }, 'y'],
    [null, ''],
  ])('requestModelIdOf(%j) is %j', (m, expected) => {
    expect(requestModelIdOf(m as never)).toBe(expected);
  });

  it('shows video models through any id of the same model', () => {
    const selection = { customized: true, revision: 'project-model-selection-v6', visibleModelIds: { video: ['doubao-seedance-2-0-fast-filter-off'] } };
    expect(isModelVisibleInSelection(byId('seedance-2.0-fast-wide'), selection)).toBe(true);
    expect(isModelVisibleInSelection(byId('seedance-2.0-fast'), selection)).toBe(false);
    expect(isModelVisibleInSelection(byId('gpt-image-2'), selection)).toBe(false);
    expect(isSameVideoModel('seedance-2.0', 'doubao-seedance-2-0-260128')).toBe(true);
    expect(isSameVideoModel('seedance-2.0', '')).toBe(false);
  });
});

describe('project selection', () => {
  const defaults = defaultModelSelection(modelCatalog);
  it.each([
    ['absent', undefined, defaults],
    ['not customised, whatever it lists', { customized: false, revision: 'project-model-selection-v6', visibleModelIds: { image: ['mj-v7'] } }, defaults],
    ['customised of an older revision', { customized: true, revision: 'v5', visibleModelIds: { image: ['mj-v7'] } }, defaults],
    [
      'customised with only an image list',
      { customized: true, revision: 'project-model-selection-v6', visibleModelIds: { image: ['mj-v7'] } },
      { ...defaults, customized: true, visibleModelIds: { ...defaults.visibleModelIds, image: ['mj-v7'] } },
    ],
    [
      'customised with an empty video list',
      { customized: true, revision: 'project-model-selection-v6', visibleModelIds: { video: [] } },
      { ...defaults, customized: true, visibleModelIds: { ...defaults.visibleModelIds, video: [] } },
    ],
  ])('%s', (_label, stored, expected) => {
    expect(resolveProjectModelSelection(stored, modelCatalog)).toEqual(expected);
  });

  it('keeps a customised image list when the defaults change', () => {
    const stored = { customized: true, revision: 'project-model-selection-v6', visibleModelIds: { image: ['mj-v7'] } };
    const fewer = modelCatalog.filter((m) => m.id !== 'hailuo-h3');
    const result = resolveProjectModelSelection(stored, fewer);
    expect(result.visibleModelIds.image).toEqual(['mj-v7']);
    expect(result.visibleModelIds.video).toHaveLength(8);
  });
});

describe('model order', () => {
  const list = [model('a', 'llm'), model('b', 'llm'), model('c', 'llm'), model('i1', 'image'), model('i2', 'image')];
  it('reorders each block in place: stored ids first, the rest in catalog order, unknown ids ignored', () => {
    localStorage.setItem('mivo-model-order-v1', JSON.stringify({ llm: ['c', 'zz', 'a'], image: ['i2'] }));
    expect(sortModelsByUserOrder(list).map((m) => m.id)).toEqual(['c', 'a', 'b', 'i2', 'i1']);
    localStorage.setItem('mivo-model-order-v1', '[not json');
    expect(sortModelsByUserOrder(list).map((m) => m.id)).toEqual(['a', 'b', 'c', 'i1', 'i2']);
  });

  it('moves among peers only, and stores nothing when it cannot move', () => {
    expect(moveModel(list, 'a', -1)).toBe(list);
    expect(moveModel(list, 'c', 1)).toBe(list);
    expect(localStorage.getItem('mivo-model-order-v1')).toBeNull();
    const moved = moveModel(list, 'c', -1, ['a', 'c']);
    expect(moved.map((m) => m.id)).toEqual(['c', 'b', 'a', 'i1', 'i2']);
    expect(JSON.parse(localStorage.getItem('mivo-model-order-v1')!)).toEqual({ llm: ['c', 'b', 'a'], image: ['i1', 'i2'] });
  });
});

describe('relay settings', () => {
  const list = [model('m1', 'video'), model('m2', 'llm')];
  it('round-trips in the desktop shell without the key', () => {
    desktop();
    const edited = [{ ...list[0], customRelayEnabled: true, apiEndpoint: ' https://relay.example/v8 ', customRelayProtocol: 'zizi-v8', customRelayModelId: ' r1 ', apiKey: 'secret' }, list[1]];
    expect(storeRelaySettings(edited)).toBe(true);
    const stored = localStorage.getItem('mivoai.desktop-model-relays.v1')!;
    expect(stored).not.toContain('secret');
    expect(JSON.parse(stored)).toEqual({
      m1: { enabled: true, endpoint: 'https://relay.example/v8', protocol: 'zizi-v8', modelId: 'r1' },
      m2: { enabled: false, endpoint: '', protocol: 'openai-v1', modelId: '' },
    });
    const applied = applyRelaySettings(list);
    expect(applied[0]).toMatchObject({ customRelayEnabled: true, apiEndpoint: 'https://relay.example/v8', customRelayProtocol: 'zizi-v8', customRelayModelId: 'r1', apiKey: '' });
  });

  it('reads odd entries conservatively and ignores unreadable values', () => {
    desktop();
    localStorage.setItem('mivoai.desktop-model-relays.v1', JSON.stringify({ m1: { enabled: 'true', endpoint: 5, protocol: 'nope' } }));
    expect(applyRelaySettings(list)[0]).toMatchObject({ customRelayEnabled: false, apiEndpoint: '', customRelayProtocol: 'openai-v1', customRelayModelId: '' });
    for (const bad of ['{oops', '[1]', '"x"']) {
      localStorage.setItem('mivoai.desktop-model-relays.v1', bad);
      expect(applyRelaySettings(list)).toBe(list);
    }
  });

  it('neither reads nor writes in a browser', () => {
    localStorage.setItem('mivoai.desktop-model-relays.v1', JSON.stringify({ m1: { enabled: true } }));
    expect(applyRelaySettings(list)).toBe(list);
    storeRelaySettings([list[1]]);
    expect(JSON.parse(localStorage.getItem('mivoai.desktop-model-relays.v1')!)).toEqual({ m1: { enabled: true } });
  });
});

describe('account service at mount', () => {
  let server: Server;
  const requests: { url: string; auth?: string }[] = [];
  let modelsAnswer: { status: number; body: string } = { status: 200, body: '{}' };
  beforeAll(async () => {
    server = createServer((req, res) => {
      requests.push({ url: req.url ?? '', auth: req.headers.authorization });
      if (req.url === '/api/auth/dev-session') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ token: 'dev-token', user: { id: 'dev-1', account: 'dev' }, starBalance: 5 }));
        return;
      }
      res.writeHead(modelsAnswer.status, { 'Content-Type': 'application/json' });
      res.end(modelsAnswer.body);
    });
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    origin.value = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  });
  afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
  beforeEach(() => {
    requests.length = 0;
  });

  it('asks for no development session in a production build', async () => {
    expect(isDevelopmentBuild({ DEV: false, PROD: true })).toBe(false);
    await expect(createDevSession({ DEV: false })).resolves.toBeUndefined();
    expect(requests).toEqual([]);
    expect(localStorage.getItem('mivo_ai_studio_cloud_token')).toBeNull();
  });

  it('stores the development session of a development build', async () => {
    const session = await createDevSession({ DEV: true });
    expect(session?.user.id).toBe('dev-1');
    expect(localStorage.getItem('mivo_ai_studio_cloud_token')).toBe('dev-token');
    expect(localStorage.getItem('mivo_ai_studio_cloud_account_id')).toBe('dev-1');
    expect(JSON.parse(localStorage.getItem('mivo_ai_studio_cached_account_session')!)).toEqual({ ok: true, user: { id: 'dev-1', account: 'dev' }, starBalance: 5 });
  });

  it('reads the directory with the token, and answers an empty list on any failure', async () => {
    localStorage.setItem('mivo_ai_studio_cloud_token', 'tok');
    modelsAnswer = { status: 200, body: JSON.stringify({ data: [{ id: ' gpt-image-2 ' }, { id: '' }, { id: 7 }, {}, null] }) };
    const list = await fetchModelList('', '');
    expect(requests).toEqual([{ url: '/api/ai/models', auth: 'Bearer tok' }]);
    expect([...cloudModelIdsOf(list)]).toEqual(['gpt-image-2', '7']);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    for (const answer of [{ status: 500, body: '{}' }, { status: 200, body: 'not json' }, { status: 200, body: '{"data":"x"}' }]) {
      modelsAnswer = answer;
      await expect(fetchModelList('', '')).resolves.toEqual([]);
    }
    expect(warn.mock.calls.filter((c) => c[0] === 'Cloud model list unavailable:')).toHaveLength(2);
    warn.mockRestore();
  });
});

import { afterEach, describe, expect, it } from 'vitest';
import type { ModelConfig } from './modelCatalog';
import {
  describeRoute,
  normalizeRelayEndpoint,
  relayProtocolInfo,
  relayProviderLabel,
  relaySubmitUrl,
  resolveRelay,
} from './relaySettings';
import { cacheModelApiKey, clearModelApiKeyCacheForTests, typedKeyGoneMessage } from '../../store/modelApiKeys';

const invalid = '自有中转地址格式不正确，请填写完整的 https:// 地址。';
const insecure = '自有中转仅支持 HTTPS；本机调试可使用 localhost。';

afterEach(() => {
  delete window.__MIVO_BRIDGE__;
  sessionStorage.clear();
});
const desktop = () => {
  window.__MIVO_BRIDGE__ = { invoke: async () => null, onEvent: () => undefined };
};

describe('normalizeRelayEndpoint', () => {
  it.each([
    [' https://h.example/v1/ ', 'openai-v1', 'https://h.example'],
    [' https://h.example/v1/ ', 'zizi-v8', 'https://h.example/v1'],
    ['https://h.example/api/V1/Chat/Completions', 'openai-v1', 'https://h.example/api'],
    ['https://h.example/v1/images/generations', 'openai-v1', 'https://h.example'],
    ['https://h.example/proxy/v1beta', 'openai-v1', 'https://h.example/proxy/v1beta'],
    ['https://h.example/v8/videos/generations', 'zizi-v8', 'https://h.example'],
    ['https://h.example/x/api/v3', 'wetoken-seedance-v3', 'https://h.example/x'],
    ['https://h.example/v1?key=1#frag', 'openai-v1', 'https://h.example'],
    ['HTTPS://H.Example:443/base/', 'unknown-protocol', 'https://h.example/base'],
    ['http://localhost:8787/relay/openai/v1', 'openai-v1', 'http://localhost:8787/relay/openai'],
    ['http://127.0.0.1:9000', 'openai-v1', 'http://127.0.0.1:9000'],
    ['   ', 'openai-v1', ''],
  ])('%j under %s is %j', (address, protocol, expected) => {
    expect(normalizeRelayEndpoint(address, protocol)).toBe(expected);
  });

  it.each([
    ['http://relay.example/v1', insecure],
    ['ftp://localhost/v1', insecure],
    ['http://localhost.example.com', insecure],
    ['relay.example/v1', invalid],
    ['not a url', invalid],
  ])('refuses %j', (address, message) => {
    expect(() => normalizeRelayEndpoint(address)).toThrow(message);
    expect(() => relaySubmitUrl(address, 'zizi-v8')).toThrow(message);
  });

  it('builds the submit address of a video relay', () => {
    expect(relaySubmitUrl('https://h.example/v8/', 'zizi-v8')).toBe('https://h.example/v8/videos/generations');
    expect(relaySubmitUrl('', 'zizi-v8')).toBe('');
    expect(relayProtocolInfo('bogus').id).toBe('openai-v1');
  });
});

describe('resolveRelay and describeRoute', () => {
  const base: ModelConfig = {
    id: 'seedance-2.0', name: 'S', provider: 'p', category: 'video', modelId: ' doubao-seedance-2-0-260128 ',
    apiEndpoint: 'https://api.zizi.ai/v8', apiKey: ' sk-1 ', connectionStatus: 'idle',
    customRelayEnabled: true, customRelayProtocol: 'zizi-v8', customRelayModelId: ' relay-model ',
  };

  it('uses the own relay only in the desktop shell and only when switched on', () => {
    expect(resolveRelay(base, '', ' g ')).toEqual({ apiBase: '', apiKey: 'g', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: 'doubao-seedance-2-0-260128' });
    desktop();
    expect(resolveRelay(base, '', '')).toEqual({ apiBase: 'https://api.zizi.ai', apiKey: 'sk-1', usesCustomRelay: true, relayProtocol: 'zizi-v8', requestModelId: 'relay-model' });
    expect(resolveRelay({ ...base, customRelayEnabled: false }, '', '').usesCustomRelay).toBe(false);
    expect(resolveRelay({ ...base, customRelayEnabled: 'true' as never }, '', '').usesCustomRelay).toBe(false);
    expect(resolveRelay({ ...base, customRelayModelId: ' ', modelId: undefined }, '', '').requestModelId).toBe('seedance-2.0');
  });

  it.each([
    ['a bad address before the missing key', { apiEndpoint: 'http://relay.example', apiKey: '' }, insecure],
    ['the address first', { apiEndpoint: ' ', apiKey: '', customRelayModelId: '' }, '当前模型已启用自有中转，请先填写中转地址。'],
    ['then the key', { apiKey: '  ' }, '当前模型已启用自有中转，请先填写 API Key。'],
    ['then the model id', { id: ' ', modelId: '', customRelayModelId: '' }, '当前模型已启用自有中转，请先填写中转模型 ID。'],
  ])('an incomplete relay fails: %s', (_label, change, message) => {
    desktop();
    expect(() => resolveRelay({ ...base, ...change }, '', '')).toThrow(message);
  });

  it('a key typed before a reload and gone with it says so', () => {
    desktop();
    cacheModelApiKey(base.id, 'sk-typed');
    clearModelApiKeyCacheForTests();
    expect(() => resolveRelay({ ...base, apiKey: '' }, '', '')).toThrow(`当前模型已启用自有中转，请先填写 API Key。${typedKeyGoneMessage}`);
  });

  it('describes the official channel, a loopback relay and other hosts', () => {
    expect(describeRoute({ apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: 'm' })).toEqual({
      routeMode: 'official', provider: 'unknown', endpointHost: '', relayProtocol: 'openai-v1', providerRequestModel: 'm', fallbackAllowed: true,
    });
    const relay = (apiBase: string) => describeRoute({ apiBase, apiKey: 'k', usesCustomRelay: true, relayProtocol: 'zizi-v8', requestModelId: 'r' });
    expect(relay('http://localhost:8787/relay/zizi')).toEqual({
      routeMode: 'custom', provider: 'local', endpointHost: 'localhost', relayProtocol: 'zizi-v8', providerRequestModel: 'r', fallbackAllowed: false, pointsCharged: 0,
    });
    expect(relay('https://My.Relay.example/v1')).toMatchObject({ provider: 'my.relay.example', endpointHost: 'my.relay.example' });
    expect(relay('https://api.zizi.ai')).toMatchObject({ provider: 'zizi' });
    expect(relayProviderLabel('gen.wetoken.ai')).toBe('wetoken');
    expect(relayProviderLabel('app.mivo.studio')).toBe('mivoai');
    expect(relayProviderLabel('notzizi.ai')).toBe('notzizi.ai');
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  cacheModelApiKey,
  clearModelApiKeyCacheForTests,
  getCachedModelApiKey,
  getGlobalApiKey,
  loadModelApiKey,
  missingKeyReason,
  noteModelKeyTyped,
  saveModelApiKey,
  storedKeyGoneMessage,
  typedKeyGoneMessage,
} from './modelApiKeys';

type Answer = () => Promise<unknown>;
let answers: Record<string, Answer>;
const calls: Array<[string, unknown]> = [];

function desktop() {
  window.__MIVO_BRIDGE__ = {
    invoke: (cmd: string, args?: unknown) => {
      calls.push([cmd, args]);
      return (answers[cmd] ?? (async () => null))();
    },
    onEvent: () => undefined,
  };
}
const never: Answer = () => new Promise(() => undefined);

beforeEach(() => {
  answers = {};
  calls.length = 0;
  clearModelApiKeyCacheForTests();
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => {
  delete window.__MIVO_BRIDGE__;
  vi.useRealTimers();
});

describe('key cache', () => {
  it('keeps keys untrimmed and drops blank ones', async () => {
    cacheModelApiKey('m', '  k  ');
    expect(await getCachedModelApiKey('m')).toBe('  k  ');
    cacheModelApiKey('m', '   ');
    expect(await getCachedModelApiKey('m')).toBe('');
  });
});

describe('a key gone with a reload', () => {
  // The cache lives as long as the page; session storage outlives a reload.
  const reload = () => clearModelApiKeyCacheForTests();
  it.each([
    ['typed and not stored', async () => cacheModelApiKey('m', 'sk-typed'), typedKeyGoneMessage],
    // The panel closed before the cache took the key.
    ['typed, the cache not yet written', async () => noteModelKeyTyped('m', 'sk-typed'), typedKeyGoneMessage],
    ['stored in the keychain', async () => {
      desktop();
      await saveModelApiKey('m', 'sk-stored');
    }, storedKeyGoneMessage],
    ['read from the keychain', async () => {
      desktop();
      answers.get_model_api_key = async () => 'sk-read';
      await loadModelApiKey('m');
    }, storedKeyGoneMessage],
    ['typed, then cleared', async () => {
      cacheModelApiKey('m', 'sk-typed');
      noteModelKeyTyped('m', ' ');
      cacheModelApiKey('m', ' ');
    }, null],
    ['never given', async () => undefined, null],
  ])('%s: after the reload the reason is named, and no key is in web storage', async (_l, give, reason) => {
    await give();
    reload();
    expect(missingKeyReason('m')).toBe(reason);
    expect(missingKeyReason('other')).toBeNull();
    for (const store of [sessionStorage, localStorage])
      for (let i = 0; i < store.length; i++) expect(store.getItem(store.key(i) as string)).not.toMatch(/sk-/);
  });

  it('a key the page still holds needs no reason', () => {
    cacheModelApiKey('m', 'sk-typed');
    expect(missingKeyReason('m')).toBeNull();
  });
});

describe('global key', () => {
  it('browser: local storage first, then session storage, and writes nothing', async () => {
    sessionStorage.setItem('globalApiKey', 's');
    expect(await getGlobalApiKey()).toBe('s');
    expect(localStorage.length).toBe(0);
    localStorage.setItem('globalApiKey', 'l');
    expect(await getGlobalApiKey()).toBe('l');
  });
  it('desktop: session storage only', async () => {
    desktop();
    localStorage.setItem('globalApiKey', 'l');
    expect(await getGlobalApiKey()).toBe('');
    sessionStorage.setItem('globalApiKey', 's');
    expect(await getGlobalApiKey()).toBe('s');
  });
});

describe('credential store (desktop)', () => {
  it.each([
    ['a stored key', async () => 'k1', 'k1', 'k1'],
    ['a missing entry', async () => null, '', 'old'],
    ['an empty answer', async () => '', '', 'old'],
  ])('loading %s: the answer, and the cache keeps any key typed before', async (_l, answer, expected, cached) => {
    desktop();
    cacheModelApiKey('m', 'old');
    answers.get_model_api_key = answer;
    expect(await loadModelApiKey('m')).toBe(expected);
    expect(await getCachedModelApiKey('m')).toBe(cached);
    expect(calls).toEqual([['get_model_api_key', { modelId: 'm' }]]);
  });

  it('a load that times out answers empty and keeps the cached key; so does a failing one', async () => {
    desktop();
    vi.useFakeTimers();
    cacheModelApiKey('m', 'old');
    answers.get_model_api_key = never;
    const pending = loadModelApiKey('m');
    await vi.advanceTimersByTimeAsync(1500);
    expect(await pending).toBe('');
    expect(await getCachedModelApiKey('m')).toBe('old');
    answers.get_model_api_key = () => Promise.reject('无效的模型 ID');
    await expect(loadModelApiKey('m')).rejects.toBe('无效的模型 ID');
    expect(await getCachedModelApiKey('m')).toBe('old');
  });

  it('saves the trimmed key, refuses a blank one and leaves the cache alone on a time-out', async () => {
    desktop();
    await expect(saveModelApiKey('m', '   ')).rejects.toThrow('请先填写 API Key');
    expect(calls).toEqual([]);
    await saveModelApiKey('m', '  k2 ');
    expect(calls).toEqual([['set_model_api_key', { modelId: 'm', value: 'k2' }]]);
    expect(await getCachedModelApiKey('m')).toBe('k2');
    vi.useFakeTimers();
    answers.set_model_api_key = never;
    const pending = saveModelApiKey('m', 'k3');
    const failed = expect(pending).rejects.toThrow('系统钥匙串响应超时');
    await vi.advanceTimersByTimeAsync(1500);
    await failed;
    expect(await getCachedModelApiKey('m')).toBe('k2');
  });

  it('does nothing in the browser build', async () => {
    await expect(loadModelApiKey('m')).resolves.toBe('');
    await expect(saveModelApiKey('m', 'k')).resolves.toBeUndefined();
    expect(await getCachedModelApiKey('m')).toBe('');
  });
});

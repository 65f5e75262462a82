// API keys of the relays: the global key from web storage, a page-lifetime cache of
// per-model keys and, in the desktop build, the credential store behind two native
// commands. No key is ever written to web storage.
import { isDesktop } from '../shell/ipc';
import { getModelApiKey, setModelApiKey } from './nativeCommands';
import { setCachedSecretSource } from '../shell/secrets';
import { outsideKeys } from '../shell/storageKeys';

export const keychainTimeoutMs = 1500;
export const blankKeyMessage = '请先填写 API Key';
export const keychainTimeoutMessage = '系统钥匙串响应超时';

const cache = new Map<string, string>();

function readStorage(kind: 'localStorage' | 'sessionStorage', key: string): string {
  try {
    return globalThis[kind]?.getItem(key) ?? '';
  } catch {
    return '';
  }
}

export async function getGlobalApiKey(): Promise<string> {
  if (isDesktop()) return readStorage('sessionStorage', outsideKeys.globalApiKey);
  return readStorage('localStorage', outsideKeys.globalApiKey) || readStorage('sessionStorage', outsideKeys.globalApiKey);
}

// The keys cached this session, for scrubbing them out of logs.
setCachedSecretSource(() => [...cache.values()]);

export async function getCachedModelApiKey(modelId: string): Promise<string> {
  return cache.get(modelId) ?? '';
}

/** A blank text removes the entry; any other text is kept as given. */
export function cacheModelApiKey(modelId: string, key: string): void {
  if (key.trim() === '') cache.delete(modelId);
  else cache.set(modelId, key);
}

const timedOut = Symbol('timed out');

/** The command's answer when it comes within the time-out, else `undefined`; a
 * command failure that comes first is passed on. */
export function withKeychainTimeout<T>(pending: Promise<T>, ms: number = keychainTimeoutMs): Promise<T | undefined> {
  return raceTimeout(pending, ms).then((v) => (v === timedOut ? undefined : v));
}

function raceTimeout<T>(pending: Promise<T>, ms: number): Promise<T | typeof timedOut> {
  return Promise.race([pending, new Promise<typeof timedOut>((resolve) => setTimeout(() => resolve(timedOut), ms))]);
}

export async function loadModelApiKey(modelId: string): Promise<string> {
  if (!isDesktop()) return '';
  const answer = await withKeychainTimeout(getModelApiKey(modelId));
  const key = typeof answer === 'string' ? answer : '';
  // No entry or no answer in time says nothing about the key typed this session.
  if (key.trim() !== '') cacheModelApiKey(modelId, key);
  return key;
}

export async function saveModelApiKey(modelId: string, key: string): Promise<void> {
  if (!isDesktop()) return;
  const value = key.trim();
  if (!value) throw new Error(blankKeyMessage);
  const answer = await raceTimeout(setModelApiKey(modelId, value).then(() => true), keychainTimeoutMs);
  if (answer === timedOut) throw new Error(keychainTimeoutMessage);
  cacheModelApiKey(modelId, value);
}

/** Test hook: the cache lives as long as the page. */
export function clearModelApiKeyCacheForTests(): void {
  cache.clear();
}

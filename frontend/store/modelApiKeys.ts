// API keys of the relays: the global key from web storage, a page-lifetime cache of
// per-model keys and, in the desktop build, the credential store behind two native
// commands. No key is ever written to web storage; only whether one was typed or kept in
// the keychain this session, so that a reload can say why the key is gone.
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

type KeyState = 'typed' | 'stored';

function writeKeyState(modelId: string, state: KeyState | null): void {
  try {
    const key = `${outsideKeys.modelKeyState}${modelId}`;
    if (state) globalThis.sessionStorage?.setItem(key, state);
    else globalThis.sessionStorage?.removeItem(key);
  } catch {
    // Without session storage a reload only loses the reason, not the key.
  }
}

/** A blank text removes the entry; any other text is kept as given. */
export function cacheModelApiKey(modelId: string, key: string, state: KeyState = 'typed'): void {
  if (key.trim() === '') {
    cache.delete(modelId);
    writeKeyState(modelId, null);
  } else {
    cache.set(modelId, key);
    writeKeyState(modelId, state);
  }
}

/** A key typed into a model's field, at once (the cache follows later): only that one was typed is kept. */
export function noteModelKeyTyped(modelId: string, key: string): void {
  writeKeyState(modelId, key.trim() === '' ? null : 'typed');
}

export const typedKeyGoneMessage = '页面重新载入后，未存入钥匙串的 API Key 不会保留（密钥不会以明文保存），请在模型设置中重新填写 API Key，或填写后点击“存入钥匙串”。';
export const storedKeyGoneMessage = '页面重新载入后需要重新读取 API Key，请在模型设置中点击“从钥匙串读取”。';

/**
 * Why a model's key is not there though one was typed or read this session (a reload empties
 * the page's cache): the text for the user, or null when no key was given this session.
 */
export function missingKeyReason(modelId: string): string | null {
  if (cache.has(modelId)) return null;
  const state = readStorage('sessionStorage', `${outsideKeys.modelKeyState}${modelId}`);
  return state === 'stored' ? storedKeyGoneMessage : state === 'typed' ? typedKeyGoneMessage : null;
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
  if (key.trim() !== '') cacheModelApiKey(modelId, key, 'stored');
  return key;
}

export async function saveModelApiKey(modelId: string, key: string): Promise<void> {
  if (!isDesktop()) return;
  const value = key.trim();
  if (!value) throw new Error(blankKeyMessage);
  const answer = await raceTimeout(setModelApiKey(modelId, value).then(() => true), keychainTimeoutMs);
  if (answer === timedOut) throw new Error(keychainTimeoutMessage);
  cacheModelApiKey(modelId, value, 'stored');
}

/** Test hook: the cache lives as long as the page. */
export function clearModelApiKeyCacheForTests(): void {
  cache.clear();
}

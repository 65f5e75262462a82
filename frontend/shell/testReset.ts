// `?test-reset=1` on a loopback host clears the app's storage and media database,
// then reloads with a fresh `v`.
export const browserMediaDatabaseName = 'mivo-ai-studio-browser-media';

const loopbackHosts = new Set(['localhost', '127.0.0.1', '[::1]', '::1']);

function clearPrefixedKeys(store: Storage): void {
  const doomed: string[] = [];
  for (let i = 0; i < store.length; i += 1) {
    const key = store.key(i);
    if (key && (key.startsWith('mivo_ai_studio_') || key.startsWith('sorvek_'))) doomed.push(key);
  }
  for (const key of doomed) store.removeItem(key);
  store.removeItem('globalApiEndpoint');
}

export function testResetIfRequested(): boolean {
  const url = new URL(window.location.href);
  if (url.searchParams.get('test-reset') !== '1' || !loopbackHosts.has(url.hostname)) return false;
  try {
    clearPrefixedKeys(window.localStorage);
    clearPrefixedKeys(window.sessionStorage);
  } catch (error) {
    console.warn('Failed to clear local test storage:', error);
  }
  const reload = () => {
    url.searchParams.delete('test-reset');
    url.searchParams.set('v', `clean-${Date.now()}`);
    window.location.replace(url.toString());
  };
  if (typeof indexedDB === 'undefined') {
    reload();
    return true;
  }
  try {
    const request = indexedDB.deleteDatabase(browserMediaDatabaseName);
    request.onsuccess = reload;
    request.onerror = reload;
    request.onblocked = reload;
  } catch {
    reload();
  }
  return true;
}

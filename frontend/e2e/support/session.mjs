// The signed-in start of every test: the page scripts that seed an account's
// session and name storage keys under its prefix (no dependencies, so the browser
// and the desktop harness share it).

/** `mivoKey(name)` in the page: the key of `name` under the prefix of the moment. */
export const STORAGE_KEY_SCRIPT = `window.mivoKey = (name) => {
  const id = localStorage.getItem('mivo_ai_studio_cloud_account_id');
  return (id ? 'mivo_ai_studio_account_' + id : 'mivo_ai_studio') + '_' + name;
};`;

/** Seeds the account's token, id and cached session whenever no token is stored. */
export function signInScript(account) {
  const cached = JSON.stringify({ ok: true, user: account.user, starBalance: Number(account.starBalance ?? 0) || 0 });
  return `(() => {
    if (localStorage.getItem('mivo_ai_studio_cloud_token')) return;
    localStorage.setItem('mivo_ai_studio_cloud_token', ${JSON.stringify(account.token)});
    localStorage.setItem('mivo_ai_studio_cloud_account_id', ${JSON.stringify(String(account.user.id))});
    localStorage.setItem('mivo_ai_studio_cached_account_session', ${JSON.stringify(cached)});
  })();`;
}

/** The storage prefix of an account (the page's `currentStoragePrefix`). */
export const accountPrefix = (account) => (account ? `mivo_ai_studio_account_${account.user.id}` : 'mivo_ai_studio');

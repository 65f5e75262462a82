// Web-storage key names, the account-scoped prefix, the legacy-prefix migration,
// the claim of the unscoped workspace and the account token/id store.
// Every scoped key is formed anew at each read and write: nothing here caches
// the account id.

export const basePrefix = 'mivo_ai_studio';
const accountInfix = '_account_';
const legacyPrefix = 'sorvek_';

/** Fixed keys shared by all accounts. */
export const fixedKeys = {
  cloudToken: 'mivo_ai_studio_cloud_token',
  cloudAccountId: 'mivo_ai_studio_cloud_account_id',
  inviteCode: 'mivo_ai_studio_invite_code',
  workspaceClaimedBy: 'mivo_ai_studio_workspace_claimed_by_account',
  /** The account whose projects live in the app-local `workspace` folder itself. */
  localWorkspaceAccount: 'mivo_ai_studio_local_workspace_account',
  legacyMigrated: 'mivo_ai_studio_legacy_migrated_v1',
  cachedAccountSession: 'mivo_ai_studio_cached_account_session',
  creditLedger: 'mivo_ai_studio_credit_ledger',
  uiDefaultsVersion: 'mivo_ai_studio_ui_defaults_version',
} as const;

/** Names of scoped keys (full key: prefix of the moment + "_" + name). */
export const scopedKeyNames = {
  uiPreferences: 'ui_preferences',
  canvasTheme: 'canvas_theme',
  lang: 'lang',
  minimapScale: 'minimap_scale',
  leftSidebarWidth: 'left_sidebar_width',
  rightSidebarWidth: 'right_sidebar_width',
  settingsSidebarWidth: 'settings_sidebar_width',
  savePath: 'save_path',
  exportPath: 'export_path',
  projects: 'projects',
  currentProject: 'current_project',
  projectData: 'project_data',
  projectSaveJournal: 'project_save_journal',
  assets: 'assets',
  templates: 'templates',
  projectLocks: 'project_locks',
  appProfile: 'app_profile',
  promptPresets: 'prompt_presets',
  appLogs: 'app_logs',
  historyItems: 'history_items',
  roleLibraryOverrides: 'role_library_overrides',
} as const;

/** Keys outside the prefix. */
export const outsideKeys = {
  modelRelays: 'mivoai.desktop-model-relays.v1',
  modelOrder: 'mivo-model-order-v1',
  globalApiKey: 'globalApiKey',
  globalApiEndpoint: 'globalApiEndpoint',
  /** Followed by a model id: whether a key was typed ("typed") or kept in the keychain ("stored") this session; never the key. */
  modelKeyState: 'mivo:model-api-key-state:',
} as const;

/** Workspace keys the claim copies, in order. */
export const claimedWorkspaceKeys = ['projects', 'current_project', 'project_data', 'history_items'] as const;

export const accountScopeChangedEvent = 'mivo:cloud-account-scope-changed';

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function rawGet(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function currentStoragePrefix(): string {
  const id = rawGet(fixedKeys.cloudAccountId);
  return id ? `${basePrefix}${accountInfix}${id}` : basePrefix;
}

export function scopedStorageKey(name: string): string {
  return `${currentStoragePrefix()}_${name}`;
}

let legacyMigrationDone = false;

/** A scoped key's value; `prefix` reads another scope than the one of the moment. */
export function readScopedItem(name: string, prefix = currentStoragePrefix()): string | null {
  if (prefix === basePrefix && !legacyMigrationDone) migrateLegacyKeys();
  return rawGet(`${prefix}_${name}`);
}

/** Writes a scoped key; false when storage refuses (full, private mode). */
export function writeScopedItem(name: string, value: string, prefix = currentStoragePrefix()): boolean {
  try {
    const s = storage();
    if (!s) return false;
    s.setItem(`${prefix}_${name}`, value);
    return true;
  } catch {
    return false;
  }
}

export function migrateLegacyKeys(): void {
  if (legacyMigrationDone) return;
  legacyMigrationDone = true;
  const s = storage();
  if (!s) return;
  try {
    const marked = s.getItem(fixedKeys.legacyMigrated) === '1';
    const legacy: string[] = [];
    for (let i = 0; i < s.length; i += 1) {
      const key = s.key(i);
      if (key && key.startsWith(legacyPrefix)) legacy.push(key);
    }
    if (marked && legacy.length === 0) return;
    for (const key of legacy) {
      const target = `${basePrefix}_${key.slice(legacyPrefix.length)}`;
      const value = s.getItem(key);
      if (s.getItem(target) === null && value !== null) s.setItem(target, value);
    }
    s.setItem(fixedKeys.legacyMigrated, '1');
  } catch {
    /* a full storage ends the pass; copies so far stay */
  }
}

/** Test hook: lets a test run the once-per-page migration again. */
export function resetLegacyMigrationForTests(): void {
  legacyMigrationDone = false;
}

export function claimUnscopedWorkspace(accountId: string): void {
  const s = storage();
  if (!s) return;
  try {
    const claimant = s.getItem(fixedKeys.workspaceClaimedBy);
    if (claimant && claimant !== accountId) return;
    const accountPrefix = `${basePrefix}${accountInfix}${accountId}`;
    const unscoped = s.getItem(`${basePrefix}_project_data`);
    const own = s.getItem(`${accountPrefix}_project_data`);
    if (!unscoped || own) return;
    for (const name of claimedWorkspaceKeys) {
      const value = s.getItem(`${basePrefix}_${name}`);
      if (value !== null && s.getItem(`${accountPrefix}_${name}`) === null) s.setItem(`${accountPrefix}_${name}`, value);
    }
    s.setItem(fixedKeys.workspaceClaimedBy, accountId);
  } catch {
    /* ends silently; copies so far stay */
  }
}

export function getAccountToken(): string {
  return rawGet(fixedKeys.cloudToken) ?? '';
}

export function setAccountToken(token: string): void {
  localStorage.setItem(fixedKeys.cloudToken, token);
}

export function clearAccountToken(): void {
  localStorage.removeItem(fixedKeys.cloudToken);
}

export function getAccountId(): string {
  return rawGet(fixedKeys.cloudAccountId) ?? '';
}

export function setAccountId(accountId: unknown): void {
  const id = (accountId == null ? '' : String(accountId)).trim();
  if (!id) return;
  const before = getAccountId();
  claimUnscopedWorkspace(id);
  localStorage.setItem(fixedKeys.cloudAccountId, id);
  if (id !== before && typeof window !== 'undefined') {
    window.dispatchEvent(new CustomEvent(accountScopeChangedEvent, { detail: { accountId: id } }));
  }
}

export function clearAccountId(): void {
  localStorage.removeItem(fixedKeys.cloudAccountId);
}

export function clearAccountSession(): void {
  clearAccountToken();
  clearAccountId();
  try {
    localStorage.removeItem(fixedKeys.cachedAccountSession);
  } catch {
    /* ignored */
  }
}

const configuredOrigin: string =
  (import.meta.env?.VITE_MIVO_ACCOUNT_ORIGIN as string | undefined) ?? 'http://localhost:8787';

export function normalizeOrigin(origin: string): string {
  return origin.trim().replace(/\/+$/, '');
}

export type SaveMode = 'disk' | 'local';

export function accountServiceOrigin(): string {
  return normalizeOrigin(configuredOrigin);
}

export function accountAuthHeaders(): Record<string, string> {
  const headers: Record<string, string> = {};
  const token = rawGet(fixedKeys.cloudToken) ?? '';
  const invite = rawGet(fixedKeys.inviteCode) ?? '';
  if (token) headers.Authorization = `Bearer ${token}`;
  if (invite) headers['X-Mivo-Invite-Code'] = invite;
  return headers;
}

export const isAccountScopeEnabled = (): boolean => true;

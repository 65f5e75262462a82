import { beforeEach, describe, expect, it } from 'vitest';
import {
  accountAuthHeaders,
  accountScopeChangedEvent,
  clearAccountSession,
  migrateLegacyKeys,
  normalizeOrigin,
  resetLegacyMigrationForTests,
  scopedStorageKey,
  setAccountId,
} from './storageKeys';

function scopeEvents(): string[] {
  const seen: string[] = [];
  window.addEventListener(accountScopeChangedEvent, (e) => seen.push((e as CustomEvent).detail.accountId));
  return seen;
}

beforeEach(() => {
  localStorage.clear();
  resetLegacyMigrationForTests();
});

describe('account scope', () => {
  it('switches the prefix with the stored id and fires the scope event only on change', () => {
    const events = scopeEvents();
    expect(scopedStorageKey('projects')).toBe('mivo_ai_studio_projects');
    setAccountId('   ');
    expect(events).toEqual([]);
    setAccountId(' 42 ');
    expect(localStorage.getItem('mivo_ai_studio_cloud_account_id')).toBe('42');
    expect(scopedStorageKey('projects')).toBe('mivo_ai_studio_account_42_projects');
    setAccountId('42');
    expect(events).toEqual(['42']);
    clearAccountSession();
    expect(scopedStorageKey('projects')).toBe('mivo_ai_studio_projects');
    expect(events).toEqual(['42']);
  });

  it('claims the unscoped workspace once, only for an account without its own data', () => {
    localStorage.setItem('mivo_ai_studio_projects', '[{"id":"1"}]');
    localStorage.setItem('mivo_ai_studio_current_project', '1');
    localStorage.setItem('mivo_ai_studio_project_data', '{"1":{}}');
    setAccountId('42');
    expect(localStorage.getItem('mivo_ai_studio_account_42_projects')).toBe('[{"id":"1"}]');
    expect(localStorage.getItem('mivo_ai_studio_account_42_project_data')).toBe('{"1":{}}');
    expect(localStorage.getItem('mivo_ai_studio_account_42_history_items')).toBeNull();
    expect(localStorage.getItem('mivo_ai_studio_workspace_claimed_by_account')).toBe('42');
    setAccountId('7');
    expect(localStorage.getItem('mivo_ai_studio_account_7_projects')).toBeNull();
  });

  it('fills only absent keys of a claiming account and records no claim without unscoped data', () => {
    localStorage.setItem('mivo_ai_studio_account_42_projects', 'own');
    setAccountId('42');
    expect(localStorage.getItem('mivo_ai_studio_workspace_claimed_by_account')).toBeNull();
    localStorage.setItem('mivo_ai_studio_project_data', '{"1":{}}');
    localStorage.setItem('mivo_ai_studio_projects', 'unscoped');
    localStorage.setItem('mivo_ai_studio_history_items', '[]');
    setAccountId('42');
    expect(localStorage.getItem('mivo_ai_studio_account_42_projects')).toBe('own');
    expect(localStorage.getItem('mivo_ai_studio_account_42_history_items')).toBe('[]');
  });
});

describe('legacy migration', () => {
  it('copies absent keys only, sets the marker, refills a removed target next start', () => {
    localStorage.setItem('sorvek_assets', 'old');
    localStorage.setItem('sorvek_projects', 'old-projects');
    localStorage.setItem('mivo_ai_studio_projects', '');
    migrateLegacyKeys();
    expect(localStorage.getItem('mivo_ai_studio_assets')).toBe('old');
    expect(localStorage.getItem('mivo_ai_studio_projects')).toBe('');
    expect(localStorage.getItem('mivo_ai_studio_legacy_migrated_v1')).toBe('1');
    expect(localStorage.getItem('sorvek_assets')).toBe('old');
    localStorage.removeItem('mivo_ai_studio_assets');
    resetLegacyMigrationForTests();
    migrateLegacyKeys();
    expect(localStorage.getItem('mivo_ai_studio_assets')).toBe('old');
  });

  it('feeds the first account through the claim', () => {
    localStorage.setItem('sorvek_projects', '[]');
    localStorage.setItem('sorvek_project_data', '{"1":{}}');
    migrateLegacyKeys();
    setAccountId('9');
    expect(localStorage.getItem('mivo_ai_studio_account_9_project_data')).toBe('{"1":{}}');
  });
});

describe('headers, prefix test and origin', () => {
  it.each([
    [{}, {}],
    [{ mivo_ai_studio_invite_code: 'INV' }, { 'X-Mivo-Invite-Code': 'INV' }],
    [{ mivo_ai_studio_cloud_token: 'tk' }, { Authorization: 'Bearer tk' }],
  ])('accountAuthHeaders %j', (stored, expected) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    expect(accountAuthHeaders()).toEqual(expected);
  });

  it('strips blanks and trailing slashes from the origin', () => {
    expect(`${normalizeOrigin(' https://a.example:8443/// ')}/api/auth`).toBe('https://a.example:8443/api/auth');
  });
});

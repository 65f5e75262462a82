import { describe, expect, it, vi } from 'vitest';

vi.mock('./startApp', () => ({ startApp: vi.fn() }));
vi.mock('./lazyWorkspace', () => ({ loadWorkspace: vi.fn() }));

// What the lazily loaded views read from the main module.
const sharedWithViews = [
  'musicTemplates', 'musicWritingTips', 'modelCatalog', 'imageModels', 'requestModelIdOf', 'resolveRelay', 'generateSingleImage', 'getGlobalApiKey',
  'isAccountScopeEnabled', 'useI18n', 'brushPresets', 'defaultRoleNames', 'maxRoleCount', 'roleName', 'isTypingTarget', 'RetryingMedia',
];

describe('main module', () => {
  it('hands every value the lazy views read, and the role names count up to the most role references', async () => {
    const main = (await import('./main')) as Record<string, unknown>;
    expect(sharedWithViews.filter((name) => main[name] === undefined)).toEqual([]);
    const names = main.defaultRoleNames as string[];
    expect(main.maxRoleCount).toBe(25);
    expect([names.length, names[0], names[24], (main.roleName as (i: number) => string)(9)]).toEqual([25, '角色1', '角色25', '角色10']);
  });
});

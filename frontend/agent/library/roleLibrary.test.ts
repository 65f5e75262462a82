import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { scopedStorageKey, setAccountId } from '../../shell/storageKeys';
import {
  drawRoleCard,
  filterRoles,
  mergeRoleOverrides,
  parseRoleOverrides,
  patchRoleOverrides,
  roleCategoriesOf,
  roleOverridesKey,
  sampleRoles,
  type RoleOverrides,
} from './roleLibrary';
import { useRoleLibrary } from './useRoleLibrary';

const ids = (roles: readonly { id: string }[]) => roles.map((r) => r.id);
const builtInIds = ['role-cyber-reina', 'role-street-naomi', 'role-alt-zero', 'role-adventure-mira'];

afterEach(() => localStorage.clear());

describe('role cards', () => {
  it.each([
    ['role-cyber-reina', 'REINA', '#7c3aed', '未来都市 · 冷静干练 · 角色板'],
    ['role-street-naomi', 'NAOMI', '#b91c1c', '都市现实 · 利落克制 · 角色板'],
    ['role-alt-zero', 'ZERO', '#0f766e', '赛博幻想 · 轻次元感 · 角色板'],
    ['role-adventure-mira', 'MIRA', '#7c2d12', '动作冒险 · 野外机能 · 角色板'],
  ])('%s carries a 1200 × 900 SVG card titled %s in %s', (id, title, accent, subtitle) => {
    const role = sampleRoles.find((r) => r.id === id)!;
    const prefix = 'data:image/svg+xml;charset=utf-8,';
    expect(role.image.startsWith(prefix)).toBe(true);
    const doc = new DOMParser().parseFromString(decodeURIComponent(role.image.slice(prefix.length)), 'image/svg+xml');
    const svg = doc.documentElement;
    expect([svg.namespaceURI, svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual([
      'http://www.w3.org/2000/svg', '1200', '900', '0 0 1200 900',
    ]);
    const texts = [...doc.querySelectorAll('text')];
    const titleText = texts.find((t) => t.textContent === title)!;
    expect([titleText.getAttribute('fill'), titleText.getAttribute('font-size'), titleText.getAttribute('font-weight')]).toEqual([accent, '76', '700']);
    expect(texts.map((t) => t.textContent)).toEqual([title, subtitle, '角色设定', '正面 / 背面 / 侧面', '面部参考', '材质细节', '配色说明', '风格关键词']);
    expect(doc.querySelectorAll('rect')).toHaveLength(12);
    expect(doc.querySelector('#accent stop')!.getAttribute('stop-color')).toBe(accent);
    expect(role.attributes).toEqual([
      { label: '类型', value: role.category },
      { label: '性别', value: '女' },
      { label: '年龄段', value: '青年' },
      { label: '风格', value: expect.any(String) },
    ]);
  });

  it('encodes like a URI component and escapes markup in its texts', () => {
    const url = drawRoleCard('A<B>&"C"', '#000', "it's");
    const body = url.slice(url.indexOf(',') + 1);
    expect(body).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    const doc = new DOMParser().parseFromString(decodeURIComponent(body), 'image/svg+xml');
    expect(doc.querySelector('parsererror')).toBeNull();
    expect([...doc.querySelectorAll('text')].slice(0, 2).map((t) => t.textContent)).toEqual(['A<B>&"C"', "it's"]);
  });
});

describe('overrides record', () => {
  it.each([
    [null, {}],
    ['not json', {}],
    ['42', {}],
    ['null', {}],
    ['"text"', {}],
    ['true', {}],
    ['[1,2]', {}],
    ['{"role-alt-zero":{"prompt":"p"}}', { 'role-alt-zero': { prompt: 'p' } }],
  ])('stored %j reads as %j', (raw, record) => {
    expect(parseRoleOverrides(raw)).toEqual(record);
  });

  it('two successive patches of one role keep both members; other members are left alone', () => {
    const first = patchRoleOverrides({ other: { prompt: 'x' } }, 'role-alt-zero', { image: 'data:image/png;base64,AA' });
    const second = patchRoleOverrides(first, 'role-alt-zero', { prompt: '' });
    expect(second).toEqual({ other: { prompt: 'x' }, 'role-alt-zero': { image: 'data:image/png;base64,AA', prompt: '' } });
    expect(first['role-alt-zero']).toEqual({ image: 'data:image/png;base64,AA' });
    // A stored member that is no object counts as empty.
    expect(patchRoleOverrides({ r: 'junk' } as unknown as RoleOverrides, 'r', { prompt: 'p' })).toEqual({ r: { prompt: 'p' } });
  });

  it.each<[string, RoleOverrides, (roles: ReturnType<typeof mergeRoleOverrides>) => unknown, unknown]>([
    ['an empty record gives the built-in roles', {}, (r) => r, [...sampleRoles]],
    ['an empty prompt', { 'role-street-naomi': { prompt: '' } }, (r) => r.map((x) => x.prompt === ''), [false, true, false, false]],
    ['an unknown id changes nothing', { 'role-nobody': { prompt: 'x' } }, (r) => r, [...sampleRoles]],
    ['an image replaces the card', { 'role-alt-zero': { image: 'data:image/png;base64,AA' } }, (r) => r[2].image, 'data:image/png;base64,AA'],
    ['null is no override', { 'role-alt-zero': null as never }, (r) => r[2], sampleRoles[2]],
    [
      'members of the wrong kind, and the id, are ignored',
      { 'role-alt-zero': { prompt: 5, tags: [1], id: 'role-x', name: 'Z2', attributes: 'x' } as never },
      (r) => [r[2].id, r[2].prompt, r[2].tags, r[2].name, r[2].attributes],
      ['role-alt-zero', sampleRoles[2].prompt, sampleRoles[2].tags, 'Z2', sampleRoles[2].attributes],
    ],
  ])('merging: %s', (_name, overrides, pick, expected) => {
    const merged = mergeRoleOverrides(sampleRoles, overrides);
    expect(ids(merged)).toEqual(builtInIds);
    expect(pick(merged)).toEqual(expected);
    expect(sampleRoles[2].image.startsWith('data:image/svg+xml')).toBe(true);
  });
});

describe('role browser lists', () => {
  it('categories start with 全部, then in first-met order', () => {
    expect(roleCategoriesOf(sampleRoles)).toEqual(['全部', '未来都市', '都市现实', '赛博幻想', '动作冒险']);
  });

  it.each([
    ['全部', '', builtInIds],
    ['全部', ' NAOMI ', ['role-street-naomi']],
    ['全部', '女性', builtInIds],
    ['全部', '科幻时装', []],
    ['全部', '未来都市', ['role-cyber-reina']],
    ['全部', '眼镜', ['role-street-naomi']],
    ['全部', '高筒靴', ['role-adventure-mira']],
    ['都市现实', '未来都市', []],
    ['动作冒险', '', ['role-adventure-mira']],
  ])('category %s and search %j show %j', (category, search, expected) => {
    expect(ids(filterRoles(sampleRoles, category, search))).toEqual(expected);
  });
});

describe('useRoleLibrary', () => {
  const stored = () => localStorage.getItem(scopedStorageKey(roleOverridesKey));

  it('rewrites an unreadable record as {} at start and stores every change whole', () => {
    localStorage.setItem(scopedStorageKey(roleOverridesKey), '42');
    const { result } = renderHook(() => useRoleLibrary());
    expect(ids(result.current.roles)).toEqual(builtInIds);
    expect(stored()).toBe('{}');
    act(() => result.current.updateRoleOverride('role-street-naomi', { prompt: '新提示' }));
    expect(result.current.roles[1].prompt).toBe('新提示');
    expect(JSON.parse(stored()!)).toEqual({ 'role-street-naomi': { prompt: '新提示' } });
  });

  it('keeps members of roles that are not built in', () => {
    localStorage.setItem(scopedStorageKey(roleOverridesKey), '{"role-gone":{"prompt":"x"}}');
    const { result } = renderHook(() => useRoleLibrary());
    act(() => result.current.updateRoleOverride('role-alt-zero', { prompt: 'y' }));
    expect(JSON.parse(stored()!)).toEqual({ 'role-gone': { prompt: 'x' }, 'role-alt-zero': { prompt: 'y' } });
  });

  it('a change the storage refuses is kept for the run and reported; a refused first write is not', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const onSaveRefused = vi.fn();
    const { result } = renderHook(() => useRoleLibrary({ onSaveRefused }));
    expect(onSaveRefused).not.toHaveBeenCalled();
    act(() => result.current.updateRoleOverride('role-alt-zero', { image: 'data:image/png;base64,AAAA' }));
    expect(onSaveRefused).toHaveBeenCalledTimes(1);
    expect(result.current.roles[2].image).toBe('data:image/png;base64,AAAA');
    setItem.mockRestore();
  });

  it("another account's sign-in shows that account's overrides", () => {
    setAccountId('acc-1');
    localStorage.setItem(scopedStorageKey(roleOverridesKey), '{"role-cyber-reina":{"prompt":"一号"}}');
    setAccountId('acc-2');
    localStorage.setItem(scopedStorageKey(roleOverridesKey), '{"role-cyber-reina":{"prompt":"二号"}}');
    setAccountId('acc-1');
    const { result } = renderHook(() => useRoleLibrary());
    expect(result.current.roles[0].prompt).toBe('一号');
    act(() => setAccountId('acc-2'));
    expect(result.current.roles[0].prompt).toBe('二号');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { ActionRegistry, actionLabel } from '../../core/actions';
import { uiTextEn, uiTextZh } from '../../shell/i18n/uiText';
import { shortcutColumns } from '../help/HelpDialogs';
import { canvasActions, handleWorkspaceKey, type KeyPress, type ShortcutContext } from './shortcutTable';

function context(selected: string[] = ['a']) {
  const calls: string[] = [];
  const ctx = new Proxy({} as ShortcutContext, {
    get: (_t, k: string) => {
      if (k === 'selectedIds') return () => selected;
      if (k === 'hasBoxSelectedEdges' || k === 'isNoteActive' || k === 'isBoardOpen') return () => false;
      if (k === 'hasClipboard') return () => true;
      if (k === 'openReviewStage') return () => (calls.push(k), true);
      return (...args: unknown[]) => void calls.push(args.length ? `${k}(${args.join(',')})` : k);
    },
  });
  return { ctx, calls };
}
const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({ key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, target: null, preventDefault: vi.fn(), ...mods });

// One press for each shortcut row, with the action it must resolve to.
const presses: [string, KeyPress][] = [
  ['note', press('n')],
  ['rating', press('3')],
  ['review-stage', press('b', { ctrlKey: true })],
  ['discard-shift', press('Delete', { shiftKey: true })],
  ['delete', press('Delete')],
  ['group', press('g', { metaKey: true })],
  ['zoom-in', press('=', { ctrlKey: true })],
  ['zoom-out', press('-', { ctrlKey: true })],
  ['zoom-reset', press('0', { ctrlKey: true })],
  ['undo', press('z', { ctrlKey: true })],
  ['redo', press('Z', { ctrlKey: true, shiftKey: true })],
  ['copy', press('c', { ctrlKey: true })],
  ['paste', press('v', { ctrlKey: true })],
  ['agent-panel', press('j', { ctrlKey: true })],
  ['focus-edit', press('i', { ctrlKey: true })],
  ['discard', press('v')],
];

describe('canvas action registry', () => {
  it.each(presses)('the press for %s resolves to exactly that action', (id, e) => {
    const { ctx, calls } = context();
    expect(canvasActions.match(e, ctx)?.id).toBe(id);
    expect(handleWorkspaceKey(e, ctx)).toBe(id);
    expect(calls.length).toBeLessThanOrEqual(1);
  });

  it('every action has one definition, and every key row is in the table above', () => {
    const ids = canvasActions.list().map((d) => d.id);
    expect(new Set(ids).size).toBe(ids.length);
    const tested = new Set(presses.map(([id]) => id));
    expect(canvasActions.list().filter((d) => !!d.keys && !tested.has(d.id)).map((d) => d.id)).toEqual(['note-controls']);
  });

  it('labels are keys of both text tables; the help and the toolbars show the definitions\' labels', () => {
    for (const d of canvasActions.list()) {
      if (d.labelKey) expect([d.id, d.labelKey in uiTextZh && d.labelKey in uiTextEn]).toEqual([d.id, true]);
    }
    const helpActions = shortcutColumns.flat().flatMap((s) => s.rows).flatMap((r) => ('action' in r ? [r.action] : []));
    const shown = [...helpActions, 'fit-view', 'arrange-grid', 'arrange-horizontal', 'arrange-vertical', 'create-copy', 'batch-download'];
    const zh = (key: string) => uiTextZh[key];
    expect(shown.filter((id) => actionLabel(canvasActions.get(id), zh) === '')).toEqual([]);
    expect(helpActions.map((id) => actionLabel(canvasActions.get(id), zh))).toEqual([
      '删除', '撤销', '重做', '复制', '粘贴', '打组 / 解组', '放大', '缩小', '重置缩放', '打开/关闭Agent', '焦点编辑', '进入 / 退出 Note', '节点星级 / 清除',
    ]);
  });

  it.each([
    ['arrange-grid', 'arrange(grid)'],
    ['arrange-vertical', 'arrange(vertical)'],
    ['create-copy', 'duplicateSelection'],
    ['batch-download', 'downloadSelection'],
  ])('the selection toolbar action %s runs %s', (id, call) => {
    const { ctx, calls } = context(['a', 'b']);
    expect(canvasActions.run(id, ctx)).toBe(true);
    expect(calls).toEqual([call]);
  });

  it.each([
    ['add-node', 'addNode(image)', '添加节点'],
    ['add-node-at-menu', 'addNodeAtMenu(image)', '添加节点'],
    ['add-connected-node', 'addConnectedNode(image)', '引用该节点生成'],
  ])('the add-node menus run %s with the chosen type (%s), titled by its label', (id, call, title) => {
    const { ctx, calls } = context([]);
    expect(canvasActions.run(id, ctx, undefined, 'image')).toBe(true);
    expect(canvasActions.run(id, ctx)).toBe(true);
    expect(calls).toEqual([call]);
    expect(actionLabel(canvasActions.get(id), (k) => uiTextZh[k])).toBe(title);
  });

  it.each([
    ['group', 'groupSelection(group)'],
    ['ungroup', 'groupSelection(ungroup)'],
    [undefined, 'groupSelection(toggle)'],
  ])('the group action run with %s commits through %s', (mode, call) => {
    const { ctx, calls } = context(['a', 'b']);
    expect(canvasActions.run('group', ctx, undefined, mode)).toBe(true);
    expect(calls).toEqual([call]);
  });

  it('the toolbar and the key run the same definition', () => {
    const key = context();
    expect(handleWorkspaceKey(press('0', { ctrlKey: true }), key.ctx)).toBe('zoom-reset');
    const toolbar = context();
    expect(canvasActions.run('zoom-reset', toolbar.ctx)).toBe(true);
    expect(toolbar.calls).toEqual(key.calls);
    expect(toolbar.calls).toEqual(['resetView']);
    expect(canvasActions.run('fit-view', toolbar.ctx)).toBe(true);
    expect(toolbar.calls.at(-1)).toBe('fitView');
    expect(canvasActions.run('no-such-action', toolbar.ctx)).toBe(false);
  });

  it('an id registers once; removing a definition takes it out of the key table', () => {
    const reg = new ActionRegistry<ShortcutContext>();
    const off = reg.register({ id: 'x', labelKey: 'x', keys: (e) => e.key === 'x', perform: () => undefined });
    expect(() => reg.register({ id: 'x', labelKey: 'x', perform: () => undefined })).toThrow('already registered');
    expect(reg.match(press('x'), context().ctx)?.id).toBe('x');
    off();
    expect(reg.match(press('x'), context().ctx)).toBeUndefined();
  });
});

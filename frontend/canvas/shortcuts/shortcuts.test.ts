import { afterEach, describe, expect, it } from 'vitest';
import type { CanvasNodeRecord } from '../graph/records';
import { groupByKey, rateNodes, regroup, reviewStageIds, toggleDiscarded } from './nodeMarks';
import { handleWorkspaceKey, type KeyPress, type ShortcutContext } from './shortcutTable';

interface State {
  selected: string[];
  edges: boolean;
  notes: string[];
  clipboard: boolean;
  board: boolean;
}

function fakeContext(state: Partial<State> = {}) {
  const s: State = { selected: [], edges: false, notes: [], clipboard: false, board: false, ...state };
  const calls: string[] = [];
  const log = (name: string) => (...args: unknown[]) => void calls.push(args.length ? `${name}(${args.join(',')})` : name);
  const ctx: ShortcutContext = {
    selectedIds: () => s.selected,
    hasBoxSelectedEdges: () => s.edges,
    isNoteActive: (id) => s.notes.includes(id),
    hasClipboard: () => s.clipboard,
    isBoardOpen: () => s.board,
    openNote: log('openNote'),
    closeNote: log('closeNote'),
    toggleNoteControls: log('toggleNoteControls'),
    rate: log('rate'),
    openReviewStage: () => {
      calls.push('openReviewStage');
      return s.selected.length > 0;
    },
    toggleDiscarded: log('toggleDiscarded'),
    deleteSelection: log('deleteSelection'),
    zoomBy: log('zoomBy'),
    resetView: log('resetView'),
    undo: log('undo'),
    redo: log('redo'),
    copy: log('copy'),
    paste: log('paste'),
    toggleAgentPanel: log('toggleAgentPanel'),
    focusEdit: log('focusEdit'),
    arrange: log('arrange'),
    groupSelection: log('groupSelection'),
    duplicateSelection: log('duplicateSelection'),
    downloadSelection: log('downloadSelection'),
    addNode: log('addNode'),
    addNodeAtMenu: log('addNodeAtMenu'),
    addConnectedNode: log('addConnectedNode'),
  };
  return { ctx, calls };
}

type Mods = Partial<Pick<KeyPress, 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'repeat'>>;

function press(key: string, mods: Mods = {}, target: EventTarget | null = document.body) {
  let prevented = false;
  const e: KeyPress = { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, repeat: false, target, ...mods, preventDefault: () => void (prevented = true) };
  return { e, prevented: () => prevented };
}

const one = { selected: ['a'] };
const two = { selected: ['a', 'b'] };
const ctrl = { ctrlKey: true };
const meta = { metaKey: true };

// [label, key, modifiers, state, calls expected, default prevented]
const rows: [string, string, Mods, Partial<State>, string[], boolean][] = [
  ['N opens a note', 'n', {}, one, ['openNote(a)'], true],
  ['N closes an open note', 'N', {}, { ...one, notes: ['a'] }, ['closeNote(a)'], true],
  ['N repeats toggle', 'n', { repeat: true }, one, ['openNote(a)'], true],
  ['N with two selected', 'n', {}, two, [], false],
  ['P toggles the open note toolbar', 'p', {}, { ...one, notes: ['a'] }, ['toggleNoteControls(a)'], true],
  ['P on a closed note', 'p', {}, one, [], false],
  ['P repeat ignored', 'p', { repeat: true }, { ...one, notes: ['a'] }, [], true],
  ['3 rates', '3', {}, two, ['rate(3)'], true],
  ['0 clears the rating', '0', {}, one, ['rate(0)'], true],
  ['held 3 rates once', '3', { repeat: true }, one, [], true],
  ['7 does nothing', '7', {}, one, [], false],
  ['Shift+3 does nothing', '#', { shiftKey: true }, one, [], false],
  ['digit without selection', '3', {}, {}, [], false],
  ['Ctrl+B opens the review stage', 'b', ctrl, one, ['openReviewStage'], true],
  ['Cmd+Shift+B opens it too', 'B', { ...meta, shiftKey: true }, one, ['openReviewStage'], true],
  ['Ctrl+B with nothing qualifying', 'b', ctrl, {}, ['openReviewStage'], false],
  ['Ctrl+Alt+B does nothing', 'b', { ...ctrl, altKey: true }, one, [], false],
  ['Shift+Delete marks discarded', 'Delete', { shiftKey: true }, one, ['toggleDiscarded(已将所选节点标记为淘汰)'], true],
  ['Shift+Backspace repeat ignored', 'Backspace', { shiftKey: true, repeat: true }, one, [], true],
  ['Shift+Delete with only edges deletes them', 'Delete', { shiftKey: true }, { edges: true }, ['deleteSelection'], true],
  ['Delete deletes', 'Delete', {}, one, ['deleteSelection'], true],
  ['Ctrl+Delete deletes', 'Delete', ctrl, one, ['deleteSelection'], true],
  ['Alt+Backspace deletes', 'Backspace', { altKey: true }, one, ['deleteSelection'], true],
  ['Delete with nothing selected', 'Delete', {}, {}, [], false],
  ['Ctrl+G groups', 'g', ctrl, two, ['groupSelection(toggle)'], true],
  ['Ctrl+= zooms in', '=', ctrl, {}, ['zoomBy(1.2)'], true],
  ['Ctrl++ is not matched', '+', { ...ctrl, shiftKey: true }, {}, [], false],
  ['Cmd+- zooms out', '-', meta, {}, ['zoomBy(0.8)'], true],
  ['Ctrl+0 resets the view', '0', ctrl, one, ['resetView'], true],
  ['Ctrl+Z undoes', 'z', ctrl, {}, ['undo'], true],
  ['Ctrl+Shift+Z redoes', 'Z', { ...ctrl, shiftKey: true }, {}, ['redo'], true],
  ['Ctrl+Y is not bound', 'y', ctrl, {}, [], false],
  ['Ctrl+C copies', 'c', ctrl, one, ['copy'], true],
  ['Ctrl+C with nothing selected keeps the default', 'c', ctrl, {}, [], false],
  ['Ctrl+V pastes', 'v', ctrl, { clipboard: true }, ['paste'], true],
  ['Ctrl+V with an empty clipboard keeps the default', 'v', ctrl, {}, [], false],
  ['Ctrl+J toggles the agent panel', 'j', ctrl, {}, ['toggleAgentPanel'], true],
  ['Ctrl+I focuses the one node', 'i', ctrl, one, ['focusEdit(a)'], true],
  ['Ctrl+I with two nodes only prevents', 'i', ctrl, two, [], true],
  ['V marks discarded', 'v', {}, two, ['toggleDiscarded(已标记为淘汰)'], true],
  ['V repeat ignored', 'v', { repeat: true }, two, [], true],
  ['Escape is not bound', 'Escape', {}, one, [], false],
];

describe('workspace shortcut table', () => {
  it.each(rows)('%s', (_label, key, mods, state, calls, prevented) => {
    const { ctx, calls: got } = fakeContext(state);
    const p = press(key, mods);
    handleWorkspaceKey(p.e, ctx);
    expect(got).toEqual(calls);
    expect(p.prevented()).toBe(prevented);
  });
});

describe('the guard', () => {
  afterEach(() => {
    document.body.innerHTML = '';
  });

  const make = (html: string) => {
    document.body.innerHTML = html;
    return document.body.firstElementChild as HTMLElement;
  };
  const fields: [string, string][] = [
    ['text input', '<input type="text">'],
    ['range input', '<input type="range">'],
    ['textarea', '<textarea></textarea>'],
    ['contenteditable', '<div contenteditable="true" tabindex="0"></div>'],
    ['prompt bar', '<div data-prompt-bar tabindex="0"><span>x</span></div>'],
  ];
  // Every acting row, with the state that makes it act on the canvas.
  const acting = rows.filter(([, , , , calls]) => calls.length > 0);

  it.each(fields)('a key typed in a %s never reaches the table', (_label, html) => {
    const el = make(html);
    for (const [label, key, mods, state] of acting) {
      const { ctx, calls } = fakeContext(state);
      const p = press(key, mods, el.firstElementChild ?? el);
      handleWorkspaceKey(p.e, ctx);
      expect([label, calls, p.prevented()]).toEqual([label, [], false]);
    }
  });

  it.each(fields)('a key aimed at the body while a %s has the focus is left to it', (_label, html) => {
    make(html).focus();
    const { ctx, calls } = fakeContext(one);
    const p = press('Delete');
    handleWorkspaceKey(p.e, ctx);
    expect([calls, p.prevented()]).toEqual([[], false]);
  });

  it('a focused select is no text field: the rows act', () => {
    const select = make('<select><option>a</option></select>');
    select.focus();
    const { ctx, calls } = fakeContext(one);
    handleWorkspaceKey(press('Delete', {}, select).e, ctx);
    expect(calls).toEqual(['deleteSelection']);
  });

  it.each([
    ['media workbench', '<div data-media-workbench-root="true"></div>', {}],
    ['review stage', '<div data-review-stage-root="true"></div>', {}],
    ['storyboard board', '', { board: true }],
  ] as [string, string, Partial<State>][])('every row is suspended while the %s is open', (_label, html, extra) => {
    if (html) make(html);
    for (const [label, key, mods, state] of acting) {
      const { ctx, calls } = fakeContext({ ...state, ...extra });
      const p = press(key, mods);
      handleWorkspaceKey(p.e, ctx);
      expect([label, calls, p.prevented()]).toEqual([label, [], false]);
    }
  });

  it('a workspace dialog left open does not suspend the rows', () => {
    make('<div role="dialog"><button>ok</button></div>');
    const { ctx, calls } = fakeContext(one);
    handleWorkspaceKey(press('z', ctrl).e, ctx);
    expect(calls).toEqual(['undo']);
  });
});

describe('mark rules', () => {
  const n = (id: string, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'image', x: 0, y: 0, content: 'x.png', ...extra });

  it('rates the selection and clears it with 0', () => {
    const rated = rateNodes([n('a'), n('b'), n('c')], ['a', 'c'], 4);
    expect(rated.map((x) => x.rating)).toEqual([4, undefined, 4]);
    const cleared = rateNodes(rated, ['a'], 0);
    expect('rating' in cleared[0]).toBe(false);
    expect(cleared[2].rating).toBe(4);
  });

  it('discards a mixed selection, restores one that is all discarded', () => {
    const first = toggleDiscarded([n('a', { isDiscarded: true }), n('b')], ['a', 'b']);
    expect(first.restored).toBe(false);
    expect(first.nodes.map((x) => x.isDiscarded)).toEqual([true, true]);
    const second = toggleDiscarded(first.nodes, ['a', 'b']);
    expect(second.restored).toBe(true);
    expect(second.nodes.every((x) => !('isDiscarded' in x))).toBe(true);
  });

  it('groups several, dissolves the group of a single node and keeps its colour', () => {
    const grouped = groupByKey([n('a'), n('b'), n('c')], ['a', 'b'], () => 'g1');
    expect(grouped?.clearSelection).toBe(false);
    expect(grouped?.nodes.map((x) => x.groupId)).toEqual(['g1', 'g1', undefined]);
    const withColour = grouped!.nodes.map((x) => (x.groupId ? { ...x, groupName: 'G', groupColor: '#3b82f6' } : x));
    const dissolved = groupByKey(withColour, ['b'], () => 'unused');
    expect(dissolved?.clearSelection).toBe(true);
    expect(dissolved?.nodes.map((x) => [x.groupId, x.groupName, x.groupColor])).toEqual([
      [undefined, undefined, '#3b82f6'],
      [undefined, undefined, '#3b82f6'],
      [undefined, undefined, undefined],
    ]);
    // A clicked group selects all of it: Ctrl+G then dissolves it; a selection across groups regroups.
    const whole = groupByKey(withColour, ['a', 'b'], () => 'unused');
    expect(whole?.clearSelection).toBe(true);
    expect(whole?.nodes.map((x) => x.groupId)).toEqual([undefined, undefined, undefined]);
    const across = groupByKey(withColour, ['a', 'c'], () => 'g2');
    expect(across?.nodes.map((x) => x.groupId)).toEqual(['g2', 'g1', 'g2']);
    const lone = [n('a')];
    expect(groupByKey(lone, ['a'], () => 'x')).toEqual({ nodes: lone, clearSelection: true });
    expect(groupByKey(lone, [], () => 'x')).toBeNull();
  });

  it('the toolbar modes: "group" regroups the selection, "ungroup" dissolves the first node\'s group with its colour', () => {
    const nodes = [n('a', { groupId: 'g', groupColor: '#3b82f6' }), n('b', { groupId: 'g', groupName: 'G' }), n('c')];
    const grouped = regroup(nodes, ['b', 'c'], 'group', () => 'h');
    expect([grouped?.clearSelection, grouped?.nodes.map((x) => x.groupId)]).toEqual([false, ['g', 'h', 'h']]);
    const dissolved = regroup(nodes, ['b', 'c'], 'ungroup', () => 'unused');
    expect(dissolved?.clearSelection).toBe(true);
    expect(dissolved?.nodes.map((x) => [x.groupId, x.groupName, x.groupColor])).toEqual([
      [undefined, undefined, undefined],
      [undefined, undefined, undefined],
      [undefined, undefined, undefined],
    ]);
    expect(regroup(nodes, ['c'], 'ungroup', () => 'x')).toBeNull();
    expect(regroup(nodes, ['a', 'b'], 'toggle', () => 'x')).toEqual(groupByKey(nodes, ['a', 'b'], () => 'x'));
  });

  it('the review stage takes empty text nodes but not empty media nodes, in selection order', () => {
    const nodes = [n('img', { content: '' }), n('t', { type: 'text', content: '' }), n('pic')];
    expect(reviewStageIds(nodes, ['pic', 'img', 'gone', 't'])).toEqual(['pic', 't']);
    expect(reviewStageIds(nodes, ['img'])).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { projectDataText, snapshotFileText } from './recordJson';

describe('projectDataText', () => {
  const node = (id: string, extra: Record<string, unknown> = {}) => ({ id, type: 'text', x: 1.5, y: -0, content: '"引号"\n', ...extra });
  it.each([
    ['empty', {}],
    ['a snapshot', { 1: { nodes: [node('a'), node('b', { width: undefined, when: new Date(0) })], edges: [{ id: 'e', source: 'a', target: 'b' }], viewport: { zoom: 1, centerX: NaN, centerY: 0 } } }],
    ['undefined members and odd list items', { p: { nodes: [undefined, null, 3, () => 1, node('c')], edges: undefined, modelPreferences: undefined, historyItems: [] }, q: undefined }],
    ['holes', { p: { nodes: Object.assign(new Array(3), { 1: node('d') }), edges: [] } }],
    ['not records where records are expected', { p: { nodes: 'none', edges: { a: 1 } }, q: [1, 2], r: 'text', s: null }],
    ['integer-like keys', { 10: { nodes: [] }, 2: { nodes: [] }, b: { nodes: [], edges: [], '0': 1 } }],
  ])('%s: the same text as JSON.stringify', (_name, data) => {
    expect(projectDataText(data as Record<string, unknown>)).toBe(JSON.stringify(data));
  });

  it('an edit re-serialises the replaced record, and only the list that holds it changes', () => {
    const a = node('a');
    const b = node('b');
    const first = { 1: { nodes: [a, b], edges: [] } };
    expect(projectDataText(first)).toBe(JSON.stringify(first));
    const moved = { ...b, x: 99 };
    const second = { 1: { nodes: [a, moved], edges: [] } };
    expect(projectDataText(second)).toBe(JSON.stringify(second));
    expect(projectDataText(first)).toBe(JSON.stringify(first));
  });
});

describe('snapshotFileText', () => {
  const node = (id: string, extra: Record<string, unknown> = {}) => ({ id, type: 'text', x: 1.5, y: -0, content: '"引号"\n', meta: { list: [1, { a: [] }], empty: {} }, ...extra });
  it.each([
    ['empty', {}],
    ['a snapshot', { nodes: [node('a'), node('b', { width: undefined, when: new Date(0) })], edges: [{ id: 'e', source: 'a', target: 'b' }], historyItems: [], viewport: { zoom: 1, centerX: NaN, centerY: 0 } }],
    ['empty lists and undefined members', { nodes: [], edges: [], modelPreferences: undefined, historyItems: [{ id: 'h', list: [] }] }],
    ['odd list items and holes', { nodes: [undefined, null, 3, () => 1, node('c'), [1, [2]]], edges: Object.assign(new Array(2), { 1: { id: 'x' } }) }],
    ['not records where records are expected', { nodes: 'none', edges: { a: 1 } }],
    ['not a record', [1, { a: 2 }]],
  ])('%s: the same text as JSON.stringify with a 2-space indent', (_name, snapshot) => {
    expect(snapshotFileText(snapshot)).toBe(JSON.stringify(snapshot, null, 2));
    // Again, from the kept record texts.
    expect(snapshotFileText(snapshot)).toBe(JSON.stringify(snapshot, null, 2));
  });

  it('an edit re-serialises only the record it replaced', () => {
    const a = node('a');
    const b = node('b');
    expect(snapshotFileText({ nodes: [a, b], edges: [] })).toBe(JSON.stringify({ nodes: [a, b], edges: [] }, null, 2));
    const moved = { ...b, x: 99 };
    const second = { nodes: [a, moved], edges: [] };
    expect(snapshotFileText(second)).toBe(JSON.stringify(second, null, 2));
  });
});

describe('long lists, edited the ways a canvas edits them', () => {
  const nodes = Array.from({ length: 200 }, (_, i) => ({ id: `n${i}`, type: 'text', x: i, y: 0 }));
  const edits: [string, (list: object[]) => object[]][] = [
    ['unchanged', (l) => [...l]],
    ['one record replaced', (l) => l.map((n, i) => (i === 100 ? { ...n, x: -1 } : n))],
    ['one added at the end', (l) => [...l, { id: 'new', type: 'text', x: 0, y: 0 }]],
    ['one added at the front', (l) => [{ id: 'first', type: 'text', x: 0, y: 0 }, ...l]],
    ['one removed in the middle', (l) => l.filter((_, i) => i !== 70)],
    ['a hole and a non-record', (l) => Object.assign([...l], { 3: undefined, 130: 7 })],
  ];
  it.each(edits)('%s: both texts stay equal to JSON.stringify', (_name, edit) => {
    let list: object[] = nodes;
    for (let round = 0; round < 3; round += 1) {
      const snapshot = { nodes: list, edges: [] };
      expect(projectDataText({ p: snapshot })).toBe(JSON.stringify({ p: snapshot }));
      expect(snapshotFileText(snapshot)).toBe(JSON.stringify(snapshot, null, 2));
      list = edit(list);
    }
  });
});

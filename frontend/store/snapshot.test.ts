import { beforeEach, describe, expect, it } from 'vitest';
import {
  normalizeProjectSnapshot,
  normalizeViewport,
  projectNameOf,
  readCurrentProjectId,
  readProjectList,
  readStoredProjectData,
  sameJsonValue,
  seedanceVideoModelIds,
  upgradeProjectModelSelection,
} from './snapshot';

beforeEach(() => localStorage.clear());

describe('normalizeViewport', () => {
  it.each([
    [{ zoom: 10 }, { zoom: 5, centerX: 0, centerY: 0 }],
    [{ zoom: 0.001 }, { zoom: 0.02, centerX: 0, centerY: 0 }],
    [{ zoom: '2' }, { zoom: 2, centerX: 0, centerY: 0 }],
    [{ zoom: 'abc' }, { zoom: 1, centerX: 0, centerY: 0 }],
    [{ zoom: null }, { zoom: 0.02, centerX: 0, centerY: 0 }],
    [undefined, { zoom: 1, centerX: 0, centerY: 0 }],
    [{ zoom: 1.5, centerX: '12', centerY: Infinity }, { zoom: 1.5, centerX: 12, centerY: 0 }],
    [{ zoom: true, centerX: ' ', centerY: {} }, { zoom: 1, centerX: 0, centerY: 0 }],
  ])('%j', (input, expected) => expect(normalizeViewport(input)).toEqual(expected));
});

describe('normalizeProjectSnapshot', () => {
  const nodes = [{ id: 'a' }, { id: 'b' }, { id: '' }];
  it('repairs edges: handles, duplicates per ordered pair, missing and self ends', () => {
    const out = normalizeProjectSnapshot({
      nodes,
      edges: [
        { id: 'e1', source: 'a', target: 'b', sourceHandle: 'top', targetHandle: 'bottom', color: 'red' },
        { id: 'e2', source: 'a', target: 'b' },
        { id: 'e3', source: 'b', target: 'a' },
        { id: 'e4', source: 'a', target: 'a' },
        { id: 'e5', source: 'a', target: 'zz' },
        { id: 'e6', source: 'a', target: '' },
        null,
      ],
      version: 3,
    });
    expect(out.edges).toEqual([
      { id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left', color: 'red' },
      { id: 'e3', source: 'b', target: 'a', sourceHandle: 'right', targetHandle: 'left' },
    ]);
    expect(Object.keys(out)).toEqual(['nodes', 'edges', 'historyItems', 'viewport']);
    expect(normalizeProjectSnapshot(out)).toEqual(out);
  });

  it('drops edges when nodes is not an array and caps history at 100', () => {
    const history = Array.from({ length: 150 }, (_, i) => ({ i }));
    const out = normalizeProjectSnapshot({ nodes: 'x', edges: [{ source: 'a', target: 'b' }], historyItems: history });
    expect(out.nodes).toEqual([]);
    expect(out.edges).toEqual([]);
    expect(out.historyItems).toHaveLength(100);
    expect(out.historyItems[99]).toEqual({ i: 99 });
    expect(normalizeProjectSnapshot({ historyItems: {} }).historyItems).toEqual([]);
  });
});

describe('upgradeProjectModelSelection', () => {
  const old = { customized: false, revision: 'v1', visibleModelIds: { music: ['minimax-speech-2.6-hd', 'suno-5.5'], video: ['happyhorse-1.0', 'seedance-2.0'], llm: ['x'] }, extra: 1 };
  it.each([
    ['not customised', old, { ...old, revision: 'project-model-selection-v6', visibleModelIds: { music: ['suno-5.5'], video: ['seedance-2.0'], llm: ['x'] } }],
    ['customised', { ...old, customized: true }, { ...old, customized: true, revision: 'project-model-selection-v6' }],
    ['vip expands', { customized: true, visibleModelIds: { video: ['seedance-2.0-vip', 'gemini-omni-flash'] } }, { customized: true, revision: 'project-model-selection-v6', visibleModelIds: { video: [...seedanceVideoModelIds, 'gemini-omni-flash'] } }],
    ['no lists', { customized: false }, { customized: false, revision: 'project-model-selection-v6', visibleModelIds: { music: [], video: [] } }],
    ['absent', null, undefined],
  ])('%s', (_l, input, expected) => expect(upgradeProjectModelSelection(input)).toEqual(expected));
});

describe('readers', () => {
  it.each([
    [{}, [{ id: '1', name: 'untitled' }], '1', {}],
    [{ projects: '[]', current_project: '', project_data: 'nope' }, [], '1', {}],
    [{ projects: '[{"id":"p","name":""}]', current_project: 'p', project_data: '{"p":5,"q":[1]}' }, [{ id: 'p', name: '' }], 'p', { p: { nodes: [], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } }, q: { nodes: [], edges: [], historyItems: [], viewport: { zoom: 1, centerX: 0, centerY: 0 } } }],
  ])('stored %j', (stored: Record<string, string>, list, current, data) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(`mivo_ai_studio_${k}`, v);
    expect(readProjectList()).toEqual(list);
    expect(readCurrentProjectId()).toBe(current);
    expect(readStoredProjectData()).toEqual(data);
  });

  it.each([
    [[], 'x', 'untitled'],
    [[{ id: 'a', name: 'First' }, { id: 'b', name: '' }], 'b', 'First'],
    [[{ id: 'a', name: '' }], 'a', 'untitled'],
  ])('projectNameOf %#', (list, id, expected) => expect(projectNameOf(list, id)).toBe(expected));
});

it('compares JSON values independent of key order', () => {
  expect(sameJsonValue({ a: 1, b: [{ x: 1, y: 2 }] }, { b: [{ y: 2, x: 1 }], a: 1 })).toBe(true);
  expect(sameJsonValue({ a: [1, 2] }, { a: [2, 1] })).toBe(false);
});

describe('entries that are not objects', () => {
  it('drops null, numbers and lists from nodes and edges, keeping the list when all are records', () => {
    const a = { id: 'a', type: 'text', x: 0, y: 0 };
    const b = { id: 'b', type: 'text', x: 1, y: 0 };
    const out = normalizeProjectSnapshot({ nodes: [null, a, 3, ['x'], b], edges: [null, 7, { id: 'e', source: 'a', target: 'b' }] });
    expect(out.nodes).toEqual([a, b]);
    expect(out.edges.map((e) => e.id)).toEqual(['e']);
    const clean = [a, b];
    expect(normalizeProjectSnapshot({ nodes: clean, edges: [] }).nodes).toBe(clean);
  });
});

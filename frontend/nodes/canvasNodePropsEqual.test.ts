import { describe, expect, test } from 'vitest';
import { createFoldedRecordCache, createNeighbourDeriver, type EdgeLike } from './api/neighbours';
import { canvasNodePropsEqual, sizeConfigKeys, type ComparedProps, type NodeSizeConfig } from './canvasNodePropsEqual';
import { registerBuiltinNodeKinds } from './kinds';

registerBuiltinNodeKinds();

type Node = { id: string; type: string; [k: string]: unknown };
const sizes: NodeSizeConfig = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144, fontSize: 15, promptBarWidth: 560, promptBorderRadius: 16, hitRadius: 63, magneticBallSize: 21, promptFontSize: 13, nodeBorderRadius: 16, promptBtnIconSize: 15, promptBtnPadding: 6, promptBtnFontSize: 12, promptDropdownItemPadding: 12 };
const api = { onUpdateNode: () => undefined };
const models: unknown[] = [];
const preferences = {};

/** The workspace's side: what it hands each node at one drawing. */
function workspace() {
  const folded = createFoldedRecordCache<Node>();
  const neighbours = createNeighbourDeriver<Node, EdgeLike>();
  return (nodes: Node[], edges: EdgeLike[], extra: Partial<ComparedProps> = {}, selected: string[] = []) => {
    const byId = neighbours(nodes, edges);
    return new Map(nodes.map((n) => [n.id, {
      node: folded(n), neighbours: byId.get(n.id), api, currentProjectId: 'p', isGroupNodeLocked: false,
      isSelected: selected.includes(n.id), isNoteActive: false, noteControlsVisible: true, scale: 1,
      selectedCount: selected.includes(n.id) ? selected.length : 0, canvasTheme: 'dark', models, projectModelPreferences: preferences,
      isDoodle: n.type === 'doodle', sizeConfig: { ...sizes }, onSelect: () => undefined, ...extra,
    } as ComparedProps]));
  };
}

const redrawn = (a: Map<string, ComparedProps>, b: Map<string, ComparedProps>) => [...b.keys()].filter((id) => !canvasNodePropsEqual(a.get(id)!, b.get(id)!));
const graph = () => {
  const nodes: Node[] = [{ id: 'a', type: 'text', x: 0, y: 0, content: 'hi' }, { id: 'b', type: 'image', x: 400, y: 0 }, { id: 'c', type: 'doodle', x: 800, y: 0 }, { id: 'd', type: 'audio', x: 0, y: 300 }];
  const edges: EdgeLike[] = [{ id: 'e1', source: 'a', target: 'b' }, { id: 'e2', source: 'a', target: 'c' }];
  return { nodes, edges };
};
const update = (nodes: Node[], id: string, patch: Record<string, unknown>) => nodes.map((n) => (n.id === id ? { ...n, ...patch } : n));

describe('canvasNodePropsEqual', () => {
  const fields: [string, unknown][] = [
    ['x', 5], ['width', 321], ['promptText', 'p'], ['aspectRatio', '1:1'], ['videoDuration', 8], ['audioTracks', []], ['audioContinueAt', 40],
    ['generationStatus', 'pending'], ['mediaTask', {}], ['doodleLayers', []], ['noteData', {}], ['rating', 3], ['isDiscarded', true], ['promptSegments', []],
  ];
  test.each(fields)('a change of %s redraws that node only', (field, value) => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const before = draw(nodes, edges);
    expect(redrawn(before, draw(update(nodes, 'd', { [field]: value }), edges))).toEqual(['d']);
  });

  test('a source content edit redraws the source and its downstream; a move of it does not redraw them', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const before = draw(nodes, edges);
    expect(redrawn(before, draw(update(nodes, 'a', { content: 'changed' }), edges))).toEqual(['a', 'b', 'c']);
    const drawAgain = workspace();
    const start = drawAgain(nodes, edges);
    expect(redrawn(start, drawAgain(update(nodes, 'a', { x: 99 }), edges))).toEqual(['a']);
  });

  test('moves keep every neighbour answer; a content edit after them still reaches the downstream views', () => {
    const neighbours = createNeighbourDeriver<Node, EdgeLike>();
    const { nodes, edges } = graph();
    const first = neighbours(nodes, edges);
    const moved = update(update(nodes, 'a', { x: 50 }), 'b', { y: 20, width: 500 });
    expect(neighbours(moved, edges)).toBe(first);
    const edited = update(moved, 'a', { content: 'changed' });
    const after = neighbours(edited, edges);
    expect(after.get('b')?.incoming[0].node.content).toBe('changed');
    expect(after.get('c')?.incoming[0].node.content).toBe('changed');
    expect(after.get('d')).toBe(first.get('d'));
    // Moving back to the first list answers from it again, not from the edited one.
    expect(neighbours(nodes, edges).get('b')?.incoming[0].node.content).toBe('hi');
  });

  test('a node added keeps every other answer; an edge to it is linked once the edges say so', () => {
    const neighbours = createNeighbourDeriver<Node, EdgeLike>();
    const { nodes, edges } = graph();
    const first = neighbours(nodes, edges);
    const added = [...nodes, { id: 'n', type: 'text', x: 0, y: 600, content: 'new' }];
    const second = neighbours(added, edges);
    for (const id of ['a', 'b', 'c', 'd']) expect(second.get(id)).toBe(first.get(id));
    expect(second.get('n')).toEqual({ incoming: [], outgoing: [] });
    const linked = neighbours(added, [...edges, { id: 'e3', source: 'n', target: 'd' }]);
    expect(linked.get('d')?.incoming[0].node.content).toBe('new');
    // A dangling edge that the new node completes is linked too.
    const early = createNeighbourDeriver<Node, EdgeLike>();
    const dangling = [...edges, { id: 'e4', source: 'n', target: 'b' }];
    early(nodes, dangling);
    expect(early(added, dangling).get('b')?.incoming.map((l) => l.node.id)).toEqual(['a', 'n']);
  });

  test('edits of a few records answer what a fresh derivation answers, and keep the answers of nodes not joined to them', () => {
    const neighbours = createNeighbourDeriver<Node, EdgeLike>();
    const { nodes } = graph();
    // A self-edge, and a duplicate id (the later record counts), beside the usual edges.
    const edges: EdgeLike[] = [...graph().edges, { id: 'e3', source: 'd', target: 'd' }, { id: 'e4', source: 'c', target: 'x' }];
    let list: Node[] = [...nodes, { id: 'x', type: 'text', content: 'x1' }, { id: 'x', type: 'text', content: 'x2' }];
    let answer = neighbours(list, edges);
    const steps: [string, number, Record<string, unknown>][] = [
      ['content of a source', 0, { content: 'one' }],
      ['content of a self-joined node', 3, { content: 'self' }],
      ['a move', 1, { x: 7 }],
      ['the name of a target', 2, { name: 'named' }],
      ['the first of two records of one id', 4, { content: 'x3' }],
      ['the second of them', 5, { content: 'x4' }],
    ];
    for (const [what, at, patch] of steps) {
      const next = list.map((n, i) => (i === at ? { ...n, ...patch } : n));
      const got = neighbours(next, edges);
      expect(got, what).toEqual(createNeighbourDeriver<Node, EdgeLike>()(next, edges));
      const touched = new Set(edges.filter((e) => e.source === next[at].id || e.target === next[at].id).flatMap((e) => [e.source, e.target]));
      for (const n of next) if (!touched.has(n.id)) expect(got.get(n.id), `${what}: ${n.id}`).toBe(answer.get(n.id));
      list = next;
      answer = got;
    }
  });

  test('a new edge redraws its two ends', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const before = draw(nodes, edges);
    expect(redrawn(before, draw(nodes, [...edges, { id: 'e3', source: 'b', target: 'd' }]))).toEqual(['b', 'd']);
  });

  test('a redraw of the workspace alone, or new callbacks, redraw nothing', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const before = draw(nodes, edges);
    expect(redrawn(before, draw(nodes, edges, { onSelect: () => 1 } as Partial<ComparedProps>))).toEqual([]);
  });

  test('selection: a same-count swap redraws two; extending redraws only the changed ones', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const one = draw(nodes, edges, {}, ['a']);
    expect(redrawn(one, draw(nodes, edges, {}, ['b']))).toEqual(['a', 'b']);
    expect(redrawn(one, draw(nodes, edges, {}, ['a', 'c']))).toEqual(['a', 'c']);
  });

  test('size settings by value: absent on both sides is equal; a prompt bar scale redraws all', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const base = draw(nodes, edges, { sizeConfig: undefined });
    expect(redrawn(base, draw(nodes, edges, { sizeConfig: undefined }))).toEqual([]);
    const a = draw(nodes, edges);
    expect(redrawn(a, draw(nodes, edges, { sizeConfig: { ...sizes, promptBarWidth: 616 } }))).toEqual(['a', 'b', 'c', 'd']);
    for (const key of sizeConfigKeys) {
      expect(canvasNodePropsEqual({ sizeConfig: sizes }, { sizeConfig: { ...sizes, [key]: sizes[key] + 1 } })).toBe(false);
    }
    expect(canvasNodePropsEqual({ sizeConfig: sizes }, { sizeConfig: undefined })).toBe(false);
  });

  test.each(['scale', 'canvasTheme', 'models', 'currentProjectId'])('%s redraws all', (key) => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const a = draw(nodes, edges);
    expect(redrawn(a, draw(nodes, edges, { [key]: Symbol(key) }))).toEqual(['a', 'b', 'c', 'd']);
  });

  test('a stored drawing arrives as an image with isDoodle; the folded copy is stable', () => {
    const draw = workspace();
    const { nodes, edges } = graph();
    const first = draw(nodes, edges).get('c')!;
    expect((first.node as Node).type).toBe('image');
    expect(first.isDoodle).toBe(true);
    expect(draw(nodes, edges).get('c')!.node).toBe(first.node);
  });
});

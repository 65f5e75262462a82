import { describe, expect, it } from 'vitest';
import { sampleRoles } from '../../agent/library/roleLibrary';
import { buildRoleItemInsertion, buildTemplateInsertion, templateCandidatesOf } from './libraryLists';

function ids() {
  let n = 0;
  return () => `id${++n}`;
}

const place = (nodes: object[], edges: object[] = [], generateId = ids()) =>
  buildTemplateInsertion({
    template: { nodes: nodes as never, edges: edges as never },
    viewportCenter: { x: 0, y: 0 },
    defaultNodeWidth: 320,
    getNodeHeight: () => 180,
    generateId,
  });

describe('buildTemplateInsertion', () => {
  it('centres one node on the view whatever its size', () => {
    const out = place([{ id: 'a', type: 'text', x: 1000, y: 500, width: 50, height: 900 }]);
    expect(out.nodes[0]).toMatchObject({ id: 'id1', x: 0, y: 0, width: 50 });
    expect(out.selectedIds).toEqual(['id1']);
  });

  it('keeps distances and centres the bounding box; a node without width uses the default and stays without one', () => {
    const out = place([
      { id: 'a', type: 'text', x: 100, y: 0 },
      { id: 'b', type: 'image', x: 500, y: 0, width: 100, height: 100 },
    ]);
    const [a, b] = out.nodes;
    expect(b.x - a.x).toBe(400);
    // box: a spans -60..260, b 450..550 → centre 245
    expect(a.x).toBe(100 - 245);
    expect('width' in a).toBe(false);
  });

  it('two placings are independent copies: new node, group and edge ids; edges with a missing end are dropped', () => {
    const template = [
      { id: 'a', type: 'text', x: 0, y: 0, groupId: 'g', groupName: '组' },
      { id: 'b', type: 'text', x: 400, y: 0, groupId: 'g' },
    ];
    const edges = [
      { id: 'e1', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' },
      { id: 'e2', source: 'a', target: 'gone' },
    ];
    const gen = ids();
    const first = place(template, edges, gen);
    const second = place(template, edges, gen);
    expect(first.nodes[0].groupId).toBe(first.nodes[1].groupId);
    expect(first.nodes[0].groupId).not.toBe(second.nodes[0].groupId);
    expect(first.nodes[0].groupName).toBe('组');
    expect(first.edges).toHaveLength(1);
    expect(first.edges![0]).toMatchObject({ source: first.nodes[0].id, target: first.nodes[1].id, sourceHandle: 'right' });
    expect(second.edges![0].source).toBe(second.nodes[0].id);
    const all = [...first.nodes, ...second.nodes].map((n) => n.id);
    expect(new Set(all).size).toBe(4);
  });
});

describe('buildRoleItemInsertion', () => {
  it('makes one selected image node of 320 × 320 at the point with the role picture, name and prompt', () => {
    const role = { ...sampleRoles[1], prompt: '' };
    expect(buildRoleItemInsertion(role, { x: 5, y: 6 }, () => 'n1')).toEqual({
      nodes: [{ id: 'n1', type: 'image', x: 5, y: 6, width: 320, height: 320, content: role.image, name: 'Naomi', promptText: '' }],
      selectedIds: ['n1'],
    });
  });
});

describe('lists', () => {
  it.each([
    [['a', 'b'], ['c', 'd'], ['a', 'b']],
    [['a'], ['c', 'd'], ['c', 'd']],
    [['a'], ['c'], []],
  ])('candidates of frame %j and selection %j are %j', (frame, selected, expected) => {
    expect(templateCandidatesOf(frame, selected)).toEqual(expected);
  });
});

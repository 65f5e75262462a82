import { describe, expect, it } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { dragPart, shiftedView } from './DragLayer';
import { groupEdgeBounds, routedEdgePath } from './EdgeLayer';
import { collectGroups } from '../chrome/GroupLayer';

const w = () => 320;
const h = () => 180;
const node = (id: string, x: number, groupId?: string): CanvasNodeRecord => ({ id, type: 'text', x, y: 0, ...(groupId ? { groupId } : {}) });
// a, b, f free; g1 holds c, d and x; g2 holds e alone.
const nodes = [node('a', 0), node('b', 400), node('c', 800, 'g1'), node('d', 1200, 'g1'), node('x', 1000, 'g1'), node('e', 1600, 'g2'), node('f', 2000)];
const byId = new Map(nodes.map((n) => [n.id, n]));
const groups = collectGroups(nodes);
const edge = (id: string, source: string, target: string): CanvasEdgeRecord => ({ id, source, target, sourceHandle: 'right', targetHandle: 'left' });
const edges = [edge('ab', 'a', 'b'), edge('bc', 'b', 'c'), edge('cd', 'c', 'd'), edge('de', 'd', 'e'), edge('ef', 'e', 'f'), edge('af', 'a', 'f')];
const at = new Map<string, number[]>();
edges.forEach((e, i) => [e.source, e.target].forEach((id) => at.set(id, [...(at.get(id) ?? []), i])));
const moving = (...ids: string[]) => new Map(ids.map((id) => [id, byId.get(id) as CanvasNodeRecord]));

describe('the edges a selection drag carries', () => {
  it.each([
    ['free ends both moving', ['a', 'b'], ['ab'], ['bc', 'af']],
    ['into a group whose other member stays: its frame changes', ['b', 'c'], [], ['ab', 'bc', 'cd', 'de']],
    ['into a group that moves whole', ['b', 'c', 'd', 'x'], ['bc', 'cd'], ['ab', 'de']],
    ['inside one group, both ends moving, the group partly', ['c', 'd', 'f'], ['cd'], ['bc', 'de', 'ef', 'af']],
    ['between two groups, both moving whole', ['c', 'd', 'x', 'e'], ['cd', 'de'], ['bc', 'ef']],
  ])('%s', (_label, ids, rigid, bent) => {
    for (const index of [undefined, at]) {
      const part = dragPart(moving(...ids), edges, groups, byId, index);
      expect(part?.rigidEdges.map((e) => e.id)).toEqual(rigid);
      expect(part?.edges.map((e) => e.id)).toEqual(bent);
      expect([...(part?.edgeIds ?? [])].sort()).toEqual([...rigid, ...bent].sort());
    }
  });

  it('a rigid edge drawn at the press and shifted is the edge drawn at the shifted positions', () => {
    const part = dragPart(moving('b', 'c', 'd', 'x'), edges, groups, byId, at);
    if (!part) throw new Error('no drag');
    const base = groupEdgeBounds(nodes, w, h);
    const view = shiftedView(part, { dx: 37, dy: -12, guides: {} }, base, w, h);
    for (const e of part.rigidEdges) {
      const before = routedEdgePath(e, byId.get(e.source) as CanvasNodeRecord, byId.get(e.target) as CanvasNodeRecord, base, w);
      const after = routedEdgePath(e, view.at(byId.get(e.source) as CanvasNodeRecord), view.at(byId.get(e.target) as CanvasNodeRecord), view.groupBounds, w);
      const shift = (d: string) => d.replace(/-?[\d.]+ -?[\d.]+/g, (pair) => pair.split(' ').map((v, i) => Number(v) + (i ? -12 : 37)).join(' '));
      expect(after).toBe(shift(before));
    }
  });
});

import { describe, expect, it } from 'vitest';
import { admitNodes, keptNodes } from './shared';

const n = (id: string, x: number, y = 0) => ({ id, x, y });
const view = { left: 0, top: -100, right: 1000, bottom: 100 };

describe('views brought in by a move of the view', () => {
  const drawn = new Set(['a', 'b']);
  const culled = [n('a', 100), n('far', 3000), n('b', 200), n('near', 1100), n('on', 900), n('mid', 1500)];

  it('draws the kept views and, within the budget, those on screen first, then the nearest the centre', () => {
    const { nodes, waiting } = admitNodes(culled, drawn, new Set(), view, 2);
    expect(nodes.map((x) => x.id)).toEqual(['a', 'b', 'near', 'on']);
    expect(waiting).toBe(2);
  });

  it.each([
    ['all fit the budget', 4, ['a', 'far', 'b', 'near', 'on', 'mid'], 0],
    ['a budget of none keeps only what was drawn', 0, ['a', 'b'], 4],
  ])('%s', (_label, budget, ids, waiting) => {
    const r = admitNodes(culled, drawn, new Set(), view, budget);
    expect(r.nodes.map((x) => x.id)).toEqual(ids);
    expect(r.waiting).toBe(waiting);
  });

  it('a selected view is drawn at once, outside the budget; a view culled out is dropped', () => {
    const { nodes } = admitNodes([n('a', 100), n('far', 3000), n('on', 900)], new Set(['a', 'gone']), new Set(['far']), view, 0);
    expect(nodes.map((x) => x.id)).toEqual(['a', 'far']);
  });
});

describe('views kept mounted after they leave the culled area', () => {
  it('keeps a drawn view outside the culled set while it touches the kept area, if it still exists', () => {
    const byId = new Map([n('in', 0), n('near', 1500), n('far', 9000), n('culled', 100)].map((x) => [x.id, x]));
    const kept = keptNodes(new Set(['in', 'near', 'far', 'gone', 'culled']), new Set(['culled']), byId, (x) => x.x < 2000);
    expect(kept.map((x) => x.id)).toEqual(['in', 'near']);
  });
});

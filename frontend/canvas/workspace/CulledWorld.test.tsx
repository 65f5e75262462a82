import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { BoxIndex } from '../graph/boxIndex';
import type { EdgeGeometry } from '../layers/EdgeLayer';
import type { GroupInfo } from '../chrome/GroupLayer';
import { defaultSizers, type CanvasNodeRecord } from '../graph/records';
import { SpatialIndex } from '../graph/spatialIndex';
import { ValueStore } from '../view/valueStore';
import { AdmittedNodes, CulledWorld } from './CulledWorld';
import type { CullView } from './useViewState';

afterEach(cleanup);

// A row of text nodes 400 px apart; the view shows about seven of them at once.
const nodes: CanvasNodeRecord[] = Array.from({ length: 40 }, (_, i) => ({ id: `n${i}`, type: 'text', x: i * 400, y: 0, width: 300, height: 200, content: '' }));
const nodesById = new Map(nodes.map((n) => [n.id, n]));
const spatial = new SpatialIndex(nodes, defaultSizers.getNodeWidth, defaultSizers.getNodeHeight);
const size = { width: 3000, height: 600 };

describe('the culled world', () => {
  it('a pan renders the culled lists once; the views it brings in mount over the next frames without them', async () => {
    const cullStore = new ValueStore<CullView>({ pan: { x: 0, y: 0 }, scale: 1, settledScale: 1 });
    let outer = 0;
    let drawn: string[] = [];
    render(
      <CulledWorld
        cullStore={cullStore} canvasSize={size} nodesById={nodesById} spatial={spatial} selectedIds={[]} groups={[]} groupIndex={BoxIndex.of<GroupInfo>([], () => null)}
        editingGroupId={null} edges={[]} edgeIndex={BoxIndex.of<EdgeGeometry | null>([], () => null)} edgesAtNode={new Map()}
      >
        {(culled) => {
          outer += 1;
          return (
            <AdmittedNodes culled={culled} nodes={nodes}>
              {(visible) => {
                drawn = visible.map((n) => n.id);
                return null;
              }}
            </AdmittedNodes>
          );
        }}
      </CulledWorld>,
    );
    expect(drawn.length).toBeGreaterThan(4);
    const before = outer;
    // A jump far along the row: eight views come into the culled area, four mount a frame.
    act(() => cullStore.set({ pan: { x: -8000, y: 0 }, scale: 1, settledScale: 1 }));
    expect(drawn.length).toBeLessThan(10);
    const culled = spatial.query({ left: 7800, top: -200, right: 11200, bottom: 800 }).map((n) => n.id);
    expect(culled.length).toBeGreaterThan(4);
    await waitFor(() => expect(drawn.filter((id) => Number(id.slice(1)) > 10)).toEqual(culled));
    expect(outer - before).toBe(1);
  });
});

describe('culling across graph changes', () => {
  const edges = [{ id: 'e', source: 'n1', sourceHandle: 'right' as const, target: 'n2', targetHandle: 'left' as const }];
  const geometry = { left: 400, top: 0, right: 800, bottom: 0 } as EdgeGeometry;
  const edgeIndex = BoxIndex.of<EdgeGeometry | null>([geometry], (g) => g);
  const edgesAtNode = new Map([['n1', [0]], ['n2', [0]]]);

  function mount(list: CanvasNodeRecord[], selected: readonly string[] = []) {
    const cullStore = new ValueStore<CullView>({ pan: { x: 0, y: 0 }, scale: 1, settledScale: 1 });
    const seen: { nodes: readonly CanvasNodeRecord[]; edges: readonly unknown[] }[] = [];
    const at = (l: CanvasNodeRecord[], prev: SpatialIndex | null, selected: readonly string[] = []) => {
      const s = SpatialIndex.derive(prev, l, defaultSizers.getNodeWidth, defaultSizers.getNodeHeight);
      return { s, el: (
        <CulledWorld
          cullStore={cullStore} canvasSize={size} nodesById={new Map(l.map((n) => [n.id, n]))} spatial={s} selectedIds={selected} groups={[]} groupIndex={BoxIndex.of<GroupInfo>([], () => null)}
          editingGroupId={null} edges={edges} edgeIndex={edgeIndex} edgesAtNode={edgesAtNode}
        >
          {(culled) => {
            seen.push({ nodes: culled.culledNodes, edges: culled.visibleEdges });
            return null;
          }}
        </CulledWorld>
      ) };
    };
    const first = at(list, null, selected);
    const view = render(first.el);
    let prev = first.s;
    const rerender = (l: CanvasNodeRecord[], selected?: readonly string[]) => {
      const next = at(l, prev, selected);
      prev = next.s;
      view.rerender(next.el);
      return seen[seen.length - 1];
    };
    return { seen, rerender };
  }

  it('a key typed keeps the culled set with the new record and the same edge list; a move culls afresh', () => {
    const { seen, rerender } = mount(nodes);
    const start = seen[seen.length - 1];
    const typed = nodes.map((n) => (n.id === 'n1' ? { ...n, content: 'x' } : n));
    const afterKey = rerender(typed);
    expect(afterKey.nodes.map((n) => n.id)).toEqual(start.nodes.map((n) => n.id));
    expect(afterKey.nodes.find((n) => n.id === 'n1')?.content).toBe('x');
    expect(afterKey.edges).toBe(start.edges);
    const moved = rerender(typed.map((n) => (n.id === 'n1' ? { ...n, x: 20000 } : n)));
    expect(moved.nodes.map((n) => n.id)).not.toContain('n1');
    // A node added where the view is shows at once.
    const added = rerender([...typed, { id: 'new', type: 'text', x: 200, y: 0, width: 300, height: 200, content: '' }]);
    expect(added.nodes.map((n) => n.id)).toContain('new');
  });

  it('nodes added in a row, in the area and beyond it, selected or not, cull as a fresh mount of the same lists', () => {
    const { rerender } = mount(nodes);
    const text = (id: string, x: number, y = 0): CanvasNodeRecord => ({ id, type: 'text', x, y, width: 300, height: 200, content: '' });
    let list = nodes;
    const steps: [CanvasNodeRecord[], string[]][] = [
      [[text('a', 500, 300)], ['a']],
      [[text('b', 30000)], ['b']],
      [[text('c', 800, -300), text('d', 40000)], ['c', 'n30']],
      [[], ['n31']],
      [[text('e', 900, 250)], []],
    ];
    for (const [added, selected] of steps) {
      list = [...list, ...added];
      const patched = rerender(list, selected).nodes.map((n) => n.id);
      const fresh = mount(list, selected).seen;
      expect(patched).toEqual(fresh[fresh.length - 1].nodes.map((n) => n.id));
    }
  });
});

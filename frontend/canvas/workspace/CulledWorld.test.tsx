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

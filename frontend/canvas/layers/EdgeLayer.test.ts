import { describe, expect, it } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { EdgeGeometryCache, groupEdgeBounds, routedEdgeBounds, routedEdgePath } from './EdgeLayer';

const w = () => 320;
const node = (id: string, x: number, y: number): CanvasNodeRecord => ({ id, type: 'text', x, y });
const edge = { id: 'e', source: 'a', target: 'b', sourceHandle: 'right', targetHandle: 'left' } as CanvasEdgeRecord;

describe('routedEdgeBounds', () => {
  it('spans from the source handle to the target handle, control points included', () => {
    const b = routedEdgeBounds(edge, node('a', -5000, 0), node('b', 5000, 400), new Map(), w);
    expect(b).toEqual({ left: -4840, right: 4840, top: 0, bottom: 400 });
  });

  it('a backward edge reaches out to its control points on both sides', () => {
    const b = routedEdgeBounds(edge, node('a', 1000, 0), node('b', 0, 0), new Map(), w);
    // handles at 1160 and -160; the curve swings out by the 120 offset cap
    expect(b.left).toBe(-280);
    expect(b.right).toBe(1280);
  });
});

describe('EdgeGeometryCache', () => {
  const a = node('a', 0, 0);
  const b = node('b', 1000, 0);
  it('keeps an edge\'s geometry until an end node or its group box changes', () => {
    const cache = new EdgeGeometryCache();
    const first = cache.get(edge, a, b, new Map(), w);
    expect(first).toEqual({ ...routedEdgeBounds(edge, a, b, new Map(), w), d: routedEdgePath(edge, a, b, new Map(), w) });
    expect(cache.get(edge, a, b, new Map(), w)).toBe(first);
    const moved = { ...b, y: 300 };
    expect(cache.get(edge, a, moved, new Map(), w).bottom).toBe(300);
    const ga = { ...a, groupId: 'g' };
    const boxes = groupEdgeBounds([ga], w, () => 180);
    const routed = cache.get(edge, ga, b, boxes, w);
    expect(cache.get(edge, ga, b, groupEdgeBounds([ga], w, () => 180, boxes), w)).toBe(routed);
    expect(cache.get(edge, ga, b, groupEdgeBounds([{ ...ga, x: 50 }], w, () => 180, boxes), w)).not.toBe(routed);
  });
});

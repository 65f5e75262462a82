import { describe, expect, it } from 'vitest';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../graph/records';
import { routedEdgeBounds } from './EdgeLayer';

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

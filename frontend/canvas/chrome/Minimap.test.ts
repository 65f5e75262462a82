import { describe, expect, it } from 'vitest';
import type { CanvasNodeRecord } from '../graph/records';
import { minimapFrame, minimapGeometry, minimapNavigationPan, minimapNodeExtent } from './Minimap';

const sizes = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144 };
const canvas = { width: 1000, height: 600 };
const map = { width: 180, height: 120 };
const node = (id: string, x: number, y: number, extra: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'text', x, y, ...extra });

describe('minimap geometry', () => {
  it('an empty canvas frames the view grown by the margin and draws no view rectangle', () => {
    const g = minimapGeometry([], { x: 0, y: 0 }, 1, canvas, map, sizes);
    expect(g.showViewRect).toBe(false);
    expect(g.minX).toBe(-60);
    expect(g.k).toBeCloseTo(Math.min(180 / 1120, 120 / 720));
  });

  it('every node in view: no view rectangle; one partly out: the rectangle and a wider frame', () => {
    expect(minimapGeometry([node('a', 500, 300)], { x: 0, y: 0 }, 1, canvas, map, sizes).showViewRect).toBe(false);
    const g = minimapGeometry([node('a', 950, 300)], { x: 0, y: 0 }, 1, canvas, map, sizes);
    expect(g.showViewRect).toBe(true);
    // the node's right edge 1110 plus the margin
    expect(g.minX + (map.width - 2 * g.offsetX) / g.k).toBeCloseTo(1170);
  });

  it('an audio node without a height is framed at the audio height', () => {
    const g = minimapGeometry([node('a', 500, 590, { type: 'audio' })], { x: 0, y: 0 }, 1, canvas, map, sizes);
    expect(g.minY + (map.height - 2 * g.offsetY) / g.k).toBeCloseTo(590 + 72 + 60);
  });

  it('pressing on a far node brings it to the canvas centre at the same scale', () => {
    const far = node('far', 5000, 300);
    const g = minimapGeometry([far], { x: 0, y: 0 }, 2, canvas, map, sizes);
    const at = { x: g.offsetX + (far.x - g.minX) * g.k, y: g.offsetY + (far.y - g.minY) * g.k };
    const pan = minimapNavigationPan(g, at, 2, canvas);
    expect((canvas.width / 2 - pan.x) / 2).toBeCloseTo(5000);
    expect((canvas.height / 2 - pan.y) / 2).toBeCloseTo(300);
  });
});

describe('minimap frame from the nodes\' extent', () => {
  it('matches a walk over every node, for views inside, across and outside the nodes', () => {
    const nodes = [node('a', 0, 0), node('b', 2000, 900, { type: 'audio' }), node('c', -700, 400, { width: 500, height: 90 })];
    for (const [pan, scale] of [[{ x: 0, y: 0 }, 1], [{ x: 500, y: 300 }, 0.25], [{ x: -9000, y: 0 }, 2]] as const) {
      const walked = { ...minimapGeometry(nodes, pan, scale, canvas, map, sizes) };
      expect(minimapFrame(minimapNodeExtent(nodes, sizes), pan, scale, canvas, map)).toEqual(walked);
    }
    expect(minimapNodeExtent([], sizes)).toBeNull();
  });
});

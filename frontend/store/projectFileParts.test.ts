import { describe, expect, it } from 'vitest';
// @ts-expect-error plain ESM helper shared with the Playwright stand-in
import { assembleProjectParts, PARTS_BASE_UNKNOWN } from '../e2e/support/standin-bridge.mjs';
import { partsBaseUnknown, partsCall } from './projectFileParts';

type Kept = Map<string, unknown>;
const write = async (kept: Kept, pending: Awaited<ReturnType<typeof partsCall>> | ReturnType<typeof partsCall>) => {
  const call = await pending;
  const parts = assembleProjectParts(kept, call.headers, call.body) as { content: string; keep(): void };
  parts.keep();
  call.commit();
  return parts.content;
};
const node = (id: string, content: string) => ({ id, type: 'text', x: 0, y: 0, content });

describe('project file parts', () => {
  const big = node('board', 'x'.repeat(200_000));
  const small = Array.from({ length: 150 }, (_, i) => node(`n${i}`, `text ${i}`));
  const first = { nodes: [small[0], big, ...small.slice(1)], edges: [{ id: 'e1', source: 'n0', target: 'n1' }], viewport: { x: 1, y: 2, zoom: 0.5 } };

  it('sends what an edit changed and the shell rebuilds the exact file', async () => {
    const kept: Kept = new Map();
    const path = '/p/a/project.json';
    const whole = await partsCall(path, first);
    expect(whole.headers.base).toBeUndefined();
    expect(await write(kept, whole)).toBe(JSON.stringify(first, null, 2));

    // A key typed into a small record beside the large one.
    const nodes = [...first.nodes];
    nodes[70] = { ...nodes[70], content: `${nodes[70].content}!` };
    const edited = { ...first, nodes };
    const next = await partsCall(path, edited);
    expect(next.headers.base).toBe(whole.headers.plan);
    expect(next.body.length).toBeLessThan(20_000);
    expect(await write(kept, next)).toBe(JSON.stringify(edited, null, 2));

    // Records moved, one removed, the view changed: still the exact text.
    const moved = { ...edited, nodes: [big, ...edited.nodes.slice(2).reverse()], viewport: { x: 5, y: 2, zoom: 1 } };
    expect(await write(kept, partsCall(path, moved))).toBe(JSON.stringify(moved, null, 2));
    expect(await write(kept, partsCall(path, { nodes: [], edges: [] }))).toBe(JSON.stringify({ nodes: [], edges: [] }, null, 2));
  });

  it('a shell that lost the last write refuses the references, and the whole text goes again', async () => {
    const path = '/p/b/project.json';
    await write(new Map(), partsCall(path, first));
    const restarted: Kept = new Map();
    const call = await partsCall(path, { ...first, viewport: { x: 0, y: 0, zoom: 1 } });
    expect(() => assembleProjectParts(restarted, call.headers, call.body)).toThrow(PARTS_BASE_UNKNOWN);
    expect(PARTS_BASE_UNKNOWN).toBe(partsBaseUnknown);
    const again = partsCall(path, { ...first, viewport: { x: 0, y: 0, zoom: 1 } }, false);
    expect(await write(restarted, again)).toBe(JSON.stringify({ ...first, viewport: { x: 0, y: 0, zoom: 1 } }, null, 2));
  });
});

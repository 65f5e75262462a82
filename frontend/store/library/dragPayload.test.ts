import { describe, expect, it } from 'vitest';
import {
  dropGridOffset,
  isImportablePath,
  libraryItemPayload,
  parseItemPayload,
  readItemPayloadText,
  resolveDropPoint,
  serializeItemPayload,
} from './dragPayload';

const transfer = (data: Record<string, string>) => ({ getData: (type: string) => data[type] ?? '' });
const record = JSON.stringify({ type: 'image', content: 'https://x.test/a.png' });

describe('item payloads', () => {
  it.each([
    [{ 'application/x-mivo-ai-studio-item': 'custom', 'application/json': 'json' }, 'custom'],
    [{ 'application/json': 'json', 'text/plain': `mivo-ai-studio-item:${record}` }, 'json'],
    [{ 'text/plain': `mivo-ai-studio-item:${record}` }, record],
    [{ 'text/plain': record }, null],
    [{}, null],
  ])('reads the first non-empty form %#', (data, expected) => {
    expect(readItemPayloadText(transfer(data))).toBe(expected);
  });

  it.each([
    ['null', 'Invalid imported content payload'],
    ['[1]', 'Invalid imported content payload'],
    ['{"type":"doodle","content":"x"}', 'Unsupported imported content payload type'],
    ['{"type":"text"}', 'Imported content payload is missing content'],
    ['{bad', SyntaxError],
  ])('parseItemPayload(%s) throws', (text, error) => {
    expect(() => parseItemPayload(text)).toThrow(error as string);
  });

  it('accepts outside media only from web, data and object addresses', () => {
    for (const content of ['https://x.test/a.png', 'data:image/png;base64,AA==', 'blob:http://x/1']) {
      expect(parseItemPayload(JSON.stringify({ type: 'image', content })).content).toBe(content);
    }
    for (const content of ['/etc/passwd', 'C:\\Users\\a.png', 'assets/images/a.png', 'browser-media://x']) {
      expect(() => parseItemPayload(JSON.stringify({ type: 'image', content }))).toThrow('Untrusted imported content payload');
      expect(() => parseItemPayload(JSON.stringify({ type: 'image', content, dragNonce: 'guess' }))).toThrow('Untrusted');
    }
    expect(() =>
      parseItemPayload(JSON.stringify({ type: 'image', content: 'https://x.test/a.png', previewUrl: '/home/u/a.png' })),
    ).toThrow('Untrusted');
    expect(parseItemPayload(JSON.stringify({ type: 'text', content: '/just/text' })).content).toBe('/just/text');
  });

  it('accepts local references from the in-app library drag', () => {
    const payload = libraryItemPayload({ id: 'asset_1', type: 'video', data: '/home/u/clip.mp4', name: 'clip' });
    const parsed = parseItemPayload(serializeItemPayload(payload));
    expect(parsed).toMatchObject({ type: 'video', content: '/home/u/clip.mp4', nodeName: 'clip', assetId: 'asset_1' });
  });
});

describe('drop points and the grid', () => {
  const inside = (x: number, y: number) => ({ clientX: x, clientY: y, worldX: x, worldY: y, isInsideCanvas: true });
  const outside = (x: number, y: number) => ({ ...inside(x, y), isInsideCanvas: false });

  it('prefers the release point, then the remembered point, then the centre', () => {
    const fallbackCenter = { x: 500, y: 400 };
    expect(resolveDropPoint({ clientX: 10, clientY: 20, preferredDropPoint: inside(10, 20), fallbackCenter })).toEqual({ x: 10, y: 20, isInsideCanvas: true });
    expect(
      resolveDropPoint({
        clientX: 10, clientY: 20, preferredDropPoint: outside(10, 20), rememberedDropPoint: inside(30, 40),
        rememberedClientPoint: { x: 30, y: 40 }, fallbackCenter,
      }),
    ).toEqual({ x: 30, y: 40, isInsideCanvas: true });
    expect(resolveDropPoint({ clientX: 10, clientY: 20, preferredDropPoint: outside(10, 20), fallbackCenter })).toEqual({ x: 500, y: 400, isInsideCanvas: false });
  });

  const grid = (n: number) => Array.from({ length: n }, (_, i) => dropGridOffset(i, n, 0, 0));
  const close = (a: { x: number; y: number }[], b: [number, number][]) =>
    a.forEach((p, i) => {
      expect(p.x).toBeCloseTo(b[i][0], 6);
      expect(p.y).toBeCloseTo(b[i][1], 6);
    });

  it('centres the grid, four per row', () => {
    close(grid(1), [[0, 0]]);
    close(grid(4), [[-508.5, 0], [-169.5, 0], [169.5, 0], [508.5, 0]]);
    close(grid(5), [[-508.5, -135.6], [-169.5, -135.6], [169.5, -135.6], [508.5, -135.6], [-508.5, 135.6]]);
    expect(grid(8).map((p) => p.y.toFixed(1))).toEqual(['-135.6', '-135.6', '-135.6', '-135.6', '135.6', '135.6', '135.6', '135.6']);
    expect(grid(9).map((p) => p.y.toFixed(1))).toEqual([...Array(4).fill('-271.2'), ...Array(4).fill('0.0'), '271.2']);
  });

  it.each([
    ['/a/b/notes.TXT', true],
    ['C:\\x\\Clip.MOV', true],
    ['/a/report.pdf', false],
    ['/a/noext', false],
    ['/a/b.docx', true],
  ])('isImportablePath(%j) is %s', (path, expected) => {
    expect(isImportablePath(path)).toBe(expected);
  });
});

import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { boardBitmapForSize, loadImage } from './pictures';

// Every picture here fails to decode, as a project media reference that could not be read does.
const requested: { src: string; crossOrigin: string | null }[] = [];
class UndecodableImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  decoding = '';
  crossOrigin: string | null = null;
  set src(value: string) {
    requested.push({ src: value, crossOrigin: this.crossOrigin });
    queueMicrotask(() => this.onerror?.());
  }
}

beforeEach(() => {
  requested.length = 0;
  vi.stubGlobal('Image', UndecodableImage);
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => null);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => 'data:image/png;base64,BLANK');
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

test.each([
  { name: 'no picture', source: undefined, expected: 'data:image/png;base64,BLANK' },
  { name: 'an empty picture', source: '', expected: 'data:image/png;base64,BLANK' },
  { name: 'an undecodable data URL', source: 'data:image/png;base64,broken', expected: 'data:image/png;base64,broken' },
  { name: 'an unread project reference', source: 'assets/board-1.png', expected: 'assets/board-1.png' },
])('resampling $name gives $expected', async ({ source, expected }) => {
  expect(await boardBitmapForSize(source, { w: 1080, h: 1080 })).toBe(expected);
});

test('remote pictures are asked for with CORS, so that drawing them never taints the canvas', async () => {
  const sources = ['https://cdn.example.com/a.png', 'HTTP://host/b.png', 'data:image/png;base64,x', 'blob:local/c', 'assets/d.png'];
  await Promise.all(sources.map((src) => loadImage(src).catch(() => undefined)));
  expect(requested.map((r) => r.crossOrigin)).toEqual(['anonymous', 'anonymous', null, null, null]);
});

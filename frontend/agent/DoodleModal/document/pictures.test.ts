import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { boardBitmapForSize } from './pictures';

// Every picture here fails to decode, as a project media reference that could not be read does.
class UndecodableImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  decoding = '';
  set src(_value: string) {
    queueMicrotask(() => this.onerror?.());
  }
}

beforeEach(() => {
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

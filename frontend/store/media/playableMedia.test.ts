import { describe, expect, test } from 'vitest';
import { playableMediaUrl } from './playableMedia';

const base = 'http://127.0.0.1:41234/0123abcd/';

describe('playableMediaUrl', () => {
  test.each([
    ['asset: addresses go through the media server', 'asset://localhost/%2Fhome%2Fa.mp4', base, `${base}%2Fhome%2Fa.mp4`],
    ['other addresses stay', 'blob:http://x/1', base, 'blob:http://x/1'],
    ['an asset: address of another host stays', 'asset://evil/%2Fa.mp4', base, 'asset://evil/%2Fa.mp4'],
    ['no media server: unchanged', 'asset://localhost/%2Fa.mp4', undefined, 'asset://localhost/%2Fa.mp4'],
    ['a base that is not the loopback server is ignored', 'asset://localhost/%2Fa.mp4', 'https://example.com/t/', 'asset://localhost/%2Fa.mp4'],
  ])('%s', (_name, url, mediaBase, expected) => {
    expect(playableMediaUrl(url, mediaBase)).toBe(expected);
  });
});

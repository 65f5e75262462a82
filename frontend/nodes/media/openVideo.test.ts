import { expect, test, vi } from 'vitest';
import { openVideoExternally } from './openVideo';

const base = 'http://127.0.0.1:4100/tok/';
vi.stubGlobal('__MIVO_MEDIA_BASE__', base);

test.each([
  ['https://cdn.example/v.mp4', 'open'],
  ['HTTP://cdn.example/v.mp4', 'open'],
  ['blob:http://x/1', null],
  ['data:video/mp4;base64,AA', null],
  ['javascript:alert(1)', null],
  ['asset://localhost/%2Fhome%2Fv.mp4', '/home/v.mp4'],
  [`${base}%2Fhome%2Fa%20b.mp4`, '/home/a b.mp4'],
  ['http://127.0.0.1:4100/other/x.mp4', null],
  ['/home/v.mp4', '/home/v.mp4'],
  ['asset://localhost/relative.mp4', null],
  ['file:///etc/passwd', null],
  ['assets/videos/v.mp4', null],
])('%s: %s', (address, outcome) => {
  const open = vi.fn(() => null);
  const reveal = vi.fn(() => Promise.resolve());
  expect(openVideoExternally(address, vi.fn(), open, reveal)).toBe(outcome !== null);
  expect(open).toHaveBeenCalledTimes(outcome === 'open' ? 1 : 0);
  if (outcome === 'open') expect(open).toHaveBeenCalledWith(address, '_blank', 'noopener,noreferrer');
  expect(reveal.mock.calls).toEqual(outcome && outcome !== 'open' ? [[outcome]] : []);
});

test.each([
  ['素材文件不存在，可能已被移动或删除', '无法打开视频：素材文件不存在，可能已被移动或删除'],
  [new Error('文件管理器无法启动'), '无法打开视频：文件管理器无法启动'],
  [undefined, '无法打开视频'],
])('a refusal of the shell (%s) is toasted', async (refusal, shown) => {
  const showToast = vi.fn();
  openVideoExternally('/gone.mp4', showToast, vi.fn(), () => Promise.reject(refusal));
  await vi.waitFor(() => expect(showToast).toHaveBeenCalledWith(shown), { timeout: 60_000 });
});

import { describe, expect, test } from 'vitest';
import { captureVideoFrame, playableMediaUrl, stillFrameError, videoNotReady } from './mediaCapture';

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

describe('still frame failures', () => {
  test('a video without a frame is not ready, and that text keeps no prefix', () => {
    const video = Object.assign(document.createElement('video'), {});
    expect(() => captureVideoFrame(video)).toThrow(videoNotReady);
    expect(() => captureVideoFrame(null)).toThrow(videoNotReady);
    expect(stillFrameError(new Error(videoNotReady))).toBe(videoNotReady);
  });

  test.each([
    [new Error('画布未能创建静帧图片节点'), '静帧图片节点创建失败：画布未能创建静帧图片节点'],
    [new Error('静帧图片节点创建失败：已有前缀'), '静帧图片节点创建失败：已有前缀'],
    [new Error(''), '静帧图片节点创建失败：未知错误'],
    [undefined, '静帧图片节点创建失败：未知错误'],
  ])('%s is reported as %s', (error, text) => {
    expect(stillFrameError(error)).toBe(text);
  });
});

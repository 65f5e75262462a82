import { describe, expect, it } from 'vitest';
import { aspectRatioLabel, fitMediaNodeSize, mediaKindOf, mediaNodeSizeForPixels, mimeTypeOf } from './mediaKinds';

describe('node sizes', () => {
  it.each([
    [1920, 1080, 320, 180],
    [1080, 1920, 180, 320],
    [1000, 1000, 180, 180],
    [1024, 768, 240, 180],
    [4000, 1000, 600, 150],
    [2560, 1080, 448, 189],
    [1023, 767, 240, 180],
  ])('fitMediaNodeSize %ix%i with caps 180/600 gives %ix%i', (w, h, ew, eh) => {
    expect(fitMediaNodeSize(w, h, 180, 600)).toEqual({ width: ew, height: eh });
  });

  it.each([
    ['image', 1, 1, { width: 320, height: 180 }, '1:1'],
    ['image', 9, 16, { width: 180, height: 180 }, '9:16'],
    ['image', 1001, 100, { width: 1001, height: 100 }, '1001:100'],
    ['audio', 1920, 1080, { width: 320, height: 144 }, '16:9'],
  ])('mediaNodeSizeForPixels %s %ix%i', (kind, w, h, size, ratio) => {
    expect(mediaNodeSizeForPixels(kind, w, h)).toEqual(size);
    expect(aspectRatioLabel(w, h)).toBe(ratio);
  });

  it('has no ratio label for a missing side', () => {
    expect(aspectRatioLabel(0, 100)).toBeUndefined();
    expect(aspectRatioLabel(100, undefined)).toBeUndefined();
  });
});

describe('kind and MIME tables', () => {
  it.each([
    ['clip.MKV', '', 'video/x-matroska', 'video'],
    ['clip.avi', '', 'video/x-msvideo', 'video'],
    ['song.flac', '', 'audio/flac', 'audio'],
    ['voice.webm', 'audio/webm', 'audio/webm', 'video'],
    ['a.m4a', '', 'audio/mp4', 'audio'],
    ['photo.JPG', '', 'image/jpeg', 'image'],
    ['icon.svg', '', 'image/svg+xml', 'image'],
    ['noext', 'image/png', 'image/png', 'image'],
    ['data.xyz', '', 'application/octet-stream', 'image'],
  ])('%s (%s) is %s, %s', (name, type, mime, kind) => {
    expect(mimeTypeOf(name, type)).toBe(mime);
    expect(mediaKindOf(name, mimeTypeOf(name, type))).toBe(kind);
  });
});

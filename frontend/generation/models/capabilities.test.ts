import { describe, expect, it } from 'vitest';
import {
  fitsReferenceLimits,
  getVideoCapability,
  logicalVideoModelId,
  resolveVideoAudioMode,
  resolveVideoDuration,
  resolveVideoRatio,
  resolveVideoResolution,
  videoCapabilities,
  videoDurationsFor,
  videoRequestModelId,
  videoRequestSize,
} from './videoCapability';
import { costToPoints, getImageModelConfig, imageModelConfigs, imageRequestSize, logicalImageModelId, planImageRequest } from './imageModels';
import {
  AsyncImageUnsupportedError,
  applyImagePromptConventions,
  imageAspectRatioFor,
  imageSizeTier,
  relayImageModelId,
} from '../requests/imageConventions';
import { audioCapabilityFor, clampSpeechSpeed, minimaxVoices } from '../audioWorkbench/audioPresets';

describe('video capabilities', () => {
  it('holds 16 records', () => {
    expect(Object.keys(videoCapabilities)).toHaveLength(16);
  });

  it.each([
    ['  Doubao-Seedance-2-0-260128 ', 'seedance-2.0'],
    ['seedance-2.0-fast-wide', 'seedance-2.0-fast-wide'],
    ['doubao-seedance-2-0-fast-filter-off', 'seedance-2.0-fast-wide'],
    ['seedance-2.0-fast-720p', 'seedance-2.0-fast'],
    ['seedance-2.0-global-mini-x', 'seedance-2.0-mini-wide'],
    ['hailuo-h3-pro', 'hailuo-h3'],
    ['omni_flash-10s', 'gemini-omni-flash'],
    ['grok-1.5-video-15s', 'grok-1.5-video'],
    ['veo3.1-pro-preview', 'veo3.1-pro'],
    ['Some-New-Model ', 'some-new-model'],
  ])('logical id of %j is %s', (id, logical) => {
    expect(logicalVideoModelId(id)).toBe(logical);
  });

  it('gives an unknown id the fallback record under its lower-cased id', () => {
    const cap = getVideoCapability(' My-Video ');
    expect(cap).toMatchObject({ modelId: 'my-video', durations: [6], resolutions: ['720P'], audioModes: [false], defaultAudio: false });
    expect(cap.referenceInputs).toBeUndefined();
    expect(fitsReferenceLimits(' My-Video ', ['image', 'image', 'image', 'image'])).toBe(true);
    expect(fitsReferenceLimits(' My-Video ', ['image', 'image', 'image', 'image', 'image'])).toBe(false);
    expect(fitsReferenceLimits(' My-Video ', ['video'])).toBe(false);
    expect(videoRequestModelId(' My-Video ', undefined, undefined)).toBe('my-video');
    expect(resolveVideoDuration(' My-Video ')).toBe(6);
  });

  it.each([
    ['seedance-2.0-mini-wide', ['image'], true],
    ['seedance-2.0-mini-wide', ['image', 'image'], false],
    ['happyhorse-1.1', ['video'], false],
    ['happyhorse-1.0', ['video', 'image'], true],
    ['grok-1.5-video', [], true],
    ['seedance-2.0', ['image', 'image', 'image', 'image', 'image', 'image', 'image', 'image', 'image', 'video', 'video', 'video', 'audio', 'audio', 'audio', 'audio'], false],
  ] as const)('%s fits %j: %s', (id, kinds, fits) => {
    expect(fitsReferenceLimits(id, kinds)).toBe(fits);
  });

  it('resolves ratio, resolution and audio to accepted values', () => {
    expect(resolveVideoRatio('seedance-2.0', 'auto')).toBe('16:9');
    expect(resolveVideoRatio('seedance-2.0', '21:9')).toBe('21:9');
    expect(resolveVideoRatio('sora-2', '1:1')).toBe('16:9');
    expect(resolveVideoResolution('seedance-2.0-fast', '1080P')).toBe('720P');
    expect(resolveVideoResolution('veo3.1-pro', undefined)).toBe('1080P');
    expect(resolveVideoAudioMode('happyhorse-1.0', undefined)).toBe(false);
    expect(resolveVideoAudioMode('seedance-2.0', false)).toBe(false);
    expect(resolveVideoAudioMode('veo3.1-fast', false)).toBe(true);
    expect(getVideoCapability('happyhorse-1.1').audioModes).toEqual([false, true]);
  });

  it.each([
    ['seedance-2.0', 7.4, undefined, 7],
    ['seedance-2.0', 7.5, undefined, 8],
    ['seedance-2.0', 20, undefined, 15],
    ['seedance-2.0', 2, undefined, 4],
    ['seedance-2.0', undefined, undefined, 5],
    ['seedance-2.0-mini', 14, undefined, 12],
    ['grok-1.5-video-15s', undefined, undefined, 15],
    ['GROK-1.5-VIDEO-10S', 12, undefined, 12],
    ['veo3.1-pro', 4, '4K', 8],
    ['veo3.1-pro', 4, '720P', 4],
    ['veo3.1-components', 6, '1080P', 8],
    ['sora-2', 5, undefined, 4],
    ['sora-2', 12, undefined, 12],
    ['gemini-omni-flash', 4, undefined, 10],
    ['omni_flash-10s', undefined, undefined, 10],
  ])('duration of %s at %j (%s) is %d', (id, duration, resolution, expected) => {
    expect(resolveVideoDuration(id, duration, resolution)).toBe(expected);
  });

  it('lists the durations of a resolution', () => {
    expect(videoDurationsFor('veo3.1-fast', '4K')).toEqual([8]);
    expect(videoDurationsFor('veo3.1-fast', 'nonsense')).toEqual([4, 6, 8]);
    expect(videoDurationsFor('seedance-2.0')).toEqual([]);
  });

  it.each([
    ['seedance-2.0', '1080P', '16:9', '1920x1080'],
    ['seedance-2.0', '480P', '9:16', '480x854'],
    ['seedance-2.0', '720P', '21:9', '1680x720'],
    ['seedance-2.0', '720P', '1:1', '720x720'],
    ['seedance-2.0', '4K', '16:9', '3840x2160'],
    ['sora-2-pro', '1024P', '9:16', '1024x1792'],
    ['sora-2', '720P', '16:9', '1280x720'],
    ['hailuo-h3', '2K', '16:9', '1280x720'],
    ['unknown-model', '480P', 'auto', '853x480'],
    ['unknown-model', '720P', 'x:y', '1280x720'],
  ])('request size of %s at %s %s is %s', (id, resolution, ratio, size) => {
    expect(videoRequestSize(id, resolution, ratio)).toBe(size);
  });

  it.each([
    ['grok-1.5-video', 10, '720P', 'grok-1.5-video-10s'],
    ['grok-1.5-video', 7, '720P', 'grok-1.5-video'],
    ['gemini-omni-flash', undefined, undefined, 'omni_flash-10s'],
    ['doubao-seedance-2-0-260128', 5, '720P', 'seedance-2.0'],
  ])('request model id of %s at %j s is %s', (id, duration, resolution, expected) => {
    expect(videoRequestModelId(id, duration, resolution)).toBe(expected);
  });

  it('cannot be changed through a returned record', () => {
    expect(Object.isFrozen(getVideoCapability('seedance-2.0').ratios)).toBe(true);
  });
});

describe('image model table', () => {
  it('holds 10 records', () => {
    expect(Object.keys(imageModelConfigs)).toHaveLength(10);
  });

  it.each([
    ['velora-image-g2-fast', 'gpt-image-2'],
    ['gemini-3-pro-image-preview-2k', 'nano-banana-pro'],
    ['nano-banana-2-lite', 'gemini-3.1-flash-lite-image'],
    [' Nano-Banana-2 ', 'nano-banana-2'],
    ['Midjourney-V7', 'mj-v7'],
    ['niji-7', 'mj-niji7'],
    [' Foo ', ' Foo '],
  ])('logical id of %j is %j', (id, logical) => {
    expect(logicalImageModelId(id)).toBe(logical);
  });

  it.each([
    ['gpt-image-2', '1K', 'gpt-image-2', ['gpt-image-2-all'], 0.04, 4],
    ['gpt-image-2', '2K', 'gpt-image-2-2k', ['gpt-image-2-azure-special'], 0.3, 30],
    ['gpt-image-2', '4K', 'gpt-image-2-official-mix', ['gpt-image-2-azure-special'], 0.3, 30],
    ['grok-image-1.5', '1K', 'grok-image-1.5', [], 0, 0],
    ['nano-banana', '1K', 'nano-banana', [], 0.039, 4],
    ['gemini-3.1-flash-lite-image', '1K', 'gemini-3.1-flash-lite-image', [], 0.1, 10],
    ['nano-banana-pro', '1K', 'nano-banana-pro', [], 0.134, 13],
    ['nano-banana-pro', '2K', 'nano-banana-pro-2k', ['nano-banana-pro', 'gemini-3-pro-image-preview-2k'], 0.134, 13],
    ['nano-banana-pro', '4K', 'nano-banana-pro-4k', ['gemini-3-pro-image-preview-4k'], 0.24, 24],
    ['nano-banana-2', '1K', 'gemini-3.1-flash-image-preview', [], 0.067, 7],
    ['nano-banana-2', '2K', 'gemini-3.1-flash-image-preview-2k', ['gemini-3.1-flash-image-preview'], 0.101, 10],
    ['nano-banana-2', '4K', 'gemini-3.1-flash-image-preview-4k', [], 0.151, 15],
    ['mj-v8.1', '1K', 'mj-v8.1', [], 0.2, 20],
    ['seedream-v5-pro', '2K', 'seedream-v5-pro', [], 0.09, 9],
    [' Foo ', '1K', ' Foo ', [], 0, 0],
  ])('plan of %j at %s', (id, resolution, requestModelId, fallbackModelIds, estimatedCost, estimatedPoints) => {
    expect(planImageRequest(id, resolution)).toMatchObject({ requestModelId, fallbackModelIds, estimatedCost, estimatedPoints });
  });

  it('keeps an unknown id verbatim in its fallback configuration', () => {
    expect(getImageModelConfig(' Foo ')).toMatchObject({ modelId: ' Foo ', supportsImageEdit: false, defaultRatio: 'auto', resolutions: ['1K'] });
    expect(planImageRequest(' Foo ', '1K').supportsEdit).toBe(false);
    expect(getImageModelConfig('nano-banana').modelId).toBe('gemini-2.5-flash-image');
  });

  it.each([
    ['1K', '16:9', 'gpt-image-2', '1536x864'],
    ['2K', '3:2', 'gpt-image-2', '2560x1712'],
    ['4K', '16:9', 'gpt-image-2', '3840x2160'],
    ['4K', '3:4', 'gpt-image-2', '2496x3312'],
    ['4K', '21:9', 'gpt-image-2', '3840x1648'],
    ['4K', '9:21', 'gpt-image-2', '1648x3840'],
    ['4K', '3:2', 'gpt-image-2', '3520x2352'],
    ['2K', 'auto', 'gpt-image-2', '2048x2048'],
    ['4K', '1:1', 'gpt-image-2', '2880x2880'],
    ['1K', '16:9', 'nano-banana-2', '1360x768'],
    ['2K', '16:9', 'nano-banana-2', '2736x1536'],
    ['4K', '8:1', 'nano-banana-2', '11584x1456'],
    ['1K', 'auto', undefined, '1024x1024'],
    ['2K', '21:9', 'seedream-v5-pro', '2048x2048'],
    ['2K', '9:16', 'seedream-v5-pro', '1530x2720'],
  ])('size at %s %s for %j is %s', (resolution, ratio, model, size) => {
    expect(imageRequestSize(resolution, ratio, model)).toBe(size);
  });

  it.each([
    [0.039, 4],
    [0.134, 13],
    [0.101, 10],
    [0.145, 15],
    [0.125, 13],
    [-2, 0],
    ['0.5', 50],
    ['', 0],
    ['  ', 0],
    ['abc', undefined],
    [null, undefined],
    [Infinity, undefined],
  ])('costToPoints(%j) is %j', (cost, points) => {
    expect(costToPoints(cost)).toBe(points);
  });
});

describe('image conventions', () => {
  it.each([
    ['2048x2048', '2K'],
    ['1024x1024', '1K'],
    ['4096x4096', '4K'],
    ['3840x2160', '2K'],
  ])('size tier of %s is %s', (size, tier) => {
    expect(imageSizeTier(size)).toBe(tier);
  });

  it('sends ratios by model', () => {
    expect(imageAspectRatioFor('nano-banana-2', 'auto')).toBe('1:1');
    expect(imageAspectRatioFor('gpt-image-2', 'auto')).toBe('auto');
    expect(imageAspectRatioFor('gpt-image-2', '')).toBe('');
    expect(imageAspectRatioFor('nano-banana-2', '3:4')).toBe('3:4');
    expect(relayImageModelId('  MJ-V8.1 ')).toBe('mj_fast_imagine');
    expect(relayImageModelId('mj-v6')).toBe('mj-v6');
    expect(new AsyncImageUnsupportedError().message).toBe('中转服务不支持异步生图接口');
  });

  it.each([
    ['gpt-image-2', 'a cat', '16:9', '横版 16:9，最终画布必须保持 16:9 宽高比。a cat'],
    ['gpt-image-2-2k', 'a cat', '7:3', '画幅比例 7:3，最终画布必须保持 7:3 宽高比。a cat'],
    ['gpt-image-2', 'a cat', 'auto', 'a cat'],
    ['mj-v7', 'a cat', '9:16', 'a cat --v 7 --ar 9:16'],
    ['mj-niji7', 'a cat --v 6 --ar 1:1', '9:16', 'a cat --v 6 --ar 1:1'],
    ['mj-niji7', 'a cat --NIJI 6', '', 'a cat --NIJI 6'],
    ['mj-v8.1', 'a--v cat', 'auto', 'a--v cat --v 8.1'],
    ['nano-banana', 'a cat', '16:9', 'a cat'],
  ])('%s prompt %j at %j', (model, prompt, ratio, expected) => {
    expect(applyImagePromptConventions(prompt, model, ratio)).toBe(expected);
  });
});

describe('audio presets', () => {
  it.each([
    [undefined, 'speech', false],
    ['', 'speech', false],
    [' SUNO_MUSIC ', 'music', false],
    ['suno-5.5', 'music', false],
    ['doubao-seed-audio-1.0', 'sound-design', false],
    ['minimax-speech-2.6-hd', 'speech', true],
    ['speech-2.6-turbo', 'speech', true],
  ])('capability of %j is %s (MiniMax voices: %s)', (id, mode, minimax) => {
    const cap = audioCapabilityFor(id);
    expect(cap.mode).toBe(mode);
    expect(cap.voices.length > 0).toBe(minimax);
    expect(cap.voiceCloneAvailability).toBe(minimax ? 'direct-upload' : 'unsupported');
  });

  it('starts MiniMax speech on its first voice and clamps speed without snapping', () => {
    expect(audioCapabilityFor('minimax-speech-2.6-hd').defaultVoiceId).toBe('male-qn-qingse');
    expect(minimaxVoices.map((v) => v.id)[0]).toBe('male-qn-qingse');
    expect(minimaxVoices).toHaveLength(8);
    expect([3, 0.2, 1.23, undefined, NaN].map((s) => clampSpeechSpeed('speech-2.6-hd', s))).toEqual([2, 0.5, 1.23, 1, 1]);
  });
});

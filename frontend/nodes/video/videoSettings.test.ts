import { describe, expect, test } from 'vitest';
import { getVideoCapability } from '../../generation/models/videoCapability';
import {
  centredScrollLeft,
  resolutionChoicePatch,
  videoSettingsOf,
  videoSettingsSuffix,
  videoSettingsSummary,
} from './videoSettings';

const settings = (model: string, fields: Record<string, unknown> = {}, moderationStrategies?: string[]) =>
  videoSettingsOf({
    node: { id: 'v', type: 'video', ...fields },
    requestModelId: model,
    capability: getVideoCapability(model),
    moderationStrategies,
    shapeRatio: '16:9',
  });

describe('durations', () => {
  test.each([
    ['seedance-2.0', 20, undefined, 15],
    ['seedance-2.0', 4.6, undefined, 5],
    ['seedance-2.0', undefined, undefined, 5],
    ['seedance-2.0', 'x', undefined, 5],
    ['sora-2', 6, undefined, 4],
    ['sora-2', 12, undefined, 12],
    ['omni_flash-10s', 4, undefined, 10],
    ['veo3.1-components', 4, '1080P', 8],
  ])('%s stored %s at %s → %s', (model, stored, resolution, expected) => {
    expect(settings(model, { videoDuration: stored, videoResolution: resolution }).duration).toBe(expected);
  });

  test('a range offers every step from min to max', () => {
    expect(settings('seedance-2.0').durationOptions).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]);
    expect(settings('sora-2').durationOptions).toEqual([4, 8, 12]);
    expect(settings('veo3.1-components', { videoResolution: '1080P' }).durationOptions).toEqual([8]);
  });

  test('a resolution that drops the chosen duration stores one it offers', () => {
    expect(resolutionChoicePatch('veo3.1-components', '1080P', 4)).toEqual({ videoResolution: '1080P', videoDuration: 8 });
    expect(resolutionChoicePatch('veo3.1-components', '720P', 4)).toEqual({ videoResolution: '720P', videoDuration: 4 });
  });
});

describe('sound', () => {
  test.each([
    ['seedance-2.0-fast', { videoGenerateAudio: false }, true],
    ['seedance-2.0-mini-wide', { videoGenerateAudio: false }, true],
    ['seedance-2.0-fast', { videoGenerateAudio: false, videoGenerateAudioExplicit: true }, false],
    ['seedance-2.0', { videoGenerateAudio: false }, false],
    ['happyhorse-1.1', { videoGenerateAudio: true }, false],
    ['happyhorse-1.0', { videoGenerateAudio: true }, false],
    ['happyhorse-1.1', { videoGenerateAudio: true, videoGenerateAudioExplicit: true }, true],
    ['sora-2', { videoGenerateAudio: true }, false],
  ])('%s %o → %s', (model, fields, expected) => {
    expect(settings(model, fields).generateAudio).toBe(expected);
  });

  test('route sound modes narrow what is offered', () => {
    const cap = { ...getVideoCapability('seedance-2.0'), audioModes: [false], defaultAudio: false };
    const s = videoSettingsOf({ node: { id: 'v', type: 'video', videoGenerateAudio: true }, requestModelId: 'seedance-2.0', capability: cap, shapeRatio: '16:9' });
    expect(s.generateAudio).toBe(false);
    expect(s.audioModes).toEqual([false]);
  });
});

describe('moderation, ratio, mode and summary', () => {
  test('a stored skip counts only where the route offers it', () => {
    const offered = settings('seedance-2.0', { videoModerationStrategy: 'skip' }, ['default', 'skip']);
    expect([offered.moderation, offered.offersSkip]).toEqual(['skip', true]);
    const refused = settings('seedance-2.0', { videoModerationStrategy: 'skip' }, ['default']);
    expect([refused.moderation, refused.offersSkip]).toEqual(['default', false]);
    expect(videoSettingsSuffix(refused)).not.toContain('Skip');
    expect(settings('seedance-2.0', { videoModerationStrategy: 'skip' }).moderation).toBe('default');
  });

  test('ratio: stored when offered, else the shape ratio; "auto" shows multi-reference', () => {
    expect(settings('seedance-2.0', { aspectRatio: '9:16' }).aspectRatio).toBe('9:16');
    expect(settings('sora-2', { aspectRatio: '1:1' }).aspectRatio).toBe('16:9');
    expect(settings('seedance-2.0', { videoGenerationMode: 'auto' }).mode).toBe('omni-reference');
    expect(settings('seedance-2.0', { videoGenerationMode: 'first-last-frame' }).mode).toBe('first-last-frame');
  });

  test('summary and suffix', () => {
    const s = settings('seedance-2.0-fast', { videoGenerateAudio: false, videoModerationStrategy: 'skip', videoGenerationMode: 'first-last-frame' }, ['default', 'skip']);
    expect(videoSettingsSummary(s)).toBe('首尾帧 · 16:9 · 720P · 5s · 音频 · Skip');
    expect(videoSettingsSuffix(s)).toBe(' · 音频 · Skip');
    expect(videoSettingsSummary(settings('sora-2'))).toBe('多参 · 16:9 · 720P · 4s');
  });

  test('the selected duration is centred, never scrolled before the start', () => {
    expect(centredScrollLeft(500, 44, 300)).toBe(372);
    expect(centredScrollLeft(10, 44, 300)).toBe(0);
  });
});

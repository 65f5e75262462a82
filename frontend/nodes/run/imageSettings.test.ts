import { describe, expect, it } from 'vitest';
import { aspectRatioPatch, imageSettingsOf, imageSizeSummary, modelChangePatch, nearestRatioLabel, workbenchModelPatch } from './imageSettings';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const sizes = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144 };

describe('image settings', () => {
  it.each([
    [320, 180, '16:9'],
    [320, 144, '21:9'],
    [400, 100, '自适应'],
    [0, 100, '自适应'],
    [100, 100, '1:1'],
  ])('nearestRatioLabel(%d, %d)', (w, h, expected) => {
    expect(nearestRatioLabel(w, h)).toBe(expected);
  });

  it('stored values the model does not offer read as its defaults and stay stored', () => {
    const node = { id: 'n', type: 'image', resolution: '4K', aspectRatio: 'auto', width: 400, height: 400 };
    const s = imageSettingsOf(node, 'mj-v7', sizes);
    expect([s.resolution, s.aspectRatio, s.quality]).toEqual(['1K', '1:1', undefined]);
    expect(imageSizeSummary(s)).toBe('1:1 · 1K');
    expect(node.resolution).toBe('4K');
    expect(imageSettingsOf({ id: 'n', type: 'image', width: 400, height: 100 }, 'gpt-image-2', sizes).aspectRatio).toBe('16:9');
    const gpt = imageSettingsOf({ id: 'n', type: 'image', imageQuality: 'high', aspectRatio: '3:4' }, 'gpt-image-2', sizes);
    expect(imageSizeSummary(gpt)).toBe('3:4 · 高 · 1K');
  });

  it('9:16 on 320 × 180 at y 500 gives 180 × 320 at y 430; "auto" clears the size', () => {
    expect(aspectRatioPatch({ id: 'n', type: 'image', y: 500, width: 320, height: 180 }, '9:16', sizes, false)).toEqual({ aspectRatio: '9:16', width: 180, height: 320, y: 430 });
    expect(aspectRatioPatch({ id: 'n', type: 'image', y: 0, width: 180, height: 320 }, 'auto', sizes, false)).toEqual({ aspectRatio: 'auto', width: undefined, height: undefined, y: 70 });
    expect(aspectRatioPatch({ id: 'n', type: 'image', y: 0 }, 'x:y', sizes, false)).toBeNull();
  });

  it('a bar model change writes the defaults; the workbench keeps what the new model offers', () => {
    expect(modelChangePatch({ id: 'n', type: 'image', resolution: '4K', width: 320, height: 180 }, 'mj-v7', 'gpt-image-2', sizes)).toEqual({ generationModelId: 'mj-v7', resolution: '1K', aspectRatio: '16:9', imageQuality: undefined });
    expect(workbenchModelPatch({ id: 'v', type: 'video' }, 'seedance-2.0', { aspectRatio: '16:9', resolution: '1080P', duration: 5 })).toMatchObject({ videoResolution: '1080P', videoModerationStrategy: 'default', videoGenerateAudioExplicit: false });
    expect(workbenchModelPatch({ id: 'i', type: 'image' }, 'gpt-image-2', { aspectRatio: '3:4', resolution: '2K', quality: 'low' })).toEqual({ generationModelId: 'gpt-image-2', resolution: '2K', aspectRatio: '3:4', imageQuality: 'low' });
  });
});

import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { getVideoCapability } from '../../generation/models/videoCapability';
import { VideoSettingsButton, VideoSettingsMenu } from './VideoSettingsMenu';
import { videoSettingsOf } from './videoSettings';

afterEach(cleanup);

describe('video settings menu', () => {
  const placement = { position: 'fixed' as const, left: 10, top: 10, width: 320, maxHeight: 360 };
  const show = (model: string, fields: Record<string, unknown>, strategies?: string[]) => {
    const node = { id: 'v', type: 'video', ...fields };
    const settings = videoSettingsOf({ node, requestModelId: model, capability: getVideoCapability(model), moderationStrategies: strategies, shapeRatio: '16:9' });
    const onUpdate = vi.fn();
    render(
      <>
        <VideoSettingsButton settings={settings} open onToggle={() => undefined} controlFont={12} controlRadius={10} isLight={false} />
        <VideoSettingsMenu settings={settings} requestModelId={model} placement={placement} multiReferenceTitle="最多9张图 + 最多3个视频 + 最多3段音频" isLight={false} optionFont={10} onUpdate={onUpdate} onRatio={() => undefined} />
      </>,
    );
    return onUpdate;
  };

  test('one resolution and one sound mode hide their sections; no skip on the route hides moderation', () => {
    show('sora-2', { videoModerationStrategy: 'skip' }, ['default']);
    expect(screen.queryByTestId('video-resolution-section')).toBeNull();
    expect(screen.queryByTestId('video-audio-section')).toBeNull();
    expect(screen.queryByTestId('video-moderation-section')).toBeNull();
    expect(screen.getByTestId('video-settings-text').textContent).toBe('多参 · 16:9 · 720P · 4s');
  });

  test('sections, pressed duration and what each choice stores', () => {
    const onUpdate = show('seedance-2.0-fast', { videoGenerateAudio: false, videoModerationStrategy: 'skip' }, ['default', 'skip']);
    expect(screen.getByTestId('video-settings-text').textContent).toBe('多参 · 16:9 · 720P · 5s · 音频 · Skip');
    const pressed = screen.getByTestId('video-duration-options').querySelector('[aria-pressed="true"]');
    expect(pressed?.textContent).toBe('5s');
    expect(pressed?.getAttribute('data-duration-selected')).toBe('true');
    expect(screen.getByText(/连接素材会先按 Skip 入库/)).toBeTruthy();
    expect(screen.getByTestId('video-mode-multi-reference').title).toBe('最多9张图 + 最多3个视频 + 最多3段音频');
    fireEvent.click(screen.getByText('关闭'));
    expect(onUpdate).toHaveBeenLastCalledWith({ videoGenerateAudio: false, videoGenerateAudioExplicit: true });
    fireEvent.click(screen.getByText('480P'));
    expect(onUpdate).toHaveBeenLastCalledWith({ videoResolution: '480P', videoDuration: 5 });
    fireEvent.click(screen.getByTestId('video-moderation-default'));
    expect(onUpdate).toHaveBeenLastCalledWith({ videoModerationStrategy: 'default' });
    fireEvent.click(screen.getByTestId('video-mode-first-last'));
    expect(onUpdate).toHaveBeenLastCalledWith({ videoGenerationMode: 'first-last-frame' });
    expect(screen.getByTestId('video-settings-menu').closest('body')).toBe(document.body);
  });
});

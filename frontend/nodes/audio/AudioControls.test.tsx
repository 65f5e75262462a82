import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { AudioControls } from './AudioControls';
import { audioSettingsOf } from './audioSettings';

afterEach(cleanup);

function audio(fields: Record<string, unknown>, model: string, transformsSource = false) {
  const node = { id: 'a', type: 'audio', ...fields };
  const onUpdate = vi.fn();
  const onToggleMenu = vi.fn();
  const parent = vi.fn();
  render(
    <div onClick={parent} onMouseDown={parent}>
      <AudioControls node={node} settings={audioSettingsOf(node, model)} transformsSource={transformsSource} openKind={null} onToggleMenu={onToggleMenu} onUpdate={onUpdate} controlFont={12} controlRadius={10} isLight={false} />
    </div>,
  );
  return { onUpdate, onToggleMenu, parent };
}

describe('audio controls', () => {
  test('speech without voices: "选择音色"; the voice button opens its menu, not the node', () => {
    const { onToggleMenu, parent } = audio({}, 'plain-tts');
    const voice = screen.getByTestId('canvas-audio-voice-control');
    expect(voice.textContent).toBe('音色选择音色');
    fireEvent.click(voice);
    expect(onToggleMenu).toHaveBeenCalledWith('voice', voice);
    expect(parent).not.toHaveBeenCalled();
  });

  test('a stored speed of 3 puts the slider at its end and shows 2.0×; moving it stores the number', () => {
    const { onUpdate } = audio({ audioSpeed: 3 }, 'speech-2.6-hd');
    const slider = screen.getByLabelText('语音速度') as HTMLInputElement;
    expect(slider.value).toBe('2');
    expect(slider.style.getPropertyValue('--audio-speed-progress')).toBe('100%');
    expect(screen.getByTestId('canvas-audio-speed-control').textContent).toContain('2.0×');
    fireEvent.change(slider, { target: { value: '1.2' } });
    expect(onUpdate).toHaveBeenCalledWith({ audioSpeed: 1.2 });
  });

  test.each([
    ['0', 1],
    ['900', 600],
    ['', 30],
  ])('start time typed %j stores %s', (typed, stored) => {
    const { onUpdate } = audio({ audioSourceTaskId: 't', audioContinueAt: 45 }, 'suno_music', true);
    fireEvent.change(screen.getByLabelText('续写开始秒数'), { target: { value: typed } });
    expect(onUpdate).toHaveBeenLastCalledWith({ audioContinueAt: stored });
  });

  test('a stored 0 is shown as 30; stems show "人声轨"; cover shows the style summary', () => {
    audio({ audioContinueAt: 0 }, 'suno_music', true);
    expect((screen.getByLabelText('续写开始秒数') as HTMLInputElement).value).toBe('30');
    cleanup();
    audio({ audioTransformAction: 'stems' }, 'suno_music', true);
    expect(screen.getByTestId('canvas-audio-stem-type').textContent).toBe('人声轨');
    expect(screen.getByTestId('canvas-audio-transform-control').textContent).toBe('人声分轨');
    cleanup();
    audio({ audioTransformAction: 'cover', audioStyle: '流行, 电子, 爵士' }, 'suno_music', true);
    expect(screen.getByLabelText('音乐风格').textContent).toBe('流行 +2');
    expect(screen.queryByLabelText('排除元素')).toBeNull();
  });
});

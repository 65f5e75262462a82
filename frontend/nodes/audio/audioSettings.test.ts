import { describe, expect, test } from 'vitest';
import {
  audioControlsFor,
  audioSettingsOf,
  continueAtPatch,
  continueAtShown,
  hasAudioTransformSource,
  speedLabel,
  splitStyleTags,
  styleSummaryLabel,
  voiceButtonLabel,
} from './audioSettings';

const node = (fields: Record<string, unknown> = {}) => ({ id: 'a', type: 'audio', ...fields });

describe('controls by capability mode and transform', () => {
  test.each([
    ['speech-2.8-hd', {}, false, ['voice', 'speed']],
    ['plain-tts', {}, false, ['voice', 'speed']],
    ['suno-5.5', {}, false, ['style', 'negativeStyle']],
    ['suno-5.5', {}, true, ['transform', 'continueAt']],
    ['suno-5.5', { audioTransformAction: 'cover' }, true, ['transform', 'style']],
    ['suno-5.5', { audioTransformAction: 'stems' }, true, ['transform', 'stemType']],
    ['doubao-seed-audio-1.0', {}, false, []],
  ])('%s %o transform=%s', (model, fields, transforms, expected) => {
    expect(audioControlsFor(audioSettingsOf(node(fields), model), transforms)).toEqual(expected);
  });

  test('a transform needs an upstream audio node and a source task id', () => {
    expect(hasAudioTransformSource(node({ audioSourceTaskId: 't1' }), ['text', 'audio'])).toBe(true);
    expect(hasAudioTransformSource(node({ audioSourceTaskId: '  ' }), ['audio'])).toBe(false);
    expect(hasAudioTransformSource(node({ audioSourceTaskId: 't1' }), ['image'])).toBe(false);
    expect(hasAudioTransformSource({ id: 'v', type: 'video', audioSourceTaskId: 't1' }, ['audio'])).toBe(false);
  });
});

describe('voice and speed', () => {
  test('voice label: custom id, chosen voice, else "选择音色"', () => {
    const minimax = (f: Record<string, unknown>) => voiceButtonLabel(node(f), audioSettingsOf(node(f), 'speech-2.8-hd'));
    expect(minimax({})).toBe('青涩青年');
    expect(minimax({ audioVoiceId: 'female-yujie' })).toBe('御姐');
    expect(minimax({ audioVoiceId: 'female-yujie', audioCustomVoiceId: ' MyVoice01 ' })).toBe('自定义 · MyVoice01');
    expect(minimax({ audioVoiceId: 'not-listed' })).toBe('选择音色');
    const plain = audioSettingsOf(node(), 'plain-tts');
    expect(voiceButtonLabel(node(), plain)).toBe('选择音色');
    expect(plain.capability.voices).toEqual([]);
  });

  test('the request voice prefers a cloned voice', () => {
    expect(audioSettingsOf(node({ audioVoiceId: 'female-yujie', audioCustomVoiceId: ' clone1 ' }), 'speech-2.8-hd').requestVoiceId).toBe('clone1');
    expect(audioSettingsOf(node({ audioVoiceId: 'female-yujie' }), 'speech-2.8-hd').requestVoiceId).toBe('female-yujie');
  });

  test.each([
    [3, 2, 100, '2.0×'],
    [undefined, 1, (0.5 / 1.5) * 100, '1.0×'],
    [0.1, 0.5, 0, '0.5×'],
    [1.25, 1.25, 50, '1.3×'],
  ])('stored speed %s → %s at %s%%', (stored, speed, percent, label) => {
    const s = audioSettingsOf(node({ audioSpeed: stored }), 'speech-2.8-hd');
    expect(s.effectiveSpeechSpeed).toBe(speed);
    expect(s.speechSpeedPercent).toBeCloseTo(percent);
    expect(speedLabel(s.effectiveSpeechSpeed)).toBe(label);
  });
});

describe('continue-at', () => {
  test.each([
    ['0', 1],
    ['900', 600],
    ['', 30],
    ['  ', 30],
    ['abc', 30],
    ['45', 45],
  ])('typed %j stores %s', (typed, stored) => {
    expect(continueAtPatch(typed)).toEqual({ audioContinueAt: stored });
  });

  test.each([
    [undefined, 30],
    [0, 30],
    [0.5, 1],
    [120, 120],
    ['x', 30],
  ])('stored %s shows %s', (stored, shown) => {
    expect(continueAtShown(stored)).toBe(shown);
  });
});

describe('style tags', () => {
  test('split at both commas, trimmed, repeats dropped', () => {
    expect(splitStyleTags('流行，电子, 流行')).toEqual(['流行', '电子']);
    expect(splitStyleTags(undefined)).toEqual([]);
  });

  test.each([
    [[], '风格'],
    [['流行'], '流行'],
    [['流行', '电子', '爵士'], '流行 +2'],
  ])('%j → %s', (tags, label) => {
    expect(styleSummaryLabel(tags, '风格')).toBe(label);
  });

  test('source track number is at least 1', () => {
    expect(audioSettingsOf(node({ audioSourceTrackIndex: 0 }), 'suno-5.5').sourceTrackNumber).toBe(1);
    expect(audioSettingsOf(node({ audioSourceTrackIndex: 3 }), 'suno-5.5').sourceTrackNumber).toBe(3);
  });
});

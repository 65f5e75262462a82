import { describe, expect, it } from 'vitest';
import type { CanvasNodeRecord } from '../../core/records';
import { audioCapabilities } from './audioPresets';
import {
  assistantAnswerPatch,
  cloneButtonLabel,
  continueAtOf,
  guideRows,
  openingAssistantMode,
  openingSection,
  sampleDurationError,
  sampleLine,
  sunoActionRequest,
  sunoSourceBadge,
  sunoSourceOf,
  voiceInUse,
} from './audioWorkbenchRules';

const audio = (extra: Record<string, unknown> = {}): CanvasNodeRecord => ({ id: 'a', type: 'audio', x: 0, y: 0, ...extra });

describe('opening state', () => {
  it.each([
    [{ audioWorkbenchSection: 'voice' }, 'music', 'create'],
    [{ audioWorkbenchSection: 'voice' }, 'sound', 'create'],
    [{ audioWorkbenchSection: 'voice' }, 'speech', 'voice'],
    [{ audioWorkbenchSection: 'guide' }, 'music', 'guide'],
    [{ audioWorkbenchSection: 'bogus' }, 'speech', 'create'],
    [{}, 'music', 'create'],
  ] as const)('%o in %s mode opens on %s', (fields, mode, section) => {
    expect(openingSection(audio(fields), mode)).toBe(section);
  });

  it('lyrics only for a music node in custom mode', () => {
    expect(openingAssistantMode(audio({ audioCustomMode: true }), 'music')).toBe('lyrics');
    expect(openingAssistantMode(audio({ audioCustomMode: true }), 'sound')).toBe('sound-design');
    expect(openingAssistantMode(audio(), 'music')).toBe('sound-design');
  });

  it('an answer changes custom and instrumental in music mode only', () => {
    expect(assistantAnswerPatch('music', 'lyrics')).toEqual({ audioCustomMode: true, audioInstrumental: false });
    expect(assistantAnswerPatch('music', 'sound-design')).toEqual({ audioCustomMode: false });
    expect(assistantAnswerPatch('speech', 'sound-design')).toBeNull();
  });
});

describe('Suno panel', () => {
  it.each([
    ['the stored source and its track', { audioSourceTaskId: 'task-0123456789abcdef', audioSourceTrackIndex: 2, audioActiveTrackIndex: 5, mediaTask: { taskId: 'zz' } }, '源任务 89abcdef · 第2首'],
    ['the last task and the shown track', { audioActiveTrackIndex: 3, mediaTask: { taskId: 'abc-task-98765432' } }, '源任务 98765432 · 第3首'],
    ['track 1 when unset', { mediaTask: { taskId: 'short' } }, '源任务 short · 第1首'],
    ['no source', { mediaTask: { operationId: 'op' } }, '暂无源任务'],
  ])('badge: %s', (_name, fields, text) => {
    expect(sunoSourceBadge(sunoSourceOf(audio(fields)))).toBe(text);
  });

  it.each([
    ['', 1],
    ['abc', 1],
    ['0', 1],
    ['-5', 1],
    ['42', 42],
  ])('continue-at entry %j stores %d', (entry, value) => {
    expect(continueAtOf(entry)).toBe(value);
  });

  it.each([
    ['cover', '', 'node prompt', undefined],
    ['cover', ' 更慢 ', 'node prompt', '更慢'],
    ['extend', '', ' node prompt ', 'node prompt'],
    ['extend', ' ', ' ', undefined],
    ['stems', 'ignored', 'node prompt', undefined],
  ] as const)('%s with text %j and prompt %j passes %j', (action, text, prompt, expected) => {
    const request = sunoActionRequest(action, text, prompt, 12);
    expect(request).toEqual({ action, continueAt: 12, stemType: 'lead_vocal', ...(expected ? { prompt: expected } : {}) });
  });
});

describe('voice and clone', () => {
  it.each([
    [{ audioCustomVoiceId: '  mine ', audioVoiceId: 'v' }, audioCapabilities.minimaxSpeech, 'mine'],
    [{ audioCustomVoiceId: '  ', audioVoiceId: 'v' }, audioCapabilities.minimaxSpeech, 'v'],
    [{}, audioCapabilities.minimaxSpeech, 'male-qn-qingse'],
    [{}, audioCapabilities.otherSpeech, ''],
  ])('voice in use of %o', (fields, capability, voice) => {
    expect(voiceInUse(audio(fields), capability)).toBe(voice);
  });

  it.each([
    [10, null],
    [300, null],
    [9.9, '克隆样本需要 10 秒–5 分钟。'],
    [300.5, '克隆样本需要 10 秒–5 分钟。'],
    [Number.NaN, '克隆样本需要 10 秒–5 分钟。'],
    [Number.POSITIVE_INFINITY, '克隆样本需要 10 秒–5 分钟。'],
  ])('a sample of %d s: %s', (seconds, error) => {
    expect(sampleDurationError(seconds)).toBe(error);
  });

  it.each([
    [true, 'cloning', '', false, '正在创建音色'],
    [true, 'uploading', 'f', true, '正在上传样本'],
    [false, 'failed', 'f', false, '重试创建音色'],
    [false, 'failed', 'f', true, '上传并创建音色'],
    [false, 'idle', '', true, '上传并创建音色'],
  ])('button while busy=%s status=%s file=%j picked=%s', (busy, status, fileId, picked, label) => {
    expect(cloneButtonLabel(busy, status, fileId, picked)).toBe(label);
  });

  it('sample line', () => {
    expect(sampleLine(12.6, '', '')).toBe('样本时长 13 秒');
    expect(sampleLine(null, 'file-1', 'mivo-primary')).toBe('样本已上传，可直接重试克隆 · 锁定线路 mivo-primary');
    expect(sampleLine(null, '', 'mivo-primary')).toBeNull();
  });

  it('guide speech rows: shortest decimals and the clone row by availability', () => {
    const rows = Object.fromEntries(guideRows('speech', { ...audioCapabilities.otherSpeech, speedRange: { min: 0.75, max: 1.5, step: 0.05 } }, ''));
    expect(rows['语速']).toBe('允许 0.75–1.5×，默认 1×。');
    expect(rows['voice_id']).toBe('尚未选择音色。');
    expect(rows['声音克隆']).toBe('当前模型不支持在此直接创建音色。');
    expect(Object.fromEntries(guideRows('speech', audioCapabilities.minimaxSpeech, 'v'))['语速']).toBe('允许 0.5–2×，默认 1×。');
  });
});

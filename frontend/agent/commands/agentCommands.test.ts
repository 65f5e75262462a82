import { describe, expect, it } from 'vitest';
import { agentCommandErrors, normalizeAgentAudioTracks, normalizeAgentCommand, parseAgentCommands } from './agentCommands';
import { buildAgentSystemPrompt } from './systemPrompt';

const two = '[{"action":"canvas.inspect"},{"action":"node.run","node":"封面","count":2}]';
const twoCommands = [{ action: 'canvas.inspect' }, { action: 'node.run', node: '封面', count: 2 }];

describe('parseAgentCommands', () => {
  it.each([
    ['a fenced json block', '```json\n' + two + '\n```', twoCommands],
    ['the word in capitals', '```JSON\n' + two + '```', twoCommands],
    ['no fence', `  ${two}\n`, twoCommands],
    ['text around the fence', '好的，执行：\n```json\n' + two + '\n```\n完成后告诉我', twoCommands],
    ['a fence without a word', '```\n{"action":"canvas.inspect"}\n```', [{ action: 'canvas.inspect' }]],
    ['only the first block', '```json\n{"action":"canvas.inspect"}\n```\n```json\n{"action":"bogus"}\n```', [{ action: 'canvas.inspect' }]],
    ['an empty list', '[]', []],
    ['one object', '{"action":"node.delete","node":"a"}', [{ action: 'node.delete', node: 'a' }]],
  ])('%s', (_, text, expected) => {
    expect(parseAgentCommands(text)).toEqual(expected);
  });

  it.each([
    ['plain chat', '你好，我能帮你做什么？'],
    ['an empty object', '{}'],
    ['a list holding a number', '[1]'],
    ['one element lacking its field', '[{"action":"canvas.inspect"},{"action":"node.update"}]'],
    ['broken JSON', '[{"action":"canvas.inspect"'],
    ['a blank fence falls back to the whole text', '```json\n  \n```'],
    ['another language name', '```javascript\n{"action":"canvas.inspect"}\n```'],
    ['an unclosed fence', '```json\n{"action":"canvas.inspect"}'],
    ['a JSON string', '"node.run"'],
  ])('%s is not a command text', (_, text) => {
    expect(parseAgentCommands(text)).toBeUndefined();
  });
});

describe('normalizeAgentCommand', () => {
  it.each([
    [null, agentCommandErrors.action],
    [[{ action: 'canvas.inspect' }], agentCommandErrors.action],
    [{ action: 'node.move' }, agentCommandErrors.action],
    [{ action: 'node.create', type: 'doodle' }, agentCommandErrors.create],
    [{ action: 'node.create', type: 'avatar_video' }, agentCommandErrors.create],
    [{ action: 'node.create' }, agentCommandErrors.create],
    [{ action: 'node.update', node: '   ' }, agentCommandErrors.update],
    [{ action: 'node.delete', node: 3 }, agentCommandErrors.delete],
    [{ action: 'node.connect', source: 'a' }, agentCommandErrors.connect],
    [{ action: 'node.run', node: '' }, agentCommandErrors.run],
  ])('%j fails with %s', (value, message) => {
    expect(() => normalizeAgentCommand(value)).toThrow(message);
  });

  it.each([
    [9, 4],
    [0, 1],
    [-3, 1],
    [2.5, 3],
    ['2', 1],
    [undefined, 1],
  ])('node.run count %j gives %i', (count, expected) => {
    expect(normalizeAgentCommand({ action: 'node.run', node: 'n', count })).toEqual({ action: 'node.run', node: 'n', count: expected });
  });

  it('keeps each field only in its accepted form and drops the rest', () => {
    expect(
      normalizeAgentCommand({
        action: 'node.create',
        type: '3d',
        name: '',
        prompt: '一只猫',
        imageQuality: 'High',
        videoDuration: '6',
        videoGenerateAudio: true,
        audioActiveTrackIndex: 0.4,
        x: 120,
        y: 'top',
        node: 'ignored',
        extra: 1,
      }),
    ).toEqual({ action: 'node.create', type: '3d', name: '', prompt: '一只猫', videoGenerateAudio: true, audioActiveTrackIndex: 1, x: 120 });
    expect(normalizeAgentCommand({ action: 'node.update', node: '  封面 ', imageQuality: 'low', videoDuration: 7.5, audioActiveTrackIndex: 2.5 })).toEqual({
      action: 'node.update',
      node: '  封面 ',
      imageQuality: 'low',
      videoDuration: 7.5,
      audioActiveTrackIndex: 3,
    });
    expect(normalizeAgentCommand({ action: 'node.connect', source: '', target: '' })).toEqual({ action: 'node.connect', source: '', target: '' });
    expect(normalizeAgentCommand({ action: 'canvas.inspect', node: 'a', type: 'text' })).toEqual({ action: 'canvas.inspect' });
    expect(normalizeAgentCommand({ action: 'node.delete', node: 'a', name: 'b' })).toEqual({ action: 'node.delete', node: 'a' });
  });
});

describe('normalizeAgentAudioTracks', () => {
  const track = (i: number) => ({ url: `https://a/${i}.mp3` });
  it.each([
    ['not a list', { url: 'x' }, undefined],
    ['only blank entries', [{ url: ' ' }, { title: 'x' }, 'x'], undefined],
    [
      'trimmed fields, own index or position',
      [{ url: ' https://a/1.mp3 ', title: ' 主歌 ', duration: 30.5 }, { url: '' }, { url: 'https://a/3.mp3', title: ' ', audioIndex: 6.5 }, { url: 'https://a/4.mp3', audioIndex: -2 }],
      [
        { audioIndex: 1, url: 'https://a/1.mp3', title: '主歌', duration: 30.5 },
        { audioIndex: 7, url: 'https://a/3.mp3' },
        { audioIndex: 1, url: 'https://a/4.mp3' },
      ],
    ],
    ['the first eight of ten', Array.from({ length: 10 }, (_, i) => track(i + 1)), Array.from({ length: 8 }, (_, i) => ({ audioIndex: i + 1, url: `https://a/${i + 1}.mp3` }))],
  ])('%s', (_, value, expected) => {
    expect(normalizeAgentAudioTracks(value)).toEqual(expected);
  });

  it('a blank entry keeps the next one at its own position', () => {
    expect(normalizeAgentAudioTracks([{ url: ' ' }, track(2)])).toEqual([{ audioIndex: 2, url: 'https://a/2.mp3' }]);
  });
});

describe('buildAgentSystemPrompt', () => {
  it('is twelve lines ending with the summary unchanged', () => {
    const summary = '{"nodeCount":0,"edgeCount":0}';
    const lines = buildAgentSystemPrompt(summary).split('\n');
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe('你是 Mivo AI Studio 画布 Agent。需要操作画布时，只回复 JSON 命令数组，不要使用 Markdown。');
    expect(lines[10]).toBe('当前画布：');
    expect(lines[11]).toBe(summary);
    // Every advertised command is itself a command text the parser accepts.
    for (const line of lines.slice(3, 9)) expect(parseAgentCommands(line.replace('"text|image|video|audio|3d"', '"text"'))).toHaveLength(1);
  });
});

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  analyzeStoryEpisodes,
  assetSourceText,
  customPresetValue,
  estimateSegmentDuration,
  extractStoryAssets,
  formatShotSeconds,
  generateStoryboardRows,
  planningSegment,
  readStoryFile,
  selectExtractedAsset,
  shotPrompt,
  storyPassages,
  type StorySegment,
} from './story';

const clock = { now: 1_700_000_000_000, random: () => 0.5 };
const titles = (text: string, mode: string) => {
  const plan = analyzeStoryEpisodes(text, mode, clock);
  if (!plan.ok) throw new Error(plan.message);
  return plan.value.map((s) => s.title);
};

describe('estimateSegmentDuration', () => {
  it.each([
    ['', 15],
    ['   ', 15],
    ['a'.repeat(28), 15],
    ['a'.repeat(29), 30],
    [`  ${'字'.repeat(56)}\n`, 30],
    ['a'.repeat(308), 165],
    ['a'.repeat(309), 180],
    ['a'.repeat(5000), 180],
  ])('%j gives %i s', (text, seconds) => {
    expect(estimateSegmentDuration(text)).toBe(seconds);
  });
});

describe('analyzeStoryEpisodes', () => {
  it('cuts a novel at its chapter markers and titles each piece after its heading', () => {
    const plan = analyzeStoryEpisodes('第一章 雨夜\n他走进房间。\n第二章 清晨\n她醒来。', 'novel', clock);
    expect(plan).toMatchObject({ ok: true, message: '已分析出 2 个段落' });
    if (!plan.ok) return;
    expect(plan.value).toEqual([
      { id: expect.stringMatching(/^seg_[0-9a-z]+_0_[0-9a-z]{1,3}$/), title: '雨夜', content: '第一章 雨夜\n他走进房间。', durationSec: 15 },
      { id: expect.stringMatching(/^seg_[0-9a-z]+_1_[0-9a-z]{1,3}$/), title: '清晨', content: '第二章 清晨\n她醒来。', durationSec: 15 },
    ]);
    expect(plan.value[0].id.split('_')[1]).toBe(clock.now.toString(36));
  });

  it.each([
    ['a novel marker inside a line', '在第一章中他说了一句话', 'novel', ['在', '中他说了一句话']],
    ['Chapter and numbered lines', 'Chapter 1 Rain\ntext\n2. Dawn\nmore', 'novel', ['Chapter 1 Rain', 'Dawn']],
    ['script scenes keep their marker word', '场景1：街道\n他奔跑。\n场景2：房间\n她等待。', 'script', ['场景1：街道', '场景2：房间']],
    ['INT. HOUSE is no marker, so the lines are the pieces', 'INT. HOUSE\nhe runs\nINT. YARD\nshe waits', 'script', ['INT. HOUSE', 'he runs', 'INT. YARD', 'she waits']],
    ['INT.1 and int. 2 are markers', 'INT.1 hall\nhe runs\nint. 2 yard\nshe waits', 'script', ['INT.1 hall', 'int. 2 yard']],
    ['copy mode takes every line and strips leading numbers', '三个人走进来\n第一行文字\n第一章', 'copy', ['个人走进来', '行文字', '文案段落 3']],
    ['a bare heading gets the default title outside copy mode', '第一章\n正文', 'script', ['分集 1', '正文']],
    ['an unknown stored mode splits nothing', '场景1：街道\n场景2：房间', 'poem', ['场景1：街道', '场景2：房间']],
  ])('%s', (_name, text, mode, expected) => {
    expect(titles(text, mode)).toEqual(expected);
  });

  it('keeps a one-line text of at most 420 characters whole', () => {
    const text = '他'.repeat(419) + '。';
    const plan = analyzeStoryEpisodes(`  ${text}  `, 'script', clock);
    expect(plan.ok && plan.value.map((s) => s.content)).toEqual([text]);
  });

  it('keeps only the first 24 pieces', () => {
    const lines = Array.from({ length: 30 }, (_, i) => `行${'甲乙丙丁戊己庚辛壬癸'[i % 10]}${i}`);
    const plan = analyzeStoryEpisodes(lines.join('\n'), 'copy', clock);
    expect(plan).toMatchObject({ ok: true, message: '已分析出 24 个段落' });
    expect(plan.ok && plan.value.at(-1)?.content).toBe(lines[23]);
  });

  it('refuses an empty story', () => {
    expect(analyzeStoryEpisodes(' \n\u3000', 'novel', clock)).toEqual({ ok: false, message: '请先上传或填写剧情文本' });
  });
});

describe('storyPassages', () => {
  it('ends each passage at the last sentence mark within 421 characters', () => {
    const first = `${'甲'.repeat(300)}。${'乙'.repeat(100)}！`; // 402 characters
    const text = `${first}${'丙'.repeat(30)}`;
    expect(storyPassages(text)).toEqual([first, '丙'.repeat(30)]);
  });

  it('cuts a stretch without marks after 420 characters, never inside a surrogate pair', () => {
    const passages = storyPassages('字'.repeat(900));
    expect(passages.map((p) => p.length)).toEqual([420, 420, 60]);
    const emoji = storyPassages(`${'字'.repeat(419)}😀${'字'.repeat(10)}`);
    expect(emoji[0].length).toBe(419);
    expect(emoji[1].startsWith('😀')).toBe(true);
  });
});

describe('extractStoryAssets', () => {
  const names = (text: string) => {
    const plan = extractStoryAssets(text, clock);
    if (!plan.ok) throw new Error(plan.message);
    return plan.value.map((a) => [a.name, a.type, a.selected]);
  };

  it.each([
    ['一个老人在雨夜的街道上捡到一块怀表', [['一个老人', 'character', true], ['雨夜', 'scene', false], ['街道', 'scene', false], ['怀表', 'prop', false]]],
    ['他拿着手机的男人走进办公室', [['他拿着手机的男人', 'prop', true], ['办公室', 'scene', false], ['手机', 'prop', false]]],
    ['今天天气很好', [['主角', 'character', true], ['核心场景', 'scene', false], ['关键道具', 'prop', false]]],
    ['医生说雨夜很冷，雨夜里有刀', [['雨夜', 'scene', true], ['刀', 'prop', false]]],
  ])('%s', (text, expected) => {
    expect(names(text)).toEqual(expected);
  });

  it('lists a name once and keeps the first ten, characters first', () => {
    const text = '雨夜 街道 房间 办公室 学校 医院 车站 城市 森林 荒野 海边 手机 雨夜 小明青年';
    const list = names(text);
    expect(list).toHaveLength(10);
    expect(list[0]).toEqual(['小明青年', 'character', true]);
    expect(list.map((e) => e[0])).not.toContain('手机');
  });

  it('writes the prompt and the message', () => {
    const plan = extractStoryAssets('一个老人在雨夜的街道上捡到一块怀表', clock);
    expect(plan.message).toBe('已提取 4 个资产草稿');
    expect(plan.ok && plan.value[1].prompt).toBe(
      '雨夜，符合剧情气质的场景设定，影视概念设计，真实材质，清晰轮廓，可作为后续分镜参考资产，cinematic production design, high detail, consistent visual reference',
    );
    expect(plan.ok && plan.value[0].id).toMatch(/^asset_[0-9a-z]+_0_[0-9a-z]{1,3}$/);
  });

  it('mines the active segment, else the story, and refuses an empty source', () => {
    const segments: StorySegment[] = [{ id: 's1', title: '', content: '刀', durationSec: 15 }, { id: 's2', title: '', content: '', durationSec: 15 }];
    expect(assetSourceText('枪', segments, 's1')).toBe('刀');
    expect(assetSourceText('枪', segments, 's2')).toBe('枪');
    expect(assetSourceText(' 枪 ', segments, null)).toBe('枪');
    expect(extractStoryAssets('  ', clock)).toEqual({ ok: false, message: '请先分析或填写剧情文本' });
  });

  it('selecting one asset deselects the others', () => {
    const plan = extractStoryAssets('一个老人在雨夜的街道上', clock);
    if (!plan.ok) throw new Error();
    const next = selectExtractedAsset(plan.value, plan.value[2].id);
    expect(next.map((a) => a.selected)).toEqual([false, false, true]);
  });
});

describe('generateStoryboardRows', () => {
  const segment = (content: string, durationSec: number): StorySegment => ({ id: 's', title: 't', content, durationSec });
  const plan = (content: string, durationSec: number) => {
    const result = generateStoryboardRows('', segment(content, durationSec), clock);
    if (!result.ok) throw new Error(result.message);
    return result.value;
  };

  it('plans a 15-second segment into eight shots alternating its sentences', () => {
    const { rows, prompt } = plan('他来了。她走了。', 15);
    expect(rows.map((r) => r.time)).toEqual([
      '0.0s-1.9s', '1.9s-3.8s', '3.8s-5.6s', '5.6s-7.5s', '7.5s-9.4s', '9.4s-11.3s', '11.3s-13.1s', '13.1s-15.0s',
    ]);
    expect(rows.map((r) => r.content.slice(0, 3))).toEqual(['他来了', '她走了', '他来了', '她走了', '他来了', '她走了', '他来了', '她走了']);
    expect(rows[0]).toMatchObject({
      shotNo: 1,
      imageCue: '1号镜头画面示意',
      content: '他来了。动作明确，人物关系和空间方向清楚。',
      cameraMove: '缓慢推进',
      cameraAndLighting: 'ARRI Alexa 35 + Cooke S4/i 35mm，T2.8，Steadicam 缓慢推进，2.39:1，柔和胶片质感，灯光依据剧情情绪设置冷暖对比和主体轮廓光。',
      sound: '环境声建立空间，低频氛围进入。',
      transition: '按动作或视线方向切到下一镜。',
    });
    expect(rows[5].cameraAndLighting).toBe(rows[0].cameraAndLighting);
    expect(rows[6].cameraMove).toBe(rows[0].cameraMove);
    expect(rows[1].sound).toBe('动作声、呼吸声或场景声随镜头推进增强。');
    expect(rows[7].transition).toBe('留白后结束。');
    expect(rows[3].id).toMatch(/^shot_[0-9a-z]+_3_[0-9a-z]{1,3}$/);
    const lines = prompt.split('\n');
    expect(lines).toHaveLength(8);
    expect(lines[0].startsWith('1. 0.0s-1.9s｜他来了。动作明确，人物关系和空间方向清楚。｜缓慢推进｜ARRI Alexa 35')).toBe(true);
  });

  it.each([
    [180, 10, '31.5s-180.0s'],
    [17, 9, '15.1s-17.0s'],
    [19, 10, '17.1s-19.0s'],
    [30, 10, '27.0s-30.0s'],
    [45, 10, '31.5s-45.0s'],
  ])('a stored duration of %i s gives %i rows ending %s', (seconds, count, lastSpan) => {
    const { rows } = plan('一句话。', seconds);
    expect(rows).toHaveLength(count);
    expect(rows.at(-1)?.time).toBe(lastSpan);
  });

  it('estimates the total when the segment has no usable duration', () => {
    expect(plan('一句话。', 0).rows).toHaveLength(8);
    expect(generateStoryboardRows('一句话'.repeat(20), segment('', 'x' as unknown as number), clock).ok && true).toBe(true);
  });

  it('uses the first 80 characters of a text made only of marks', () => {
    const marks = '。'.repeat(100);
    expect(plan(marks, 15).rows[0].content).toBe(`${marks.slice(0, 80)}。动作明确，人物关系和空间方向清楚。`);
  });

  it('falls back to the story text and refuses an empty text', () => {
    expect(generateStoryboardRows('他来了。', undefined, clock).ok).toBe(true);
    expect(generateStoryboardRows(' ', segment(' ', 15), clock)).toEqual({ ok: false, message: '请先选择分集内容' });
  });

  it('picks the active segment, else the first', () => {
    const list = [segment('a', 15), { ...segment('b', 15), id: 't' }];
    expect(planningSegment(list, 't')?.content).toBe('b');
    expect(planningSegment(list, 'gone')?.content).toBe('a');
    expect(planningSegment([], null)).toBeUndefined();
  });

  it('sends a shot as six lines', () => {
    const row = plan('他来了。', 15).rows[7];
    expect(shotPrompt(row).split('\n')).toEqual([row.time, row.content, row.cameraMove, row.cameraAndLighting, row.sound, '留白后结束。']);
  });

  it.each([[3.75, '3.8s'], [11.25, '11.3s'], [1.875, '1.9s'], [5.625, '5.6s'], [0, '0.0s'], [180, '180.0s']])('formats %f as %s', (v, text) => {
    expect(formatShotSeconds(v)).toBe(text);
  });
});

describe('story file upload', () => {
  const file = (name: string, bytes: Uint8Array) => ({ name, arrayBuffer: async () => bytes.slice().buffer });

  it('reads a text file as UTF-8 without its byte-order mark, untrimmed', async () => {
    const bytes = new Uint8Array([0xef, 0xbb, 0xbf, ...new TextEncoder().encode('  故事\n'), 0xff]);
    expect(await readStoryFile(file('A.TXT', bytes))).toBe('  故事\n\ufffd');
  });

  it('reads a Word document as its paragraphs, trimmed', async () => {
    const bytes = new Uint8Array(readFileSync(resolve(__dirname, '../../../e2e/fixtures/storyboard.docx')));
    expect(await readStoryFile(file('分镜.docx', bytes))).toBe('分镜脚本第一段\n\nSecond paragraph');
  });

  it('ignores other file types and throws for a Word file that is no zip', async () => {
    expect(await readStoryFile(file('story.md', new Uint8Array([65])))).toBeNull();
    await expect(readStoryFile(file('old.doc', new Uint8Array([0xd0, 0xcf, 0x11, 0xe0])))).rejects.toBeTruthy();
  });
});

describe('customPresetValue', () => {
  it.each([
    ['  手绘  ', '写实', '手绘'],
    ['   ', '写实', '写实'],
    [null, '写实', '写实'],
  ])('%j over %s gives %s', (answer, current, value) => {
    expect(customPresetValue(answer, current)).toBe(value);
  });
});

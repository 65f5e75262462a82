import { describe, expect, it, vi } from 'vitest';
import { chatModels, type ModelConfig } from '../../generation/models/modelCatalog';
import type { PromptSegment } from '../prompt/segments';
import {
  applyTranslation,
  cleanTranslationAnswer,
  parseTranslationAnswer,
  translatePrompt,
  translationItemsOf,
  translationMessages,
  translationModel,
  translationTarget,
  type TranslateDeps,
} from './translation';

const ref = (nodeId: string): PromptSegment => ({ type: 'reference', nodeId });
const txt = (text: string): PromptSegment => ({ type: 'text', text });

describe('answer cleaning and parsing', () => {
  const items = [{ index: 0, text: 'a' }, { index: 2, text: 'b' }];
  it.each([
    ['a json fence', '```JSON\n[{"index":0,"text":"甲"},{"index":2,"text":"乙"}]\n```'],
    ['a sentence before the array', '好的，结果如下：[{"index":0,"text":"甲"},{"index":2,"text":"乙"}] 完成'],
    ['a think block first', '<think>[1]</think>[{"index":0,"text":"甲"},{"index":2,"text":"乙"}]'],
    ['extra fields and junk entries', '[{"index":0,"text":"甲","x":1},null,{"index":"2","text":"?"},{"index":2,"text":"乙"}]'],
  ])('accepts %s', (_name, answer) => {
    expect([...parseTranslationAnswer(answer, items)]).toEqual([[0, '甲'], [2, '乙']]);
  });

  it('keeps the later of a duplicate index', () => {
    expect(parseTranslationAnswer('[{"index":0,"text":"一"},{"index":2,"text":"乙"},{"index":0,"text":"甲"}]', items).get(0)).toBe('甲');
  });

  it.each([
    ['an object', '{"index":0,"text":"甲"}', '翻译结果格式不正确'],
    ['a missing index', '[{"index":0,"text":"甲"}]', '翻译结果不完整，请重试'],
  ])('refuses %s', (_name, answer, message) => {
    expect(() => parseTranslationAnswer(answer, items)).toThrow(message);
  });

  it('passes the parser error for a text that is not JSON', () => {
    expect(() => parseTranslationAnswer('不是 JSON', items)).toThrow(SyntaxError);
  });

  it('takes everything when no "]" follows the first "["', () => {
    expect(cleanTranslationAnswer('] [x')).toBe('] [x');
  });
});

describe('items and direction', () => {
  it('indexes over all segments, skips blank texts and keeps the text untrimmed', () => {
    expect(translationItemsOf([ref('a'), txt(' a cat '), ref('b'), txt('  \n'), txt('x')])).toEqual([
      { index: 1, text: ' a cat ' },
      { index: 4, text: 'x' },
    ]);
  });

  it.each([
    ['one CJK character among English', 'a red 猫 on a roof', '英文'],
    ['an extension-A character', 'x \u3400 y', '英文'],
    ['kana only', 'ねこがすき', '简体中文'],
    ['Hangul only', '고양이', '简体中文'],
    ['plain English', 'a cat', '简体中文'],
  ])('%s gives %s', (_name, text, target) => {
    expect(translationTarget([{ index: 0, text }])).toBe(target);
  });

  it('sends the items as compact JSON after the fixed system prompt', () => {
    const [system, user] = translationMessages([{ index: 1, text: ' a cat' }], '简体中文');
    expect(system.content).toBe(
      '你是专业 AI 创作提示词翻译器。把输入数组中的 text 翻译为简体中文。保留镜头参数、模型参数、专有名词、换行、段落和占位符，不要扩写或解释。严格返回 JSON 数组，每项保持原 index，只允许包含 index 和 text 字段，不要 Markdown 代码块。',
    );
    expect(user).toEqual({ role: 'user', content: '[{"index":1,"text":" a cat"}]' });
  });
});

describe('applying', () => {
  it('an entry at a reference position changes nothing; a blank segment not sent may be replaced', () => {
    const segs = [ref('a'), txt('a cat'), txt(' ')];
    expect(applyTranslation(segs, new Map([[0, 'X'], [1, '一只猫'], [2, '。']]))).toEqual([ref('a'), txt('一只猫'), txt('。')]);
  });
});

describe('model choice', () => {
  const llm = (id: string) => ({ id, name: id, category: 'llm' }) as ModelConfig;
  const image = { id: 'img', name: 'img', category: 'image' } as ModelConfig;
  it.each([
    ['a text node with a chat model uses it', 'text', llm('own'), [llm('a'), llm('b')], 'b', 'own'],
    ['an image node uses the assistant model', 'image', image, [image, llm('a'), llm('b')], 'b', 'b'],
    ['an unknown assistant id falls to the first chat model', 'image', image, [image, llm('a'), llm('b')], 'zz', 'a'],
    ['a text node with another model uses the assistant model', 'text', image, [llm('a')], undefined, 'a'],
    ['no chat model handed in: the catalog\'s first', 'video', image, [image], undefined, chatModels[0]?.id],
  ])('%s', (_name, type, chosen, models, assistantId, expected) => {
    expect(translationModel({ id: 'T', type, audioAssistantModelId: assistantId }, chosen, models)?.id).toBe(expected);
  });
});

describe('translatePrompt', () => {
  const model = { id: 'glm-5', name: 'GLM 5', category: 'llm' } as ModelConfig;
  function deps(segments: PromptSegment[], answer: string | (() => Promise<string>), over: Partial<TranslateDeps> = {}) {
    const state = { segments, busy: [] as boolean[] };
    const d: TranslateDeps = {
      readSegments: () => state.segments,
      model,
      globalApiEndpoint: '',
      getGlobalApiKey: async () => '',
      resolveRelay: (m) => ({ apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: m.id }) as never,
      chatCompletion: vi.fn(typeof answer === 'string' ? async () => answer : answer),
      write: vi.fn(),
      toast: vi.fn(),
      setBusy: (b) => state.busy.push(b),
      ...over,
    };
    return { d, state };
  }

  it('writes the three fields once, the token at its place, and toasts the target', async () => {
    const { d, state } = deps([ref('a'), txt(' a cat')], '[{"index":1,"text":" 一只猫"}]');
    await translatePrompt(d);
    expect(d.chatCompletion).toHaveBeenCalledTimes(1);
    expect(d.write).toHaveBeenCalledWith({ promptSegments: [ref('a'), txt(' 一只猫')], promptText: ' 一只猫', promptReferenceNodeIds: ['a'] });
    expect(d.toast).toHaveBeenCalledWith('已翻译为简体中文，引用素材保持不变');
    expect(state.busy).toEqual([true, false]);
  });

  it.each([
    ['only tokens', [ref('a'), txt('  ')], { model }, '请先输入需要翻译的提示词'],
    ['no chat model', [txt('a cat')], { model: null }, '没有可用的文字模型，请先在模型设置中启用一个文字模型。'],
  ])('%s: toast and no request', async (_name, segments, over, message) => {
    const { d, state } = deps(segments, '[]', over);
    await translatePrompt(d);
    expect(d.chatCompletion).not.toHaveBeenCalled();
    expect(d.toast).toHaveBeenCalledWith(message);
    expect(state.busy).toEqual([]);
  });

  it('an incomplete answer leaves the prompt unchanged', async () => {
    const { d, state } = deps([txt('a'), ref('r'), txt('b')], '[{"index":0,"text":"甲"}]');
    await translatePrompt(d);
    expect(d.write).not.toHaveBeenCalled();
    expect(d.toast).toHaveBeenCalledWith('翻译结果不完整，请重试');
    expect(state.busy).toEqual([true, false]);
  });

  it('a relay error stops before the request; a failure without message gets the general text', async () => {
    const relay = deps([txt('a')], '[]', { resolveRelay: () => { throw new Error('请填写中转地址'); } });
    await translatePrompt(relay.d);
    expect(relay.d.chatCompletion).not.toHaveBeenCalled();
    expect(relay.d.toast).toHaveBeenCalledWith('请填写中转地址');
    const bare = deps([txt('a')], () => Promise.reject(new Error('')));
    await translatePrompt(bare.d);
    expect(bare.d.toast).toHaveBeenCalledWith('提示词翻译失败，请稍后重试');
  });

  it('an edit during the request drops the answer', async () => {
    let answer!: (text: string) => void;
    const { d, state } = deps([txt('a cat')], () => new Promise<string>((r) => (answer = r)));
    const running = translatePrompt(d);
    await vi.waitFor(() => expect(d.chatCompletion).toHaveBeenCalled(), { timeout: 60_000 });
    state.segments = [txt('a cat and a dog')];
    answer('[{"index":0,"text":"一只猫"}]');
    await running;
    expect(d.write).not.toHaveBeenCalled();
    expect(d.toast).toHaveBeenCalledWith('翻译期间提示词已修改，本次翻译未应用');
    expect(state.busy).toEqual([true, false]);
  });
});

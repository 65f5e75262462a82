// Prompt translation between Chinese and English: the text segments go to a chat model
// as indexed items in one request; the answer replaces those texts, references stay
// where they are. The chat model is the node's writing-assistant model unless a text
// node has a chat model chosen.
import { stripThinkTags, type ChatMessage } from '../../generation/requests/chat';
import type { ModelConfig } from '../../generation/models/modelCatalog';
import type { RelayResolution } from '../../generation/models/relaySettings';
import type { NodeRecordLike } from '../api/fields';
import { assistantModelOf } from '../run/audioActions';
import { promptFieldsPatch, segmentsKey, type PromptFields, type PromptSegment } from '../prompt/segments';

interface TranslationItem {
  /** Position in the whole segment list, references counted. */
  index: number;
  /** The segment's text, untrimmed. */
  text: string;
}

type TranslationTarget = '英文' | '简体中文';

const noTranslatableTextMessage = '请先输入需要翻译的提示词';
const noChatModelMessage = '没有可用的文字模型，请先在模型设置中启用一个文字模型。';
const badFormatMessage = '翻译结果格式不正确';
const incompleteMessage = '翻译结果不完整，请重试';
const genericFailureMessage = '提示词翻译失败，请稍后重试';
const promptChangedMessage = '翻译期间提示词已修改，本次翻译未应用';
const translatedMessage = (target: TranslationTarget) => `已翻译为${target}，引用素材保持不变`;

/** A text node's own chat model when one is chosen; otherwise the node's assistant model. */
export function translationModel(node: NodeRecordLike, chosen: ModelConfig | null | undefined, models: readonly ModelConfig[]): ModelConfig | null {
  if (node.type === 'text' && chosen?.category === 'llm') return chosen;
  return assistantModelOf(node, models).assistant;
}

export const translateTooltip = (model: ModelConfig | null) =>
  model ? `中英互译提示词；调用 ${model.name}，按该模型实际用量计费；引用素材保持不变` : '中英互译提示词；请先启用一个文字模型';

export function translationItemsOf(segments: readonly PromptSegment[]): TranslationItem[] {
  const items: TranslationItem[] = [];
  segments.forEach((s, index) => {
    if (s.type === 'text' && s.text.trim()) items.push({ index, text: s.text });
  });
  return items;
}

const cjk = /[\u3400-\u9FFF]/;

export const translationTarget = (items: readonly TranslationItem[]): TranslationTarget => (items.some((i) => cjk.test(i.text)) ? '英文' : '简体中文');

const translationSystemPrompt = (target: TranslationTarget) =>
  `你是专业 AI 创作提示词翻译器。把输入数组中的 text 翻译为${target}。` +
  '保留镜头参数、模型参数、专有名词、换行、段落和占位符，不要扩写或解释。' +
  '严格返回 JSON 数组，每项保持原 index，只允许包含 index 和 text 字段，不要 Markdown 代码块。';

export function translationMessages(items: readonly TranslationItem[], target: TranslationTarget): ChatMessage[] {
  return [
    { role: 'system', content: translationSystemPrompt(target) },
    { role: 'user', content: JSON.stringify(items.map((i) => ({ index: i.index, text: i.text }))) },
  ];
}

/** Think blocks and code fences off; only the first "[" to the last "]" when there is such a span. */
export function cleanTranslationAnswer(answer: string): string {
  const text = stripThinkTags(answer)
    .replace(/^```(?:json)?\s*/i, '')
    .replace(/\s*```$/, '')
    .trim();
  const open = text.indexOf('[');
  const close = text.lastIndexOf(']');
  return open >= 0 && close >= open ? text.slice(open, close + 1) : text;
}

/** Index → translated text; throws the parser's error, or one of the two format texts. */
export function parseTranslationAnswer(answer: string, items: readonly TranslationItem[]): Map<number, string> {
  const parsed: unknown = JSON.parse(cleanTranslationAnswer(answer));
  if (!Array.isArray(parsed)) throw new Error(badFormatMessage);
  const map = new Map<number, string>();
  for (const entry of parsed) {
    const e = entry as { index?: unknown; text?: unknown } | null;
    if (e && typeof e.index === 'number' && typeof e.text === 'string') map.set(e.index, e.text);
  }
  if (items.some((i) => !map.has(i.index))) throw new Error(incompleteMessage);
  return map;
}

/** Text segments at a mapped position take the mapped text; everything else stays. */
export function applyTranslation(segments: readonly PromptSegment[], map: ReadonlyMap<number, string>): PromptSegment[] {
  return segments.map((s, i) => (s.type === 'text' && map.has(i) ? { type: 'text', text: map.get(i)! } : s));
}

export interface TranslateDeps {
  /** The prompt as it is now: the editor's segments while it is mounted, else the node's. */
  readSegments: () => PromptSegment[];
  model: ModelConfig | null;
  globalApiEndpoint: string;
  getGlobalApiKey: () => Promise<string>;
  resolveRelay: (model: ModelConfig, endpoint: string, key: string) => RelayResolution;
  chatCompletion: (apiBase: string, apiKey: string, model: string, messages: readonly ChatMessage[]) => Promise<string>;
  write: (patch: PromptFields) => void;
  toast: (text: string) => void;
  setBusy: (busy: boolean) => void;
}

/** One translation of the node's prompt. The answer is applied only to the prompt it was
 * made for: an edit while the request ran drops it, so nothing typed meanwhile is lost. */
export async function translatePrompt(deps: TranslateDeps): Promise<void> {
  const sent = deps.readSegments();
  const items = translationItemsOf(sent);
  if (!items.length) return deps.toast(noTranslatableTextMessage);
  const model = deps.model;
  if (!model) return deps.toast(noChatModelMessage);
  deps.setBusy(true);
  try {
    const key = await deps.getGlobalApiKey();
    const route = deps.resolveRelay(model, deps.globalApiEndpoint || '', key);
    const target = translationTarget(items);
    const answer = await deps.chatCompletion(route.apiBase, route.apiKey, route.requestModelId, translationMessages(items, target));
    const map = parseTranslationAnswer(answer, items);
    if (segmentsKey(deps.readSegments()) !== segmentsKey(sent)) return deps.toast(promptChangedMessage);
    deps.write(promptFieldsPatch(applyTranslation(sent, map)));
    deps.toast(translatedMessage(target));
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    deps.toast(message || genericFailureMessage);
  } finally {
    deps.setBusy(false);
  }
}

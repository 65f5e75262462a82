// How a text node runs: one chat answer into its content, with no media task (a lease
// keeps the node's view from taking the run for an interrupted one).
import type { ChatMessage } from '../../generation/requests/chat';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import { textRunLeaseId } from '../../generation/requests/taskLeases';
import type { AgentRunFrame, AgentRunSession, KindRunSteps, NodeRunContext } from '../run/runSteps';
import { findNodeTextArea } from './textArea';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const trimmedOrNone = (s: string) => s.trim() || undefined;

const textAgentTexts = Object.freeze({
  textEmpty: 'Text 节点没有提示词、内容或上游参考',
  textDone: (name: string) => `节点“${name}”文字生成完成。`,
  textLeftBehind: (name: string) => `已切换到其他项目，节点“${name}”的文字结果没有写入。`,
});

/** The first system message of a text run: today's date in the interface language. */
export function dateLine(lang: string, now: Date = new Date()): string {
  const zh = lang === 'zh';
  const date = new Intl.DateTimeFormat(zh ? 'zh-CN' : 'en-US', { dateStyle: 'full' }).format(now);
  return zh
    ? `当前日期是 ${date}。回答日期、时间或时效性问题时以这个日期为准；不要声称自己无法知道当前日期。`
    : `The current date is ${date}. Use it for date and time-sensitive questions; do not claim that you cannot know today's date.`;
}

export function textRunMessages(input: { dateLine: string; t: (key: string) => string; upstreamTexts: readonly string[]; nodeText: string; prompt: string }): ChatMessage[] {
  const messages: ChatMessage[] = [{ role: 'system', content: input.dateLine }];
  if (input.upstreamTexts.length) messages.push({ role: 'system', content: input.t('refContent') + input.upstreamTexts.join('\n\n---\n\n') });
  if (input.nodeText.trim()) messages.push({ role: 'system', content: input.t('nodeContent') + input.nodeText });
  messages.push({ role: 'user', content: input.prompt.trim() ? input.prompt : input.t('continueGen') });
  return messages;
}

/** The messages of an agent's text run: upstream texts, the node's own content, then the prompt. */
function agentTextMessages(upstreamTexts: readonly string[], content: string, prompt: string): ChatMessage[] {
  const messages: ChatMessage[] = [];
  if (upstreamTexts.length) messages.push({ role: 'system', content: `上游参考内容：\n${upstreamTexts.join('\n\n---\n\n')}` });
  if (content.trim()) messages.push({ role: 'system', content: `当前节点内容：\n${content.trim()}` });
  messages.push({ role: 'user', content: prompt || '继续生成' });
  return messages;
}

async function textNodeRun(ctx: NodeRunContext): Promise<void> {
  const { node, route, upstream, prompt } = ctx;
  ctx.lease(textRunLeaseId(node.id));
  const messages = textRunMessages({ dateLine: dateLine(ctx.lang), t: ctx.t, upstreamTexts: upstream.upstreamContents, nodeText: ctx.nodeText, prompt });
  const options = node.textWebSearchEnabled === true ? { webSearch: true } : undefined;
  const answer = ctx.referenceImages.length
    ? await ctx.requests.visionChatCompletion(route.apiBase, route.apiKey, route.requestModelId, messages, ctx.referenceImages, ctx.projectId, options)
    : await ctx.requests.chatCompletion(route.apiBase, route.apiKey, route.requestModelId, messages, options);
  ctx.setContent(answer);
  ctx.addHistory?.({
    type: 'text',
    content: answer,
    nodeName: str(node.name) || ctx.t('textNode'),
    promptText: trimmedOrNone(prompt),
    modelId: ctx.modelId,
    requestModelId: route.requestModelId,
    actualModelId: route.requestModelId,
    modelName: ctx.model.name,
  });
  ctx.update({
    generationStatus: 'success',
    generationError: undefined,
    generationModelId: ctx.modelId,
    generationRequestModelId: route.requestModelId,
    generationActualModelId: route.requestModelId,
    generationCount: 1,
  });
}

async function textAgentRun(f: AgentRunFrame, s: AgentRunSession): Promise<string> {
  const content = str(f.node.content);
  if (!f.prompt && !content.trim() && !f.upstream.texts.length && !f.upstream.images.length) throw new Error(textAgentTexts.textEmpty);
  s.lease(textRunLeaseId(f.node.id));
  const messages = agentTextMessages(f.upstream.texts, content, f.prompt);
  const { apiBase, apiKey, requestModelId } = f.route;
  const answer = f.upstream.images.length
    ? await s.requests.visionChatCompletion(apiBase, apiKey, requestModelId, messages, f.upstream.images, s.projectId())
    : await s.requests.chatCompletion(apiBase, apiKey, requestModelId, messages);
  // A text answer has no task to be taken up later: said, not reported as written.
  if (!s.isOpen()) throw new Error(textAgentTexts.textLeftBehind(s.name));
  const modelId = requestModelIdOf(f.model);
  s.patch({ content: answer, generationStatus: 'success', generationError: undefined, generationModelId: modelId, generationCount: 1 });
  const now = Date.now();
  s.addHistory([
    {
      id: String(now),
      type: 'text',
      content: answer,
      nodeName: str(f.node.name) || 'Text',
      promptText: f.prompt,
      modelId,
      requestModelId,
      actualModelId: requestModelId,
      modelName: f.model.name,
      timestamp: now,
    },
  ]);
  return textAgentTexts.textDone(s.name);
}

export const textRunSteps: KindRunSteps = {
  node: {
    liveText: (node) => findNodeTextArea(node.id)?.value,
    pendingAtStart: true,
    run: textNodeRun,
  },
  agent: textAgentRun,
  recovery: { endsWithPage: true },
};

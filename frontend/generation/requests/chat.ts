// Text requests: chat on the official channel or an OpenAI-compatible relay, the
// chat with images, and the removal of reasoning blocks from answers.
import { accountRequest } from '../account/accountClient';
import { isOfficialEndpoint } from './requestBase';
import { defaultRequestTimeoutMs, joinApiPath, relayFetch, relayHttpError, requestTimeoutSignal, toNetworkError } from '../transport/transport';
import { referenceImageDataUrl } from './trustedAssets';

export type ChatContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string | ChatContentPart[];
}

export interface ChatOptions {
  webSearch?: boolean;
}

export const officialChatLabel = '云端文字生成';
export const relayChatLabel = '文字生成';
export const noCloudContentMessage = 'chatCompletion: no content in cloud response';
export const noRelayContentMessage = 'chatCompletion: no content in response';

export function chatRequestBody(model: string, messages: readonly ChatMessage[], options?: ChatOptions): Record<string, unknown> {
  const body: Record<string, unknown> = { model, messages, stream: false };
  if (options?.webSearch) body.tools = [{ type: 'web_search' }];
  return body;
}

const choiceText = (answer: unknown): unknown => {
  const choices = (answer as { choices?: unknown } | null)?.choices;
  const first = Array.isArray(choices) ? (choices[0] as { message?: { content?: unknown } } | undefined) : undefined;
  return first?.message?.content;
};
const isText = (value: unknown): value is string => typeof value === 'string' && value.length > 0;

/** The answer text of a chat, reasoning blocks removed. */
export async function chatCompletion(
  apiBase: string, apiKey: string, model: string, messages: readonly ChatMessage[], options?: ChatOptions,
): Promise<string> {
  const body = JSON.stringify(chatRequestBody(model, messages, options));
  if (isOfficialEndpoint(apiBase)) {
    let answer: unknown;
    try {
      answer = await accountRequest(
        '/api/ai/chat/completions',
        { method: 'POST', headers: { 'Content-Type': 'application/json' }, body, signal: requestTimeoutSignal(defaultRequestTimeoutMs) },
        officialChatLabel,
      );
    } catch (error) {
      throw toNetworkError(error, officialChatLabel);
    }
    const own = (answer as { content?: unknown } | null)?.content;
    const text = isText(own) ? own : choiceText(answer);
    if (!isText(text)) throw new Error(noCloudContentMessage);
    return stripThinkTags(text);
  }
  let response: Response;
  try {
    response = await relayFetch(joinApiPath(apiBase, '/v1/chat/completions'), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${apiKey}` },
      body,
      signal: requestTimeoutSignal(defaultRequestTimeoutMs),
    });
  } catch (error) {
    throw toNetworkError(error, relayChatLabel);
  }
  if (!response.ok) throw await relayHttpError(response, relayChatLabel);
  const text = choiceText(await response.json());
  if (!isText(text)) throw new Error(noRelayContentMessage);
  return stripThinkTags(text);
}

/** A chat whose last user message carries the images inline as data URLs. List
 * content keeps its own parts and gets the images after them. */
export async function visionChatCompletion(
  apiBase: string, apiKey: string, model: string, messages: readonly ChatMessage[], images: readonly string[],
  projectId?: string, options?: ChatOptions,
): Promise<string> {
  const urls = await Promise.all(images.map((ref) => referenceImageDataUrl(ref, projectId)));
  const withImages = [...messages];
  const last = withImages.map((m) => m.role).lastIndexOf('user');
  if (last >= 0) {
    const message = withImages[last];
    const parts: ChatContentPart[] = Array.isArray(message.content)
      ? [...message.content]
      : [{ type: 'text', text: typeof message.content === 'string' ? message.content : '' }];
    for (const url of urls) parts.push({ type: 'image_url', image_url: { url } });
    withImages[last] = { ...message, content: parts };
  }
  return chatCompletion(apiBase, apiKey, model, withImages, options);
}

const thinkBlock = /<think\b[^>]*>[\s\S]*?<\/think\s*>/gi;
const thinkTag = /<\/?think\b[^>]*>/gi;

/** The text without reasoning blocks; a text that is nothing but one comes back
 * whole, trimmed. */
export function stripThinkTags(text: string): string {
  const stripped = text.replace(thinkBlock, '').replace(thinkTag, '').trim();
  return stripped || text.trim();
}

// The agent chat's rules as pure functions: message texts, attachments, titles, the
// history record of a turn and the masking of keys typed into a command.

export interface AgentChatMessage {
  role: 'user' | 'assistant';
  content: string;
  /** "chat": a model reply shown as text; "execution": the outcome lines of executed
   * commands; absent on user messages and failure notes. */
  kind?: 'chat' | 'execution';
}

export interface AgentConversation {
  /** The creation time in ms, as decimal text. */
  id: string;
  title: string;
  messages: AgentChatMessage[];
  timestamp: number;
}

/** A file listed with the next message: only these values are used, the file is never read. */
export interface AgentChatAttachment {
  id: string;
  name: string;
  size: number;
  type: string;
}

export interface AgentCommandOutcome {
  ok: boolean;
  message: string;
}

/** Below 1 KiB in bytes, below 1 MiB in KB, else in MB, with one decimal. */
export function formatAttachmentSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The name without a trailing "Components", then "Preview", then "Thinking <digits>". */
export function compactModelName(name: string): string {
  return name
    .replace(/\s+components$/i, '')
    .replace(/\s+preview$/i, '')
    .replace(/\s+thinking\s+\d+$/i, '')
    .trim();
}

const titleLength = 30;

const shortened = (text: string) => (text.length > titleLength ? `${text.slice(0, titleLength)}...` : text);

/** The first message's first 30 characters, "..." after a longer text. */
export function conversationTitle(messages: readonly AgentChatMessage[]): string {
  return shortened(messages[0]?.content ?? '');
}

/** The title over the message list: the first message that is not an execution outcome. */
export function messageListTitle(messages: readonly AgentChatMessage[], fallback: string): string {
  const content = messages.find((m) => m.kind !== 'execution')?.content ?? '';
  const head = content.slice(0, titleLength) || fallback;
  return content.length > titleLength ? `${head}...` : head;
}

/** The text sent: the trimmed input and, when files are listed, a "[附件]" block naming them. */
export function composeMessageText(input: string, attachments: readonly AgentChatAttachment[]): string {
  let text = input.trim();
  if (attachments.length) {
    text += '\n\n[附件]';
    for (const a of attachments) text += `\n- ${a.name} (${a.type}, ${formatAttachmentSize(a.size)})`;
  }
  return text.trim();
}

/** One line per command result: "✓" or "✗", a space, the message. */
export function outcomeText(results: readonly AgentCommandOutcome[]): string {
  return results.map((r) => `${r.ok ? '✓' : '✗'} ${r.message}`).join('\n');
}

export function failureNote(requestFailedLabel: string, error: unknown): AgentChatMessage {
  const message = error instanceof Error ? error.message : String(error);
  return { role: 'assistant', content: `[${requestFailedLabel}: ${message}]` };
}

export function attachmentOf(file: Pick<File, 'name' | 'size' | 'lastModified' | 'type'>, random: () => number = Math.random): AgentChatAttachment {
  const tail = random().toString(36).slice(2, 8);
  return { id: [file.name, file.size, file.lastModified, tail].join('-'), name: file.name, size: file.size, type: file.type || '文件' };
}

const apiConfigureAction = 'settings.api.configure';
const maskedKey = '••••••••';

const maskOne = (value: unknown): unknown =>
  value && typeof value === 'object' && !Array.isArray(value) && (value as { action?: unknown }).action === apiConfigureAction
    ? { ...(value as object), apiKey: maskedKey }
    : value;

/** An API key typed into a key-configuring command never enters the conversation or a request. */
export function maskApiKeysInCommandText(text: string): string {
  if (!text.includes(apiConfigureAction)) return text;
  try {
    const parsed: unknown = JSON.parse(text);
    return JSON.stringify(Array.isArray(parsed) ? parsed.map(maskOne) : maskOne(parsed));
  } catch {
    // Not JSON as a whole: every string-valued "apiKey" member, whatever its case.
    return text.replace(/("apikey"\s*:\s*")((?:[^"\\]|\\.)*)(")/gi, (_m, open: string, _v: string, close: string) => `${open}${maskedKey}${close}`);
  }
}

/** A new history id from the clock, later than every id already in the history. */
export function nextConversationId(history: readonly AgentConversation[], now: number): number {
  let ms = now;
  const taken = new Set(history.map((h) => h.id));
  while (taken.has(String(ms))) ms += 1;
  return ms;
}

/**
 * Files a conversation in the history: the entry `entryId` is updated in place (messages
 * and title; id and timestamp stay) while it exists, otherwise a new entry is appended.
 * Answers the new history and the id of the entry that holds the conversation; a
 * conversation of fewer than `minMessages` messages is not filed.
 */
export function fileConversation(
  history: readonly AgentConversation[],
  messages: readonly AgentChatMessage[],
  entryId: string | null,
  now: number,
  minMessages = 2,
): { history: AgentConversation[]; entryId: string | null } {
  if (messages.length < minMessages) return { history: [...history], entryId };
  const copy = messages.map((m) => ({ ...m }));
  const title = conversationTitle(copy);
  if (entryId !== null && history.some((h) => h.id === entryId)) {
    return { history: history.map((h) => (h.id === entryId ? { ...h, title, messages: copy } : h)), entryId };
  }
  const ms = nextConversationId(history, now);
  const entry: AgentConversation = { id: String(ms), title, messages: copy, timestamp: ms };
  return { history: [...history, entry], entryId: entry.id };
}

const timeFormat = new Intl.DateTimeFormat('zh-CN', { month: 'long', day: 'numeric', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/** "12月14日 16:45" in both interface languages. */
export function historyTimeLabel(timestamp: number): string {
  return timeFormat.format(new Date(timestamp));
}

/** The entries of a model list that the picker offers: its chat models, in order. */
export function chatModelChoices<M extends { category: string }>(models: readonly M[]): M[] {
  return models.filter((m) => m.category === 'llm');
}

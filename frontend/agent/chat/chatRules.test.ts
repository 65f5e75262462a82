import { describe, expect, it } from 'vitest';
import {
  attachmentOf,
  chatModelChoices,
  compactModelName,
  composeMessageText,
  conversationTitle,
  fileConversation,
  formatAttachmentSize,
  historyTimeLabel,
  maskApiKeysInCommandText,
  messageListTitle,
  outcomeText,
  type AgentChatMessage,
} from './chatRules';

const user = (content: string): AgentChatMessage => ({ role: 'user', content });
const reply = (content: string): AgentChatMessage => ({ role: 'assistant', kind: 'chat', content });

describe('attachment sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1048576 + 104858, '5.1 MB'],
  ])('%i bytes read %s', (bytes, text) => expect(formatAttachmentSize(bytes)).toBe(text));
});

describe('compact model names', () => {
  it.each([
    ['Qwen 3.6 Max Preview', 'Qwen 3.6 Max'],
    ['Qwen 3.6 Max preview', 'Qwen 3.6 Max'],
    ['Gemini Preview Components', 'Gemini'],
    ['Claude Thinking 16000', 'Claude'],
    ['Claude Thinking', 'Claude Thinking'],
    ['PreviewModel', 'PreviewModel'],
    ['Model Preview Preview', 'Model Preview'],
    ['DeepSeek V4 Flash', 'DeepSeek V4 Flash'],
  ])('%s shows as %s', (name, shown) => expect(compactModelName(name)).toBe(shown));
});

describe('message texts', () => {
  const file = { id: 'x', name: 'brief.pdf', size: 1536, type: 'application/pdf' };
  it.each([
    ['  hello  ', [], 'hello'],
    ['', [file], '[附件]\n- brief.pdf (application/pdf, 1.5 KB)'],
    ['看这个', [file, { ...file, name: 'b.png', size: 10, type: 'image/png' }], '看这个\n\n[附件]\n- brief.pdf (application/pdf, 1.5 KB)\n- b.png (image/png, 10 B)'],
  ] as const)('%j with %j attachments', (input, attachments, text) => expect(composeMessageText(input, attachments)).toBe(text));

  it('outcome lines start with a tick or a cross; an empty list gives an empty text', () => {
    expect(outcomeText([{ ok: true, message: '已创建' }, { ok: false, message: '未找到节点“a”' }])).toBe('✓ 已创建\n✗ 未找到节点“a”');
    expect(outcomeText([])).toBe('');
  });

  it('an attachment keeps name, size and type, with "文件" when the type is unknown, and each gets its own id', () => {
    const f = { name: 'a.bin', size: 3, lastModified: 7, type: '' };
    const a = attachmentOf(f, () => 0.5);
    expect(a).toEqual({ id: `a.bin-3-7-${(0.5).toString(36).slice(2, 8)}`, name: 'a.bin', size: 3, type: '文件' });
    expect(attachmentOf(f).id).not.toBe(attachmentOf(f).id);
  });
});

describe('titles', () => {
  const long = '一'.repeat(31);
  it('the history title is the first message, cut after 30 characters', () => {
    expect(conversationTitle([user('short'), reply('x')])).toBe('short');
    expect(conversationTitle([user(long)])).toBe(`${'一'.repeat(30)}...`);
    expect(conversationTitle([])).toBe('');
  });

  it('the list title skips execution outcomes and falls back to the label', () => {
    const exec: AgentChatMessage = { role: 'assistant', kind: 'execution', content: '✓ done' };
    expect(messageListTitle([exec, reply('hello')], '新对话')).toBe('hello');
    expect(messageListTitle([exec], '新对话')).toBe('新对话');
    expect(messageListTitle([user(long)], '新对话')).toBe(`${'一'.repeat(30)}...`);
  });

  it('history times read in Chinese, 24-hour', () => {
    expect(historyTimeLabel(new Date(2025, 11, 14, 16, 45).getTime())).toBe('12月14日 16:45');
    expect(historyTimeLabel(new Date(2025, 0, 3, 0, 5).getTime())).toBe('1月3日 00:05');
  });
});

describe('masking typed API keys', () => {
  it.each([
    ['no configure command', '{"apiKey":"sk-1"}', '{"apiKey":"sk-1"}'],
    ['a list: only the configure commands', '[{"action":"settings.api.configure","apiKey":"sk-1"},{"action":"node.delete","apiKey":"k"}]',
      '[{"action":"settings.api.configure","apiKey":"••••••••"},{"action":"node.delete","apiKey":"k"}]'],
    ['a single command without a key gets one', '{ "action": "settings.api.configure" }', '{"action":"settings.api.configure","apiKey":"••••••••"}'],
    ['not JSON: every string key, any case', '请执行 settings.api.configure {"APIKEY": "sk-\\"x"} 和 {"apiKey":"b"}',
      '请执行 settings.api.configure {"APIKEY": "••••••••"} 和 {"apiKey":"••••••••"}'],
  ])('%s', (_name, text, masked) => expect(maskApiKeysInCommandText(text)).toBe(masked));
});

describe('filing a conversation in the history', () => {
  const two = [user('a'), reply('b')];
  it('a conversation of fewer than two messages is not filed after a turn', () => {
    expect(fileConversation([], [user('a')], null, 1000)).toEqual({ history: [], entryId: null });
  });

  it('the first turn appends an entry; later turns update it in place', () => {
    const first = fileConversation([], two, null, 1000);
    expect(first).toEqual({ history: [{ id: '1000', title: 'a', messages: two, timestamp: 1000 }], entryId: '1000' });
    const four = [...two, user('c'), reply('d')];
    const again = fileConversation(first.history, four, first.entryId, 5000);
    expect(again.history).toEqual([{ id: '1000', title: 'a', messages: four, timestamp: 1000 }]);
  });

  it('an entry that was deleted meanwhile is appended anew, with an id no entry has', () => {
    const history = [{ id: '2000', title: 'x', messages: two, timestamp: 2000 }];
    const filed = fileConversation(history, two, '1000', 2000);
    expect(filed.history.map((h) => h.id)).toEqual(['2000', '2001']);
    expect(filed.entryId).toBe('2001');
  });

  it('the filed messages are a copy', () => {
    const messages = [user('a'), reply('b')];
    const filed = fileConversation([], messages, null, 1);
    messages[0].content = 'changed';
    expect(filed.history[0].messages[0].content).toBe('a');
  });
});

it('the picker offers the chat models only, in order', () => {
  const models = [{ id: 'a', category: 'image' }, { id: 'b', category: 'llm' }, { id: 'c', category: 'llm' }];
  expect(chatModelChoices(models).map((m) => m.id)).toEqual(['b', 'c']);
});

import { act, cleanup, renderHook } from '@testing-library/react';
import type { ChangeEvent } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatModels, type ModelConfig } from '../../generation/models/modelCatalog';
import { buildAgentSystemPrompt } from '../commands/systemPrompt';
import { AgentChatSession } from './agentChatSession';
import { useAgentChat, type AgentChatOptions } from './useAgentChat';

const chat = vi.hoisted(() => ({ completion: vi.fn(), storedKey: vi.fn() }));
vi.mock('../../generation/requests/chat', async (original) => ({ ...(await original<typeof import('../../generation/requests/chat')>()), chatCompletion: chat.completion }));
vi.mock('../../store/modelApiKeys', () => ({ getGlobalApiKey: chat.storedKey }));

const texts: Record<string, string> = { requestFailed: '请求失败' };

type Deferred = { resolve: (v: string) => void; reject: (e: unknown) => void };
let pending: Deferred[] = [];

beforeEach(() => {
  pending = [];
  chat.completion.mockReset().mockImplementation(() => new Promise((resolve, reject) => pending.push({ resolve, reject })));
  chat.storedKey.mockReset().mockResolvedValue('stored-key');
});
afterEach(() => {
  cleanup();
  delete window.__MIVO_BRIDGE__;
});

function setup(over: Partial<AgentChatOptions> = {}) {
  const execute = vi.fn(async (commands: { action: string }[]) => commands.map((c) => ({ ok: c.action === 'canvas.inspect', action: c.action, message: `ran ${c.action}` })));
  const session = new AgentChatSession();
  const textarea = document.createElement('textarea');
  const fileInput = document.createElement('input');
  const hook = renderHook((o: AgentChatOptions) => useAgentChat(o), {
    initialProps: {
      models: chatModels,
      globalApiEndpoint: '',
      globalApiKey: '',
      t: (k: string) => texts[k] ?? k,
      getCanvasSummary: () => '{"nodeCount":0}',
      executeCanvasCommands: execute as never,
      session,
      ...over,
    },
  });
  hook.result.current.chatInputRef.current = textarea;
  hook.result.current.chatFileInputRef.current = fileInput;
  const send = async (text: string) => {
    textarea.value = text;
    await act(async () => hook.result.current.handleChatSend());
  };
  const answer = async (text: string) => act(async () => pending.shift()!.resolve(text));
  const files = (...list: File[]) => {
    Object.defineProperty(fileInput, 'files', { value: list, configurable: true });
    fileInput.value = '';
    act(() => hook.result.current.handleChatFileUpload({ currentTarget: fileInput } as unknown as ChangeEvent<HTMLInputElement>));
  };
  return { hook, execute, textarea, send, answer, files, now: () => hook.result.current };
}

describe('a turn', () => {
  it('a blank input without attachments does nothing; with one it sends a message beginning "[附件]"', async () => {
    const s = setup();
    await s.send('   ');
    expect(s.now().chatMessages).toEqual([]);
    s.files(new File(['x'], 'notes.txt', { type: 'text/plain' }));
    await s.send(' ');
    expect(s.now().chatMessages[0].content).toBe('[附件]\n- notes.txt (text/plain, 1 B)');
    expect(s.now().chatAttachments).toEqual([]);
    expect(chat.completion).toHaveBeenCalledTimes(1);
  });

  it('asks the chosen model with the system prompt first and shows a plain reply as chat', async () => {
    const s = setup();
    await s.send('  你好  ');
    expect(s.textarea.value).toBe('');
    expect(s.now().isChatLoading).toBe(true);
    const [base, key, model, messages] = chat.completion.mock.calls[0];
    expect([base, key, model]).toEqual(['', 'stored-key', 'deepseek-v4-flash']);
    expect(messages).toEqual([
      { role: 'system', content: buildAgentSystemPrompt('{"nodeCount":0}') },
      { role: 'user', content: '你好' },
    ]);
    await s.answer('嗨');
    expect(s.now().chatMessages).toEqual([
      { role: 'user', content: '你好' },
      { role: 'assistant', kind: 'chat', content: '嗨' },
    ]);
    expect(s.now().isChatLoading).toBe(false);
    // The next turn sends the earlier answer as an ordinary assistant message.
    await s.send('再来');
    expect(chat.completion.mock.calls[1][3].slice(1)).toEqual([
      { role: 'user', content: '你好' },
      { role: 'assistant', content: '嗨' },
      { role: 'user', content: '再来' },
    ]);
  });

  it('a typed command text runs at once without a model; with an attachment it goes to the model', async () => {
    const s = setup();
    await s.send('```json\n[{"action":"canvas.inspect"},{"action":"node.delete","node":"a"}]\n```');
    expect(chat.completion).not.toHaveBeenCalled();
    expect(s.now().chatMessages[1]).toEqual({ role: 'assistant', kind: 'execution', content: '✓ ran canvas.inspect\n✗ ran node.delete' });
    s.files(new File(['x'], 'a.txt'));
    await s.send('[{"action":"canvas.inspect"}]');
    expect(chat.completion).toHaveBeenCalledTimes(1);
  });

  it('a reply that is a command text runs; an empty list gives an empty execution message; other text shows', async () => {
    let project = 'p1';
    const s = setup({ getCanvasScope: () => project });
    await s.send('整理画布');
    // The commands are meant for the canvas the turn began on, also when another one opened meanwhile.
    project = 'p2';
    await s.answer('[{"action":"canvas.inspect"}]');
    expect(s.execute).toHaveBeenCalledWith([{ action: 'canvas.inspect' }], 'p1');
    expect(s.now().chatMessages[1]).toEqual({ role: 'assistant', kind: 'execution', content: '✓ ran canvas.inspect' });
    await s.send('再来');
    await s.answer('[]');
    expect(s.now().chatMessages[3]).toEqual({ role: 'assistant', kind: 'execution', content: '' });
    await s.send('再来');
    await s.answer('[{"action":"canvas.explode"}]');
    expect(s.now().chatMessages[5]).toEqual({ role: 'assistant', kind: 'chat', content: '[{"action":"canvas.explode"}]' });
  });

  it('without an executor nothing is parsed as commands', async () => {
    const s = setup({ executeCanvasCommands: undefined, getCanvasSummary: undefined });
    await s.send('[{"action":"canvas.inspect"}]');
    expect(chat.completion.mock.calls[0][3]).toEqual([{ role: 'user', content: '[{"action":"canvas.inspect"}]' }]);
    await s.answer('[{"action":"canvas.inspect"}]');
    expect(s.now().chatMessages[1].kind).toBe('chat');
  });

  it('a failure ends as a note, and a second send while a turn runs keeps its text', async () => {
    const s = setup();
    await s.send('一');
    await s.send('二');
    expect(s.textarea.value).toBe('二');
    expect(chat.completion).toHaveBeenCalledTimes(1);
    await act(async () => pending.shift()!.reject(new Error('云端文字生成超时，请检查网络或稍后重试。')));
    expect(s.now().chatMessages[1]).toEqual({ role: 'assistant', content: '[请求失败: 云端文字生成超时，请检查网络或稍后重试。]' });
    expect(s.now().isChatLoading).toBe(false);
  });

  it('a model on its own relay without an address fails with the relay text, without a request', async () => {
    window.__MIVO_BRIDGE__ = { invoke: async () => null, onEvent: () => undefined };
    const relayed: ModelConfig = { ...chatModels[0], customRelayEnabled: true, apiEndpoint: '', apiKey: 'k' };
    const s = setup({ models: [relayed, ...chatModels.slice(1)] });
    await s.send('hi');
    expect(chat.completion).not.toHaveBeenCalled();
    expect(s.now().chatMessages[1].content).toBe('[请求失败: 当前模型已启用自有中转，请先填写中转地址。]');
  });

  it('the chosen model is taken from the model list with its relay, and the global key wins over the stored one', async () => {
    window.__MIVO_BRIDGE__ = { invoke: async () => null, onEvent: () => undefined };
    const relayed: ModelConfig = { ...chatModels[1], customRelayEnabled: true, apiEndpoint: 'https://relay.example/v1', apiKey: ' rk ', customRelayModelId: 'relay-model' };
    const s = setup({ models: [chatModels[0], relayed], globalApiKey: 'global' });
    act(() => s.now().selectChatModel(chatModels[1]));
    await s.send('hi');
    expect(chat.completion.mock.calls[0].slice(0, 3)).toEqual(['https://relay.example', 'rk', 'relay-model']);
    act(() => s.now().selectChatModel(chatModels[0]));
    await s.answer('ok');
    await s.send('hi');
    expect(chat.completion.mock.calls[1].slice(0, 3)).toEqual(['', 'global', 'deepseek-v4-flash']);
    expect(chat.storedKey).not.toHaveBeenCalled();
  });

  it('a typed API key shows as bullets in the conversation, the history and the request', async () => {
    const s = setup();
    await s.send('[{"action":"settings.api.configure","apiKey":"sk-secret"}]');
    const masked = '[{"action":"settings.api.configure","apiKey":"••••••••"}]';
    expect(chat.completion.mock.calls[0][3][1]).toEqual({ role: 'user', content: masked });
    await s.answer('不能这样做');
    expect(s.now().chatMessages[0].content).toBe(masked);
    expect(JSON.stringify(s.now().chatHistory)).not.toContain('sk-secret');
  });

  it('a suggested prompt is sent at once with the pending attachments', async () => {
    const s = setup();
    s.files(new File(['x'], 'a.png', { type: 'image/png' }));
    await act(async () => s.now().sendSuggestedPrompt('请帮我编一个有趣的故事'));
    expect(s.now().chatMessages[0].content).toBe('请帮我编一个有趣的故事\n\n[附件]\n- a.png (image/png, 1 B)');
  });
});

describe('history', () => {
  it('a conversation keeps one entry, updated after each turn; new chat adds no copy', async () => {
    const s = setup();
    await s.send('first');
    await s.answer('a');
    await s.send('second');
    await s.answer('b');
    expect(s.now().chatHistory).toHaveLength(1);
    expect(s.now().chatHistory[0].messages).toHaveLength(4);
    act(() => s.now().startNewChat());
    expect(s.now().chatHistory).toHaveLength(1);
    expect(s.now().chatMessages).toEqual([]);
    await s.send('third');
    await s.answer('c');
    expect(s.now().chatHistory.map((h) => h.title)).toEqual(['first', 'third']);
  });

  it('new chat files an unrecorded conversation, empties attachments and hides the history, keeping the input and the model', async () => {
    const s = setup();
    await s.send('only');
    await act(async () => pending.shift()!.reject(new Error('x')));
    act(() => s.now().deleteHistoryItem(s.now().chatHistory[0].id));
    s.files(new File(['x'], 'a.txt'));
    act(() => s.now().selectChatModel(chatModels[2]));
    act(() => s.now().setShowChatHistory(true));
    s.textarea.value = 'draft';
    act(() => s.now().startNewChat());
    expect(s.now().chatHistory).toHaveLength(1);
    expect(s.now().chatAttachments).toEqual([]);
    expect(s.now().showChatHistory).toBe(false);
    expect(s.textarea.value).toBe('draft');
    expect(s.now().selectedChatModel.id).toBe(chatModels[2].id);
  });

  it('a turn that ends after new chat leaves the new chat as it is and files its answer under its own entry', async () => {
    const s = setup();
    await s.send('slow');
    act(() => s.now().startNewChat());
    expect(s.now().chatHistory).toHaveLength(1);
    await s.answer('done');
    expect(s.now().chatMessages).toEqual([]);
    expect(s.now().isChatLoading).toBe(false);
    expect(s.now().chatHistory.map((h) => h.messages.map((m) => m.content))).toEqual([['slow', 'done']]);
    // The new chat goes on by itself.
    await s.send('next');
    await s.answer('ok');
    expect(s.now().chatMessages.map((m) => m.content)).toEqual(['next', 'ok']);
    expect(s.now().chatHistory.map((h) => h.messages.length)).toEqual([2, 2]);
  });

  it('a turn that ends while another history entry is open answers into its own entry; reopening its own shows it', async () => {
    const s = setup();
    await s.send('one');
    await s.answer('1');
    act(() => s.now().startNewChat());
    await s.send('two');
    const [first] = s.now().chatHistory;
    act(() => s.now().selectHistoryItem(first));
    await s.answer('2');
    expect(s.now().chatMessages.map((m) => m.content)).toEqual(['one', '1']);
    const second = s.now().chatHistory.find((h) => h.title === 'two')!;
    expect(second.messages.map((m) => m.content)).toEqual(['two', '2']);
    act(() => s.now().selectHistoryItem(second));
    await s.send('more');
    await s.answer('3');
    expect(s.now().chatHistory.map((h) => h.messages.length)).toEqual([2, 4]);
  });

  it('a turn that ends while its own entry is open again shows there', async () => {
    const s = setup();
    await s.send('slow');
    act(() => s.now().startNewChat());
    act(() => s.now().selectHistoryItem(s.now().chatHistory[0]));
    await s.answer('done');
    expect(s.now().chatMessages.map((m) => m.content)).toEqual(['slow', 'done']);
  });

  it('an opened entry shows a copy of its messages, continues in that entry, and deleting removes it', async () => {
    const s = setup();
    await s.send('one');
    await s.answer('1');
    act(() => s.now().startNewChat());
    await s.send('two');
    await s.answer('2');
    const [first] = s.now().chatHistory;
    act(() => s.now().setShowChatHistory(true));
    act(() => s.now().selectHistoryItem(first));
    expect(s.now().showChatHistory).toBe(false);
    expect(s.now().chatMessages).toEqual(first.messages);
    expect(s.now().chatMessages).not.toBe(first.messages);
    await s.send('more');
    await s.answer('3');
    expect(s.now().chatHistory.map((h) => h.messages.length)).toEqual([4, 2]);
    act(() => s.now().deleteHistoryItem(first.id));
    expect(s.now().chatHistory.map((h) => h.title)).toEqual(['two']);
  });
});

describe('attachments and the model list', () => {
  it('the same file chosen twice is listed twice, each with its own id, and the input is reset', () => {
    const s = setup();
    const f = new File(['abc'], 'same.txt', { type: 'text/plain' });
    s.files(f);
    s.files(f);
    const [a, b] = s.now().chatAttachments;
    expect([a.name, b.name]).toEqual(['same.txt', 'same.txt']);
    expect(a.id).not.toBe(b.id);
    act(() => s.now().removeAttachment(a.id));
    expect(s.now().chatAttachments.map((x) => x.id)).toEqual([b.id]);
  });

  it('the list opens and closes; choosing a model closes it; a press outside the picker closes it', () => {
    const s = setup();
    const picker = document.createElement('div');
    document.body.append(picker);
    s.now().chatDropdownRef.current = picker;
    act(() => s.now().toggleChatModelDropdown());
    expect(s.now().isChatModelDropdownOpen).toBe(true);
    act(() => void picker.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(s.now().isChatModelDropdownOpen).toBe(true);
    act(() => void document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(s.now().isChatModelDropdownOpen).toBe(false);
    act(() => s.now().toggleChatModelDropdown());
    act(() => s.now().selectChatModel(chatModels[3]));
    expect(s.now()).toMatchObject({ isChatModelDropdownOpen: false, selectedChatModel: chatModels[3] });
    picker.remove();
  });

  it('the chat starts with the first chat model of the catalog', () => {
    expect(setup().now().selectedChatModel.id).toBe('deepseek-v4-flash');
  });
});

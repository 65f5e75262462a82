import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { WorkspaceApi, WorkspacePanelHost } from '../core/workspaceApi';
import { chatModels, modelCatalog } from '../generation/models/modelCatalog';
import { I18nProvider, loadTextTables } from '../shell/i18n/I18nProvider';
import { AgentColumn } from './AgentColumn';

const chat = vi.hoisted(() => ({ completion: vi.fn() }));
vi.mock('../generation/requests/chat', async (original) => ({ ...(await original<typeof import('../generation/requests/chat')>()), chatCompletion: chat.completion }));

let answers: ((text: string) => void)[] = [];
beforeEach(async () => {
  await loadTextTables();
  answers = [];
  chat.completion.mockReset().mockImplementation(() => new Promise<string>((resolve) => answers.push(resolve)));
});
afterEach(cleanup);

// Each workspace API has its own chat session.
const workspace = () =>
  ({ getProjectId: () => 'p1', getNodes: () => [], getEdges: () => [], getHistory: () => [], getAssets: () => [], subscribe: () => () => undefined }) as unknown as WorkspaceApi;
const preview = { ...chatModels[0], id: 'qwen-preview', name: 'Qwen 3.6 Max Preview' };
const host = (over: Partial<WorkspacePanelHost['models']> = {}): WorkspacePanelHost => ({
  isLight: true,
  columnWidth: 400,
  onColumnResizeStart: vi.fn(),
  closeColumn: vi.fn(),
  models: { all: modelCatalog, visible: [preview, chatModels[1], modelCatalog.find((m) => m.category === 'image')!], globalApiEndpoint: '', globalApiKey: 'k', ...over },
});

function mount(h = host(), owner: WorkspaceApi = workspace()) {
  return render(
    <I18nProvider>
      <AgentColumn api={owner} host={h} />
    </I18nProvider>,
  );
}

const input = () => screen.getByTestId('agent-input') as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const enter = (init: KeyboardEventInit = {}) => fireEvent.keyDown(input(), { key: 'Enter', ...init });

describe('agent column', () => {
  it('an empty conversation shows the welcome and no list; the first send shows the message and the thinking bubble', async () => {
    mount();
    expect(screen.getByTestId('agent-welcome').textContent).toContain('今天一起创作点什么？');
    expect(screen.queryByTestId('agent-message-list')).toBeNull();
    type('你好');
    await act(async () => enter());
    expect(screen.queryByTestId('agent-welcome')).toBeNull();
    expect(screen.getAllByTestId('agent-message').map((m) => m.textContent)).toEqual(['你好']);
    expect(screen.getByTestId('agent-thinking').textContent).toContain('思考中...');
    expect((screen.getByTestId('agent-send') as HTMLButtonElement).disabled).toBe(true);
    // Enter while the turn runs changes nothing; Shift+Enter is a line break.
    type('下一句');
    await act(async () => enter());
    expect(chat.completion).toHaveBeenCalledTimes(1);
    expect(input().value).toBe('下一句');
    expect(enter({ shiftKey: true })).toBe(true);
    await act(async () => answers.shift()!('嗨'));
    expect((screen.getByTestId('agent-send') as HTMLButtonElement).disabled).toBe(false);
    expect(screen.getByTestId('agent-conversation-title').textContent).toBe('你好');
  });

  it('Enter that confirms an input-method candidate does not send', () => {
    mount();
    type('ni');
    enter({ isComposing: true });
    expect(chat.completion).not.toHaveBeenCalled();
  });

  it('a suggestion sends its prompt at once', async () => {
    mount();
    await act(async () => fireEvent.click(screen.getByTestId('agent-suggest-story')));
    expect(screen.getAllByTestId('agent-message')[0].textContent).toBe('请帮我编一个有趣的故事');
  });

  it('the picker lists the visible chat models with compact names and full tooltips, and names a chosen model it does not list', () => {
    const api = workspace();
    mount(host({ visible: [preview, modelCatalog.find((m) => m.category === 'video')!] }), api);
    const picker = screen.getByTestId('agent-model-picker');
    expect(picker.textContent).toBe('DeepSeek V4 Flash');
    fireEvent.click(picker);
    const options = screen.getAllByTestId('agent-model-option');
    expect(options.map((o) => [o.textContent, o.getAttribute('title')])).toEqual([['Qwen 3.6 Max', 'Qwen 3.6 Max Preview']]);
    fireEvent.click(options[0]);
    expect(screen.queryByTestId('agent-model-list')).toBeNull();
    // A column closed with the list open opens again without it.
    fireEvent.click(picker);
    cleanup();
    mount(host(), api);
    expect(screen.queryByTestId('agent-model-list')).toBeNull();
    const reopened = screen.getByTestId('agent-model-picker');
    expect(reopened.textContent).toBe('Qwen 3.6 Max');
    expect(reopened.getAttribute('title')).toBe('Qwen 3.6 Max Preview');
  });

  it('the history lists the newest first, opens an entry and deletes without asking', async () => {
    mount();
    for (const text of ['一号', '二号', '三号']) {
      type(text);
      await act(async () => enter());
      await act(async () => answers.shift()!('好'));
      fireEvent.click(screen.getByTestId('agent-new-chat'));
    }
    fireEvent.click(screen.getByTestId('agent-history-toggle'));
    const rows = () => screen.getAllByTestId('agent-history-row');
    expect(rows().map((r) => r.querySelector('.truncate')!.textContent)).toEqual(['三号', '二号', '一号']);
    expect(rows()[0].textContent).toMatch(/\d+月\d+日 \d{2}:\d{2} · 2 条消息/);
    fireEvent.click(within(rows()[1]).getByRole('button', { name: '删除记录' }));
    expect(rows()).toHaveLength(2);
    fireEvent.click(within(rows()[1]).getAllByRole('button')[0]);
    expect(screen.queryByTestId('agent-chat-history')).toBeNull();
    expect(screen.getAllByTestId('agent-message').map((m) => m.textContent)).toEqual(['一号', '好']);
  });

  it('the conversation outlives closing the column; another workspace starts empty', async () => {
    const api = workspace();
    const first = mount(host(), api);
    type('记住我');
    await act(async () => enter());
    first.unmount();
    await act(async () => answers.shift()!('记住了'));
    mount(host(), api);
    expect(screen.getAllByTestId('agent-message').map((m) => m.textContent)).toEqual(['记住我', '记住了']);
    cleanup();
    mount();
    expect(screen.getByTestId('agent-welcome')).toBeTruthy();
  });

  it('typed text survives the history view and closing the column', () => {
    const api = workspace();
    const first = mount(host(), api);
    type('还没写完的一句');
    fireEvent.click(screen.getByTestId('agent-history-toggle'));
    expect(screen.queryByTestId('agent-input')).toBeNull();
    fireEvent.click(screen.getByTestId('agent-history-back'));
    expect(input().value).toBe('还没写完的一句');
    first.unmount();
    mount(host(), api);
    expect(input().value).toBe('还没写完的一句');
  });

  it('an attachment shows as a chip with its size and can be removed', () => {
    mount();
    const files = screen.getByTestId('agent-file-input') as HTMLInputElement;
    Object.defineProperty(files, 'files', { value: [new File(['x'.repeat(1536)], 'brief.pdf')], configurable: true });
    fireEvent.change(files);
    const chip = screen.getByTestId('agent-attachment');
    expect(chip.textContent).toContain('brief.pdf');
    expect(chip.textContent).toContain('1.5 KB');
    fireEvent.click(within(chip).getByRole('button', { name: '移除' }));
    expect(screen.queryByTestId('agent-attachment')).toBeNull();
  });
});

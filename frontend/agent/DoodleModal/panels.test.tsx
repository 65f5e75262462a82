// The board's panels inside the whole board: the story panel, the reference column, the
// layer popup and the board image generation, with the request layer faked.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readAppLogs } from '../../shell/appLog';
import { I18nProvider } from '../../shell/i18n/I18nProvider';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import { DoodleModal, type DoodleModalProps } from './DoodleModal';
import { boardTaskTexts } from './references/references';

const generateSingleImage = vi.hoisted(() => vi.fn());
const recoverImageRequest = vi.hoisted(() => vi.fn());
vi.mock('../../generation/requests/images', () => ({ generateSingleImage, resumeImageTask: vi.fn() }));
vi.mock('../../generation/requests/recovery', () => ({ recoverImageRequest }));
vi.mock('../../store/modelApiKeys', () => ({ getGlobalApiKey: async () => 'global-key', cachedModelApiKeyValues: () => [] }));

const png = 'data:image/png;base64,FLAT';

beforeEach(() => {
  const ctx = new Proxy({}, { get: (_t, key) => (key === 'canvas' ? undefined : () => undefined), set: () => true });
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ctx as CanvasRenderingContext2D);
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(() => png);
  generateSingleImage.mockReset();
  recoverImageRequest.mockReset();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const slots = () => [
  { id: 's0', kind: 'result', opacity: 1, visible: true },
  { id: 's1', kind: 'reference', opacity: 0.36, visible: true },
  { id: 's2', kind: 'reference', opacity: 0.36, visible: true },
];
const twoBoards = {
  version: 3,
  canvasSize: { w: 1920, h: 1080 },
  activeBoardId: 'b1',
  boards: [
    { id: 'b1', name: '画板 1', bitmapDataUrl: png, durationMs: 2000, createdAt: 1, updatedAt: 1, imageSlots: slots() },
    { id: 'b2', name: '画板 2', bitmapDataUrl: png, durationMs: 2000, createdAt: 1, updatedAt: 1, imageSlots: slots() },
  ],
};

function open(over: Partial<DoodleModalProps> = {}) {
  const toasts: string[] = [];
  const onSave = vi.fn();
  const props: DoodleModalProps = { isOpen: true, onSave, onClose: vi.fn(), canvasTheme: 'dark', initialContent: '', showToast: (m) => void toasts.push(m), ...over };
  const { unmount } = render(
    <I18nProvider>
      <DoodleModal {...props} />
    </I18nProvider>,
  );
  const save = () => {
    fireEvent.click(screen.getByTestId('storyboard-save-close'));
    return onSave.mock.calls.at(-1)?.[3] as Parameters<DoodleModalProps['onSave']>[3];
  };
  return { toasts, save, unmount };
}

const prompt = () => (screen.getByTestId('storyboard-generation-prompt') as HTMLTextAreaElement).value;
const button = (name: string) => screen.getByRole('button', { name });
const imageFile = (name: string, text = name) => new File([text], name, { type: 'image/png' });

describe('the story panel', () => {
  it('plans a story into episodes, assets and shots and sends prompts to the generation prompt', () => {
    const { toasts, save } = open();
    fireEvent.keyDown(window, { key: 'd' });
    fireEvent.click(button('分析分集'));
    expect(toasts.at(-1)).toBe('请先上传或填写剧情文本');

    fireEvent.click(button('小说模式'));
    fireEvent.change(screen.getByTestId('storyboard-story-text'), { target: { value: '第一章 雨夜\n一个老人在街道上捡到怀表。\n第二章 清晨\n她醒来。' } });
    fireEvent.click(button('分析分集'));
    expect(toasts.at(-1)).toBe('已分析出 2 个段落');
    const segments = screen.getByTestId('storyboard-story-segments');
    expect(within(segments).getByText('雨夜')).toBeTruthy();
    // The first episode is open: its text can be edited and its duration follows.
    const episode = within(segments).getByLabelText('雨夜 内容');
    fireEvent.change(episode, { target: { value: '一个老人在雨夜的街道上捡到一块怀表，直到天亮他才慢慢地走回了家里' } });
    expect(within(segments).getByText('30s')).toBeTruthy();

    fireEvent.click(button('提取资产'));
    expect(toasts.at(-1)).toBe('已提取 4 个资产草稿');
    const assets = screen.getByTestId('storyboard-story-assets');
    fireEvent.click(within(assets).getAllByRole('button', { name: '发送' })[1]);
    expect(prompt()).toMatch(/^雨夜，符合剧情气质的场景设定/);
    expect(toasts.at(-1)).toBe('雨夜 的提示词已发送');

    fireEvent.click(button('生成分镜'));
    expect(toasts.at(-1)).toBe('已生成 10 条影视分镜提示');
    expect(prompt().split('\n')).toHaveLength(10);
    fireEvent.click(within(screen.getByTestId('storyboard-story-shots')).getAllByTitle('发送该镜头到提示词框')[9]);
    expect(prompt().split('\n')).toHaveLength(6);
    expect(prompt().split('\n')[5]).toBe('留白后结束。');

    const doc = save();
    expect(doc).toMatchObject({ storyMode: 'novel', generationPrompt: prompt() });
    expect(doc.storySegments).toHaveLength(2);
    expect(doc.extractedAssets.map((a: { selected: boolean }) => a.selected)).toEqual([true, false, false, false]);
    expect(doc.storyboardRows).toHaveLength(10);
  });

  it('opens a stored story whose lists hold empty entries, plans from the others and saves them all back', () => {
    const segment = { id: 'seg1', title: '雨夜', content: '他来了。她走了。', durationSec: 15 };
    const asset = { id: 'a1', type: 'character', name: '主角', selected: false, prompt: '主角的提示词' };
    const stored = { ...twoBoards, storySegments: [null, segment], extractedAssets: [null, asset], storyboardRows: [null] };
    const { toasts, save } = open({ initialDoodleData: stored });
    fireEvent.keyDown(window, { key: 'd' });
    fireEvent.click(within(screen.getByTestId('storyboard-story-segments')).getByText('雨夜'));
    fireEvent.click(within(screen.getByTestId('storyboard-story-assets')).getByText('主角'));
    fireEvent.click(button('提取资产'));
    expect(toasts.at(-1)).toBe('已提取 3 个资产草稿');
    fireEvent.click(button('生成分镜'));
    expect(toasts.at(-1)).toBe('已生成 8 条影视分镜提示');
    expect(prompt().split('\n')[0]).toBe('1. 0.0s-1.9s｜他来了。动作明确，人物关系和空间方向清楚。｜缓慢推进｜' + 'ARRI Alexa 35 + Cooke S4/i 35mm，T2.8，Steadicam 缓慢推进，2.39:1，柔和胶片质感，灯光依据剧情情绪设置冷暖对比和主体轮廓光。');
    const doc = save();
    expect(doc.storySegments).toEqual([null, segment]);
    expect(doc.storyboardRows).toHaveLength(8);
  });

  it('picks a preset, and a custom one through the prompt, trimmed; a blank answer keeps the value', () => {
    open();
    fireEvent.keyDown(window, { key: 'd' }); // the right panel holds the pickers
    const style = screen.getByTestId('storyboard-preset-style');
    fireEvent.click(screen.getByTestId('storyboard-preset-camera'));
    fireEvent.click(style);
    expect(screen.queryByTestId('storyboard-preset-menu-camera')).toBeNull();
    fireEvent.click(within(screen.getByTestId('storyboard-preset-menu-style')).getByText('水彩'));
    expect(style.getAttribute('title')).toBe('风格：水彩');
    expect(screen.queryByTestId('storyboard-preset-menu-style')).toBeNull();

    const ask = vi.spyOn(window, 'prompt').mockReturnValueOnce('  手绘  ').mockReturnValueOnce('   ');
    for (let i = 0; i < 2; i += 1) {
      fireEvent.click(style);
      fireEvent.click(within(screen.getByTestId('storyboard-preset-menu-style')).getByText('自定义'));
    }
    expect(ask).toHaveBeenCalledWith('自定义风格', '水彩');
    expect(style.getAttribute('title')).toBe('风格：手绘');
  });
});

describe('the layer popup', () => {
  it('opens from a card, chooses, hides, names, takes into the column, clears and loads layers', async () => {
    const doc = structuredClone(twoBoards);
    doc.boards[0].imageSlots[1] = { ...doc.boards[0].imageSlots[1], dataUrl: png, name: '雨夜' } as (typeof doc.boards)[0]['imageSlots'][0];
    const { toasts, save } = open({ initialDoodleData: doc });
    const entry = within(screen.getAllByTestId('storyboard-board-card')[0]).getByTestId('storyboard-layer-entry');
    expect(entry.getAttribute('title')).toBe('图层入口 · 当前 1 层');
    fireEvent.pointerDown(entry);
    const popup = screen.getByTestId('storyboard-layer-popup');
    expect(popup.textContent).toMatch(/^画板 1 图层1 层/);
    const tiles = () => within(screen.getByTestId('storyboard-layer-popup')).getAllByTestId('storyboard-layer-tile');
    expect(tiles().map((t) => t.getAttribute('title'))).toEqual(['第 1 层：当前显示', '第 2 层：点击切换为最上层显示', '第 3 层：点击切换为最上层显示']);

    fireEvent.click(tiles()[1]);
    expect(tiles()[1].getAttribute('aria-current')).toBe('true');
    fireEvent.click(within(popup).getByRole('button', { name: '隐藏' }));
    expect(screen.queryByTestId('storyboard-slot-layer')).toBeNull();
    expect(within(popup).getByRole('button', { name: '显示' })).toBeTruthy();
    vi.spyOn(window, 'prompt').mockReturnValueOnce(' 街景 ');
    fireEvent.click(within(popup).getByRole('button', { name: '命名' }));
    expect(window.prompt).toHaveBeenCalledWith('重命名图层', '雨夜');
    fireEvent.click(within(popup).getByRole('button', { name: '入库' }));
    expect(toasts.at(-1)).toBe('街景_01 已加入左侧参考栏');
    fireEvent.click(within(popup).getByRole('button', { name: '清空' }));
    expect(save().boards[0].imageSlots[1]).toEqual({ id: 's1', kind: 'reference', name: '基础图层 2', opacity: 0.36, visible: false });
    expect(save().referenceLayers[0]).toMatchObject({ name: '街景_01', dataUrl: png, category: 'other' });

    // An empty tile asks for a file for its slot and closes the popup.
    fireEvent.click(tiles()[2]);
    expect(screen.queryByTestId('storyboard-layer-popup')).toBeNull();
    fireEvent.change(screen.getByTestId('storyboard-slot-input'), { target: { files: [imageFile('')] } });
    await waitFor(() => expect(save().boards[0].imageSlots[2]).toMatchObject({ name: '参考 2', opacity: 0.36, visible: true }));
    expect(save().boards[0].activeImageSlotId).toBe('s2');
  });
});

describe('references and markers', () => {
  it('uploads characters into the chosen slot, marks one on the board and names it in the prompt', async () => {
    const { toasts, save } = open();
    const cards = () => screen.getAllByTestId('storyboard-character-card');
    expect(cards()).toHaveLength(5);
    fireEvent.click(cards()[1]);
    fireEvent.change(screen.getByTestId('storyboard-character-input'), { target: { files: [imageFile('小明.png'), new File(['x'], 'a.txt', { type: 'text/plain' })] } });
    await waitFor(() => expect(screen.getByTestId('storyboard-reference-count').textContent).toBe('2 个'));
    expect(cards()[0].getAttribute('data-filled')).toBe('false');
    expect(cards()[1].getAttribute('data-filled')).toBe('true');

    const surface = screen.getByTestId('storyboard-surface');
    const id = save().referenceLayers[1].id as string;
    fireEvent.drop(surface, { dataTransfer: { getData: () => id }, clientX: 0, clientY: 0 });
    expect(toasts.at(-1)).toBe('参考图已标记到当前画板');
    expect(screen.getByTestId('storyboard-slot-marker')).toBeTruthy();
    expect(within(cards()[1]).getByText('已引用')).toBeTruthy();
    fireEvent.drop(surface, { dataTransfer: { getData: () => 'b1' }, clientX: 0, clientY: 0 });

    const doc = save();
    expect(doc.promptReferenceIds).toEqual([id]);
    expect(doc.boards[0].imageSlots[0]).toMatchObject({ kind: 'result', name: '小明.png 标记', sourceReferenceId: id, width: 420, opacity: 0.72 });
    expect(doc.boards[0].imageSlots[1].dataUrl).toBeUndefined();
  });

  it('keeps a character whose file is read in the same moment as another character is removed', async () => {
    const { save } = open();
    const cards = () => screen.getAllByTestId('storyboard-character-card');
    fireEvent.click(cards()[0]);
    fireEvent.change(screen.getByTestId('storyboard-character-input'), { target: { files: [imageFile('甲.png')] } });
    await waitFor(() => expect(cards()[0].getAttribute('data-filled')).toBe('true'));
    fireEvent.click(cards()[1]);
    // The read of 乙 ends and 甲 is removed before the column renders again.
    await act(async () => {
      fireEvent.change(screen.getByTestId('storyboard-character-input'), { target: { files: [imageFile('乙.png')] } });
      await new Promise((done) => setTimeout(done, 50));
      fireEvent.click(within(cards()[0]).getByTitle('移除角色'));
    });
    expect(save().referenceLayers.map((l: { name: string }) => l.name)).toEqual(['乙.png']);
  });
});

describe('board image generation', () => {
  it('puts the result into slot 0 of the board active at the click, even after a switch', async () => {
    let answer!: (url: string) => void;
    generateSingleImage.mockImplementation(() => new Promise<string>((ok) => (answer = ok)));
    const { toasts, save } = open({ initialDoodleData: twoBoards });
    fireEvent.change(screen.getByTestId('storyboard-generation-prompt'), { target: { value: '一只猫' } });
    const generate = screen.getByTestId('storyboard-generate');
    fireEvent.click(generate);
    await waitFor(() => expect(generateSingleImage).toHaveBeenCalledTimes(1));
    expect(generate.hasAttribute('disabled')).toBe(true);
    fireEvent.click(generate);
    const [base, key, model, text, size] = generateSingleImage.mock.calls[0];
    expect([base, key, model, size]).toEqual(['', 'global-key', 'gemini-2.5-flash-image', '1920x1080']);
    expect(text).toBe('风格：写实\n电影机：ARRI Alexa 35 + Cooke S4/i 35mm T2.8\n镜头：中景 Steadicam 缓慢推进\n一只猫');

    fireEvent.click(screen.getAllByTestId('storyboard-board-card')[1]);
    await act(async () => answer('https://cdn.example/cat.png'));
    expect(toasts.at(-1)).toBe('生成结果已放入当前画板第一层');
    expect(generate.hasAttribute('disabled')).toBe(false);
    const doc = save();
    expect(doc.activeBoardId).toBe('b2');
    expect(doc.boards[0].imageSlots[0]).toMatchObject({ id: 's0', kind: 'result', name: 'AI 生成层', dataUrl: 'https://cdn.example/cat.png', opacity: 1, visible: true });
    expect(doc.boards[0].activeImageSlotId).toBe('s0');
    expect(doc.boards[1].imageSlots[0].dataUrl).toBeUndefined();
  });

  it('keeps a result that arrives in the same moment as the deletion of another board', async () => {
    let answer!: (url: string) => void;
    generateSingleImage.mockImplementation(() => new Promise<string>((ok) => (answer = ok)));
    const { toasts, save } = open({ initialDoodleData: twoBoards });
    fireEvent.change(screen.getByTestId('storyboard-generation-prompt'), { target: { value: '一只猫' } });
    fireEvent.click(screen.getByTestId('storyboard-generate'));
    await waitFor(() => expect(generateSingleImage).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getAllByTestId('storyboard-board-card')[1]);
    // The answer lands on board 1 and board 2 is deleted before the board renders again.
    await act(async () => {
      answer('https://cdn.example/cat.png');
      for (let i = 0; i < 20 && !toasts.includes('生成结果已放入当前画板第一层'); i += 1) await Promise.resolve();
      expect(toasts).toContain('生成结果已放入当前画板第一层');
      fireEvent.keyDown(document.body, { key: 'Delete' });
    });
    const doc = save();
    expect(doc.boards.map((b: { id: string }) => b.id)).toEqual(['b1']);
    expect(doc.boards[0].imageSlots[0].dataUrl).toBe('https://cdn.example/cat.png');
  });

  it('follows a task that outlived its request by its operation id into the board, with no failure text', async () => {
    generateSingleImage.mockRejectedValue(new MediaTaskStillProcessingError('图像任务已提交，客户端将继续恢复原任务，不会重复生成或扣点。', 'task-1'));
    recoverImageRequest.mockResolvedValue({ urls: ['https://cdn.example/late.png'] });
    const { toasts, save } = open({ initialDoodleData: twoBoards });
    fireEvent.change(screen.getByTestId('storyboard-generation-prompt'), { target: { value: '一只猫' } });
    fireEvent.click(screen.getByTestId('storyboard-generate'));
    await waitFor(() => expect(toasts.at(-1)).toBe('生成结果已放入当前画板第一层'));
    expect(toasts).toContain(boardTaskTexts.waiting);
    expect(toasts.some((t) => t.startsWith('生成失败'))).toBe(false);
    const operationId = generateSingleImage.mock.calls[0][5].operationId;
    expect(operationId).toMatch(/^mivo-media-/);
    expect(recoverImageRequest).toHaveBeenCalledWith('gemini-2.5-flash-image', operationId, undefined, undefined);
    expect(save().boards[0].imageSlots[0].dataUrl).toBe('https://cdn.example/late.png');
  });

  it.each(['closed', 'deleted'] as const)('a result whose board was %s is kept in the history and library and logged', async (how) => {
    let answer!: (url: string) => void;
    generateSingleImage.mockImplementation(() => new Promise<string>((ok) => (answer = ok)));
    const kept = vi.fn();
    const { toasts, unmount } = open({ initialDoodleData: twoBoards, onKeepGeneratedImage: kept });
    fireEvent.change(screen.getByTestId('storyboard-generation-prompt'), { target: { value: '一只猫' } });
    fireEvent.click(screen.getByTestId('storyboard-generate'));
    await waitFor(() => expect(generateSingleImage).toHaveBeenCalledTimes(1));
    if (how === 'closed') unmount();
    else fireEvent.keyDown(document.body, { key: 'Delete' });
    await act(async () => answer('https://cdn.example/orphan.png'));
    await waitFor(() => expect(kept).toHaveBeenCalledTimes(1));
    expect(kept).toHaveBeenCalledWith(expect.objectContaining({ url: 'https://cdn.example/orphan.png', name: 'AI 生成层', prompt: '一只猫', modelId: 'nano-banana' }));
    expect(readAppLogs().some((e) => e.message.includes('Board image kept'))).toBe(true);
    if (how === 'deleted') expect(toasts.at(-1)).toBe('生成完成，但目标画板已删除，结果已保存到历史记录和素材库');
  });

  it('reports a failure, changes no board and asks for content first', async () => {
    generateSingleImage.mockRejectedValue(new Error('图像生成失败：接口没有返回图片数据。'));
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { toasts, save } = open();
    fireEvent.click(screen.getByTestId('storyboard-generate'));
    expect(toasts.at(-1)).toBe('请先填写提示词或剧情');
    fireEvent.change(screen.getByTestId('storyboard-story-text'), { target: { value: '雨夜' } });
    fireEvent.click(screen.getByTestId('storyboard-generate'));
    await waitFor(() => expect(toasts.at(-1)).toBe('生成失败：图像生成失败：接口没有返回图片数据。'));
    expect(logged).toHaveBeenCalledWith('Doodle image generation failed:', expect.any(Error));
    expect(save().boards[0].imageSlots[0].dataUrl).toBeUndefined();
  });
});

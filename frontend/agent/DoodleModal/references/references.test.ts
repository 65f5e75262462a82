import { describe, expect, it, vi } from 'vitest';
import { modelCatalog } from '../../../generation/models/modelCatalog';
import { MediaTaskStillProcessingError, RequestNotReceivedError } from '../../../generation/requests/requestBase';
import { defaultImageSlots, type BoardImageSlot, type ExtractedAsset, type ReferenceLayer, type StoryboardBoard } from '../document/document';
import {
  addReferenceToPrompt,
  applyGeneratedImage,
  characterEntry,
  composeBoardPrompt,
  droppedReference,
  generationFailureMessage,
  layerToReference,
  markerBox,
  markerSlot,
  moveCharacterSlot,
  numberedAssetName,
  placeCharacterEntries,
  placeMarkerInBoard,
  planBoardGeneration,
  referencedLayerIds,
  removeCharacterSlot,
  boardTaskTexts,
  requestBoardImage,
  roleName,
  type GenerationInputs,
} from './references';

let tick = 0;
const env = { now: () => 2_000 + tick++, random: () => 0.654321 };
const layer = (id: string, name = id, dataUrl = `data:${id}`): ReferenceLayer => ({ id, name, dataUrl, opacity: 0.35, visible: true });
const board = (id = 'b1'): StoryboardBoard => ({ id, name: '画板 1', bitmapDataUrl: 'data:d', durationMs: 2000, createdAt: 1, updatedAt: 1, imageSlots: defaultImageSlots(env) });
const asset = (name: string, selected = true): ExtractedAsset => ({ id: name, type: 'character', name, selected, prompt: '' });

describe('numberedAssetName', () => {
  it.each([
    ['主角', [], '主角_01'],
    ['主角', ['主角_01', '主角_x', '主角', '配角_01'], '主角_03'],
    ['  Hero Shot ', [], 'HeroShot_01'],
    [' \u3000\t', [], '_01'],
    ['', [], '资产_01'],
    [undefined, [], '资产_01'],
    [7, ['7_01'], '7_02'],
    ['一二三四五六七八九十甲乙丙', [], '一二三四五六七八九十甲乙_01'],
    ['x', Array.from({ length: 9 }, (_, i) => `x_${i}`), 'x_10'],
  ])('%j with %j gives %s', (text, names, expected) => {
    expect(numberedAssetName(text, names.map((name) => ({ name })))).toBe(expected);
  });

  it('names character placeholders after their slot', () => {
    expect([roleName(0), roleName(9)]).toEqual(['角色1', '角色10']);
  });
});

describe('the reference column', () => {
  it('places one file straight into the chosen slot, creating placeholders before it', () => {
    const list = placeCharacterEntries([], 2, [characterEntry('a.png', 'data:a', env)], env);
    expect(list.map((l) => [l.name, l.dataUrl, l.visible])).toEqual([['角色1', '', false], ['角色2', '', false], ['a.png', 'data:a', true]]);
    expect(list[0].id).toMatch(/^ref_empty_[0-9a-z]+_0_[0-9a-z]{1,3}$/);
    expect(list[2].id).toMatch(/^ref_[0-9a-z]+_[0-9a-z]{1,5}$/);
  });

  it('replaces a filled slot keeping its id and opacity', () => {
    const old = { ...layer('keep'), opacity: 0.5, category: 'scene' };
    const [placed] = placeCharacterEntries([old], 0, [characterEntry('', 'data:n', env)], env);
    expect(placed).toEqual({ id: 'keep', name: '角色参考', dataUrl: 'data:n', opacity: 0.5, visible: true });
  });

  it('fills empty slots from the chosen one on, then extends the column', () => {
    const placeholder = { ...layer('p0', '角色1', ''), visible: false };
    const entries = ['x', 'y', 'z'].map((n) => characterEntry(n, `data:${n}`, env));
    const list = placeCharacterEntries([placeholder, layer('b')], 0, entries, env);
    expect(list.map((l) => l.name)).toEqual(['x', 'b', 'y', 'z']);
    expect(list[0].id).toBe('p0');
  });

  it('moves a layer to another card, to the end behind the last layer', () => {
    const two = [layer('a'), layer('b')];
    expect(moveCharacterSlot(two, 0, 4).map((l) => l.id)).toEqual(['b', 'a']);
    expect(moveCharacterSlot([layer('a'), layer('b'), layer('c')], 2, 0).map((l) => l.id)).toEqual(['c', 'a', 'b']);
    for (const [from, to] of [[0, 0], [2, 0], [0, 5], [-1, 1]]) expect(moveCharacterSlot(two, from, to)).toBe(two);
  });

  it('removes a layer and its prompt reference', () => {
    const out = removeCharacterSlot([layer('a'), layer('b'), layer('c')], ['b', 'c'], 1, 'b');
    expect(out.referenceLayers.map((l) => l.id)).toEqual(['a', 'c']);
    expect(out.promptReferenceIds).toEqual(['c']);
  });

  it('adds a prompt reference once and only for an existing layer', () => {
    const layers = [layer('a'), layer('b')];
    expect(addReferenceToPrompt(['a'], layers, 'b')).toEqual(['a', 'b']);
    expect(addReferenceToPrompt(['a'], layers, 'a')).toEqual(['a']);
    expect(addReferenceToPrompt(['a'], layers, 'board_1')).toEqual(['a']);
  });

  it('marks layers referenced by the prompt or by a slot of the active board', () => {
    const slots = [...defaultImageSlots(env), { id: 'm', kind: 'reference', opacity: 1, visible: false, sourceReferenceId: 'c' } as BoardImageSlot];
    expect([...referencedLayerIds(['a'], slots)].sort()).toEqual(['a', 'c']);
  });

  it('takes a board layer into the column with a numbered name', () => {
    const layers = [layer('a', '主角_01')];
    const taken = layerToReference({ dataUrl: 'data:x' }, layers, [asset('配角', false), asset('主角')], 'p', env);
    expect(taken).toMatchObject({ ok: true, message: '主角_02 已加入左侧参考栏', layer: { name: '主角_02', dataUrl: 'data:x', category: 'character', prompt: 'p', opacity: 0.35, visible: true } });
    expect(taken.ok && taken.layer.id).toMatch(/^ref_generated_/);
    expect(layerToReference({ name: '雨夜' }, layers, [], '', env)).toEqual({ ok: false, message: '当前图层没有图片内容' });
    const unnamed = layerToReference({ dataUrl: 'data:x' }, [], [], '', env);
    expect(unnamed.ok && [unnamed.layer.name, unnamed.layer.category]).toEqual(['生成资产_01', 'other']);
  });
});

describe('markers', () => {
  it.each([
    [1920, 1080, 420, 237.6],
    [1080, 1920, 237.6, 260],
    [2048, 858, 420, 188.76],
    [1080, 1080, 237.6, 237.6],
    [1440, 1080, 316.8, 237.6],
    [1620, 1080, 356.4, 237.6],
  ])('a %i × %i board gets a %f × %f box', (w, h, bw, bh) => {
    const box = markerBox({ w, h }, 0, 0, null);
    expect(box.width).toBeCloseTo(bw, 6);
    expect(box.height).toBeCloseTo(bh, 6);
  });

  it('centres the box on the drop point and keeps it inside the board', () => {
    const rect = { left: 100, top: 50, width: 960, height: 540 }; // shown at half size
    expect(markerBox({ w: 1920, h: 1080 }, 580, 320, rect)).toMatchObject({ x: 750, y: expect.closeTo(421.2, 6) });
    expect(markerBox({ w: 1920, h: 1080 }, 1050, 585, rect)).toMatchObject({ x: 1500, y: expect.closeTo(842.4, 6) });
    expect(markerBox({ w: 1920, h: 1080 }, 0, 0, rect)).toMatchObject({ x: 0, y: 0 });
    expect(markerBox({ w: 1920, h: 1080 }, 0, 0, null)).toMatchObject({ x: 750, y: expect.closeTo(421.2, 6) });
  });

  it('a marker takes the empty result slot, stays of kind result, and a second one takes slot 1', () => {
    const ref = layer('r1', '小明');
    const box = { x: 1, y: 2, width: 3, height: 4 };
    let boards = placeMarkerInBoard([board()], 'b1', markerSlot(ref, box, env), env);
    const slot0 = boards[0].imageSlots[0];
    expect(slot0).toMatchObject({ kind: 'result', name: '小明 标记', dataUrl: 'data:r1', opacity: 0.72, visible: true, sourceReferenceId: 'r1', ...box });
    expect(slot0.id).toMatch(/^slot_result_/);
    expect(boards[0].activeImageSlotId).toBe(slot0.id);
    boards = placeMarkerInBoard(boards, 'b1', markerSlot(ref, box, env), env);
    expect(boards[0].imageSlots[1]).toMatchObject({ kind: 'reference', sourceReferenceId: 'r1' });
  });

  it('appends the marker when no slot is empty', () => {
    const full = board();
    full.imageSlots = full.imageSlots.map((s) => ({ ...s, dataUrl: 'data:z' }));
    const marker = markerSlot(layer('r'), { x: 0, y: 0, width: 1, height: 1 }, env);
    const boards = placeMarkerInBoard([full], 'b1', marker, env);
    expect(boards[0].imageSlots).toHaveLength(4);
    expect(boards[0].imageSlots[3].id).toMatch(/^slot_ref_marker_/);
    expect(boards[0].activeImageSlotId).toBe(marker.id);
  });

  it('a drop names a layer with a picture by its id, nothing else', () => {
    const layers = [layer('r1'), layer('empty', 'e', '')];
    expect(droppedReference(layers, 'r1')?.id).toBe('r1');
    expect(droppedReference(layers, 'empty')).toBeUndefined();
    expect(droppedReference(layers, 'board_x')).toBeUndefined();
    expect(droppedReference(layers, '')).toBeUndefined();
  });
});

describe('generation', () => {
  const parts = {
    storyText: '',
    stylePreset: '写实',
    cameraPreset: 'ARRI Alexa 35 + Cooke S4/i 35mm T2.8',
    shotPreset: '中景 Steadicam 缓慢推进',
    promptReferenceLayers: [] as ReferenceLayer[],
    activeBoardSlots: [] as BoardImageSlot[],
    generationPrompt: '',
  };

  it('composes the prompt from the story, the presets, the references and the prompt', () => {
    const slots: BoardImageSlot[] = [
      { id: '0', kind: 'result', opacity: 1, visible: true, sourceReferenceId: 'a', name: '小明 标记', dataUrl: 'd', x: 0 },
      { id: '1', kind: 'reference', opacity: 1, visible: false, sourceReferenceId: 'b', name: '隐藏', dataUrl: 'd', x: 0 },
      { id: '2', kind: 'reference', opacity: 1, visible: true, sourceReferenceId: 'c', dataUrl: 'd', x: 0 },
    ];
    const prompt = composeBoardPrompt({
      ...parts,
      storyText: '  雨夜的街道  ',
      promptReferenceLayers: [{ ...layer('a', '小明'), visible: false }, layer('b', '小红')],
      activeBoardSlots: slots,
      generationPrompt: ' 特写 ',
    });
    expect(prompt.split('\n')).toEqual([
      '剧情：雨夜的街道',
      '风格：写实',
      '电影机：ARRI Alexa 35 + Cooke S4/i 35mm T2.8',
      '镜头：中景 Steadicam 缓慢推进',
      '引用角色：小明，小红',
      '画板标记参考：小明 标记，画板参考标记',
      '特写',
    ]);
    expect(composeBoardPrompt(parts).startsWith('风格：写实')).toBe(true);
  });

  const inputs = (over: Partial<GenerationInputs> = {}): GenerationInputs => ({
    ...parts,
    generationPrompt: '一只猫',
    activeBoardId: 'b1',
    model: modelCatalog.find((m) => m.id === 'nano-banana'),
    canvasSize: { w: 1920, h: 1080 },
    extractedAssets: [],
    referenceLayers: [],
    ...over,
  });

  it('plans the request at the click', () => {
    const planned = planBoardGeneration(inputs({ extractedAssets: [asset('主角')], referenceLayers: [layer('a', '主角_01')] }));
    expect(planned).toMatchObject({ ok: true, plan: { boardId: 'b1', requestModelId: 'gemini-2.5-flash-image', size: '1920x1080', slotName: '主角_02' } });
    expect(planBoardGeneration(inputs()).ok && true).toBe(true);
    expect(planBoardGeneration(inputs({ extractedAssets: [asset('主角', false)] }))).toMatchObject({ plan: { slotName: 'AI 生成层' } });
    expect(planBoardGeneration(inputs({ activeBoardId: '' }))).toEqual({ ok: false, message: null });
    expect(planBoardGeneration(inputs({ model: undefined }))).toEqual({ ok: false, message: '没有可用的图片模型' });
    expect(planBoardGeneration(inputs({ generationPrompt: '  ' }))).toEqual({ ok: false, message: '请先填写提示词或剧情' });
    expect(planBoardGeneration(inputs({ generationPrompt: '', storyText: '故事' })).ok).toBe(true);
    expect(planBoardGeneration(inputs({ generationPrompt: '', promptReferenceLayers: [layer('a')] })).ok).toBe(true);
  });

  it('puts the result into slot 0 of the board, keeping a marker’s box there', () => {
    const target = board();
    target.imageSlots[0] = { ...target.imageSlots[0], dataUrl: 'data:m', x: 5, y: 6, width: 7, height: 8, sourceReferenceId: 'r', opacity: 0.72, name: 'm' };
    const other = board('b2');
    const boards = applyGeneratedImage([other, target], 'b1', 'https://x/y.png', '主角_01', env);
    expect(boards[0]).toBe(other);
    expect(boards[1].imageSlots[0]).toEqual({ ...target.imageSlots[0], kind: 'result', name: '主角_01', dataUrl: 'https://x/y.png', opacity: 1, visible: true });
    expect(boards[1].activeImageSlotId).toBe(target.imageSlots[0].id);
    const list = [other];
    expect(applyGeneratedImage(list, 'deleted', 'data:x', 'n', env)).toBe(list);
  });

  it('asks for one image on the route of the model', async () => {
    const planned = planBoardGeneration(inputs());
    if (!planned.ok) throw new Error();
    const generateSingleImage = vi.fn(async () => 'data:image/png;base64,AA');
    const official = { getGlobalApiKey: async () => 'k', resolveRelay: () => ({ apiBase: '', apiKey: 'k', usesCustomRelay: false, requestModelId: 'ignored' }), generateSingleImage };
    expect(await requestBoardImage(planned.plan, '', official)).toBe('data:image/png;base64,AA');
    expect(generateSingleImage).toHaveBeenLastCalledWith('', 'k', 'gemini-2.5-flash-image', planned.plan.prompt, '1920x1080', { operationId: expect.stringMatching(/^mivo-media-/) });
    const relay = { ...official, resolveRelay: () => ({ apiBase: 'https://r', apiKey: 'rk', usesCustomRelay: true, requestModelId: 'relay-model' }) };
    await requestBoardImage(planned.plan, '', relay);
    expect(generateSingleImage).toHaveBeenLastCalledWith('https://r', 'rk', 'relay-model', planned.plan.prompt, '1920x1080', expect.any(Object));
  });

  describe('a task that outlives its request', () => {
    const still = (taskId?: string) => new MediaTaskStillProcessingError('图像任务已提交，客户端将继续恢复原任务，不会重复生成或扣点。', taskId);
    const officialRoute = () => ({ apiBase: '', apiKey: 'k', usesCustomRelay: false, requestModelId: 'x' });
    const relayRoute = () => ({ apiBase: 'https://r', apiKey: 'rk', usesCustomRelay: true, requestModelId: 'relay-model' });
    const dropped = new TypeError('Load failed');
    it.each([
      ['official, found at once', officialRoute, undefined, [{ urls: ['https://x/1.png'] }], 'https://x/1.png'],
      ['official, still running, then a dropped query, then found', officialRoute, undefined, [still(), dropped, { urls: ['https://x/2.png'] }], 'https://x/2.png'],
      ['relay by its task id', relayRoute, 't-1', [{ urls: ['https://x/3.png'] }], 'https://x/3.png'],
      ['relay without a task id', relayRoute, undefined, [], boardTaskTexts.relayWithoutId],
      ['official, the service says it failed', officialRoute, undefined, [new Error('图像生成失败：upstream。')], '图像生成失败：upstream。'],
    ] as const)('%s', async (_, route, taskId, answers, expected) => {
      const planned = planBoardGeneration(inputs());
      if (!planned.ok) throw new Error();
      const queue = [...answers];
      const next = async () => {
        const a = queue.shift();
        if (a instanceof Error) throw a;
        return { urls: [...(a as { urls: readonly string[] }).urls] };
      };
      const recoverImageRequest = vi.fn(next);
      const resumeImageTask = vi.fn(next);
      const waiting = vi.fn();
      const services = { getGlobalApiKey: async () => 'k', resolveRelay: route, generateSingleImage: vi.fn(async () => Promise.reject(still(taskId))), recoverImageRequest, resumeImageTask, sleep: async () => undefined };
      const outcome = await requestBoardImage(planned.plan, '', services, 'mivo-media-b', waiting).then((url) => url, (e: Error) => e.message);
      expect(outcome).toBe(expected);
      expect(waiting).toHaveBeenCalledTimes(1);
      expect(services.generateSingleImage).toHaveBeenCalledTimes(1);
      if (route === officialRoute) expect(recoverImageRequest).toHaveBeenCalledWith('gemini-2.5-flash-image', 'mivo-media-b', undefined, undefined);
      if (taskId) expect(resumeImageTask).toHaveBeenCalledWith('https://r', 'rk', 'relay-model', 't-1');
    });

    it('a lost answer is followed while its request may still arrive; never received, it says no points were taken', async () => {
      const planned = planBoardGeneration(inputs());
      if (!planned.ok) throw new Error();
      vi.spyOn(Date, 'now').mockReturnValue(1_000);
      const lost = new MediaTaskStillProcessingError('图像生成请求可能已到达服务器', undefined, 300_000);
      const recoverImageRequest = vi.fn(async () => Promise.reject(new RequestNotReceivedError('图像生成')));
      const services = { getGlobalApiKey: async () => 'k', resolveRelay: officialRoute, generateSingleImage: vi.fn(async () => Promise.reject(lost)), recoverImageRequest, sleep: async () => undefined };
      const failure = await requestBoardImage(planned.plan, '', services, 'mivo-media-l').catch((e: Error) => e);
      expect(generationFailureMessage(failure)).toBe('生成失败：图像生成请求没有送达服务，本次没有扣点，可以重新生成。');
      expect(recoverImageRequest).toHaveBeenCalledWith('gemini-2.5-flash-image', 'mivo-media-l', undefined, 301_000);
      vi.restoreAllMocks();
    });

    it('stops following once the image window has passed, saying so', async () => {
      const planned = planBoardGeneration(inputs());
      if (!planned.ok) throw new Error();
      let now = 0;
      vi.spyOn(Date, 'now').mockImplementation(() => now);
      const services = {
        getGlobalApiKey: async () => 'k', resolveRelay: officialRoute, generateSingleImage: vi.fn(async () => Promise.reject(still())),
        recoverImageRequest: vi.fn(async () => Promise.reject(still())), sleep: async (ms: number) => void (now += ms),
      };
      await expect(requestBoardImage(planned.plan, '', services, 'mivo-media-e')).rejects.toThrow(boardTaskTexts.expired('mivo-media-e'));
      expect(services.recoverImageRequest.mock.calls.length).toBeGreaterThan(50);
      vi.restoreAllMocks();
    });
  });

  it.each([
    [new Error('图像生成失败：接口没有返回图片数据。'), '生成失败：图像生成失败：接口没有返回图片数据。'],
    [new Error(''), '生成失败，请检查模型和 API 设置'],
    ['text', '生成失败，请检查模型和 API 设置'],
  ])('%j is reported as %s', (error, message) => {
    expect(generationFailureMessage(error)).toBe(message);
  });
});

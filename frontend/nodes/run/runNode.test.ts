import { describe, expect, it, vi } from 'vitest';
import { modelCatalog, type ModelConfig } from '../../generation/models/modelCatalog';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import type { MediaTask } from '../../generation/requests/mediaTask';
import { isTaskLeased, leaseTask, textRunLeaseId } from '../../generation/requests/taskLeases';
import type { ImageResult } from '../../generation/requests/images';
import { mergeNodePatch, type NodeRecordLike } from '../api/fields';
import { dateLine, textRunMessages } from '../text/run';
import { createRunGuard, officialRouteErrorText, runNodeGeneration, runTexts, type RunHost } from './runNode';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const texts: Record<string, string> = {
  refContent: '以下是上游节点传递的参考内容：\n\n',
  nodeContent: '以下是当前节点中的内容，请基于它来处理用户的指令：\n\n',
  continueGen: '请基于以上内容继续生成。',
  textNode: '文本节点',
  imageNode: '图片节点',
};
const t = (k: string) => texts[k] ?? k;
const model = (id: string) => modelCatalog.find((m) => m.id === id)!;

describe('run guard', () => {
  it('refuses while in flight, while busy and within 800 ms of the last start, even after that run ended', async () => {
    let now = 10_000;
    const guard = createRunGuard(() => now);
    let release!: () => void;
    const first = guard.run('idle', () => new Promise<void>((r) => (release = r)));
    expect(await guard.run('idle', async () => undefined)).toBe(false);
    release();
    expect(await first).toBe(true);
    now += 500;
    expect(await guard.run('success', async () => undefined)).toBe(false);
    now += 300;
    expect(await guard.run('processing', async () => undefined)).toBe(false);
    expect(await guard.run('pending', async () => undefined)).toBe(false);
    expect(await guard.run('failed', async () => undefined)).toBe(true);
  });
});

describe('texts', () => {
  it.each([
    [new Error('AI_PROXY_NOT_CONFIGURED: none'), runTexts.officialNotConfigured],
    ['ai_proxy_not_configured', runTexts.officialNotConfigured],
    [new Error('图像生成失败：503'), '图像生成失败：503'],
  ])('officialRouteErrorText(%s)', (error, expected) => {
    expect(officialRouteErrorText(error)).toBe(expected);
  });

  it('the date line and the message order', () => {
    const day = new Date(2026, 11, 16, 12);
    expect(dateLine('zh', day)).toBe(`当前日期是 ${new Intl.DateTimeFormat('zh-CN', { dateStyle: 'full' }).format(day)}。回答日期、时间或时效性问题时以这个日期为准；不要声称自己无法知道当前日期。`);
    expect(dateLine('en', day)).toMatch(/^The current date is Wednesday, December 16, 2026\. Use it for/);
    expect(textRunMessages({ dateLine: 'D', t, upstreamTexts: ['A', 'B'], nodeText: 'N', prompt: ' ' })).toEqual([
      { role: 'system', content: 'D' },
      { role: 'system', content: `${texts.refContent}A\n\n---\n\nB` },
      { role: 'system', content: `${texts.nodeContent}N` },
      { role: 'user', content: texts.continueGen },
    ]);
  });
});

interface Recorded {
  host: RunHost;
  node: () => NodeRecordLike;
  updates: Record<string, unknown>[];
  history: unknown[];
  assets: unknown[];
  toasts: string[];
}

function makeHost(start: NodeRecordLike, over: Partial<RunHost> = {}, others: NodeRecordLike[] = [], edges: { source: string; target: string }[] = []): Recorded {
  let current = start;
  const updates: Record<string, unknown>[] = [];
  const history: unknown[] = [];
  const assets: unknown[] = [];
  const toasts: string[] = [];
  const chosen: ModelConfig = over.chosenModel ?? model(start.type === 'image' ? 'gpt-image-2' : 'deepseek-v4-flash');
  const host: RunHost = {
    node: () => current,
    nodes: () => [current, ...others],
    edges: () => edges,
    projectId: 'p1',
    models: modelCatalog,
    chosenModel: chosen,
    lang: 'zh',
    t,
    imageSettings: { aspectRatio: '1:1', resolution: '1K', quality: 'medium' },
    getRuntimePreviewUrl: (r) => r,
    update: (patch) => {
      updates.push(patch);
      current = mergeNodePatch(current, patch);
    },
    setContent: (text) => {
      current = { ...current, content: text };
    },
    addHistory: (e) => history.push(e),
    addAsset: (a) => assets.push(a),
    toast: (text) => toasts.push(text),
    ...over,
    requests: { getGlobalApiKey: async () => '', emitStarCharge: vi.fn(), ...over.requests },
  };
  return { host, node: () => current, updates, history, assets, toasts };
}

const imageResult = (urls: string[], extra: Partial<ImageResult> = {}): ImageResult => ({ urls, requestedModel: 'gpt-image-2', actualModel: 'gpt-image-2-x', executionMode: 'sync', billing: { pointsConsumed: 7, pointsBalance: 93, requestId: 'req1', routeId: 'r1' }, ...extra });

describe('runNodeGeneration', () => {
  it.each([
    ['an image node with nothing to send', { id: 'n', type: 'image' }, {}, runTexts.imagePromptMissing],
    ['no model for an image node', { id: 'n', type: 'image', promptText: 'cat' }, { chosenModel: null }, runTexts.noImageModel],
    ['a model not in the list', { id: 'n', type: 'text', promptText: 'hi' }, { models: [] }, runTexts.noModel],
    ['route resolution fails', { id: 'n', type: 'text', promptText: 'hi' }, { requests: { resolveRelay: () => { throw new Error('当前模型已启用自有中转，请先填写中转地址。'); } } }, '当前模型已启用自有中转，请先填写中转地址。'],
    ['an edit without an image', { id: 'n', type: 'image', promptText: 'cat' }, { currentImageRef: '' }, runTexts.imageLoading, 'edit-current'],
    ['references on a model that cannot edit', { id: 'n', type: 'image', promptText: 'cat' }, { chosenModel: model('mj-v7') }, runTexts.editUnsupported, 'default', true],
  ])('%s fails with its text and submits nothing', async (_, node, over, text, mode = 'default', withUpstream = false) => {
    const generateImages = vi.fn();
    const r = makeHost(node as NodeRecordLike, { ...over, requests: { generateImages, ...(over as Partial<RunHost>).requests } } as Partial<RunHost>, withUpstream ? [{ id: 'u', type: 'image', content: 'https://x/u.png' }] : [], withUpstream ? [{ source: 'u', target: 'n' }] : []);
    await runNodeGeneration(r.host, mode as 'default' | 'edit-current');
    expect(r.node().generationStatus).toBe('failed');
    expect(r.node().generationError).toBe(text);
    expect(generateImages).not.toHaveBeenCalled();
    expect(r.node().promptText).toBe((node as NodeRecordLike).promptText);
  });

  it('a text node with nothing to do does nothing; with content it sends the content and continues', async () => {
    const leasedDuring: boolean[] = [];
    const chat = vi.fn(async (..._args: unknown[]) => {
      leasedDuring.push(isTaskLeased(textRunLeaseId('n')));
      return 'answer';
    });
    const empty = makeHost({ id: 'n', type: 'text' }, { requests: { chatCompletion: chat as never } });
    await runNodeGeneration(empty.host);
    expect(empty.updates).toEqual([]);
    const full = makeHost({ id: 'n', type: 'text', content: 'draft' }, { requests: { chatCompletion: chat as never } }, [{ id: 'a', type: 'text', content: 'A' }, { id: 'b', type: 'text', content: 'B' }], [{ source: 'a', target: 'n' }, { source: 'b', target: 'n' }]);
    await runNodeGeneration(full.host);
    const messages = chat.mock.calls[0][3] as { role: string; content: string }[];
    expect(messages.map((m) => m.content.slice(0, 8))).toEqual(['当前日期是 20', texts.refContent.slice(0, 8), texts.nodeContent.slice(0, 8), texts.continueGen.slice(0, 8)]);
    expect(messages[1].content.endsWith('A\n\n---\n\nB')).toBe(true);
    expect(full.node()).toMatchObject({ content: 'answer', generationStatus: 'success', generationModelId: 'deepseek-v4-flash', generationCount: 1 });
    // The node is held while the answer is out, so a view mounted meanwhile does not take it for cut off.
    expect(leasedDuring).toEqual([true]);
    expect(isTaskLeased(textRunLeaseId('n'))).toBe(false);
    expect(full.history).toEqual([{ type: 'text', content: 'answer', nodeName: '文本节点', promptText: undefined, modelId: 'deepseek-v4-flash', requestModelId: 'deepseek-v4-flash', actualModelId: 'deepseek-v4-flash', modelName: 'DeepSeek V4 Flash' }]);
  });

  it('an official image run stores the task before the request, names two results and reports the charge', async () => {
    let storedBefore: unknown;
    const emitStarCharge = vi.fn();
    const credits = { reserveCredits: vi.fn(() => 'cloud-credit-1'), settleCredits: vi.fn(), refundCredits: vi.fn() };
    const applyAspectRatio = vi.fn();
    const r = makeHost({ id: 'n', type: 'image', name: '猫', promptText: ' a cat ' }, {
      credits,
      applyAspectRatio,
      requests: {
        emitStarCharge,
        generateImages: vi.fn(async (_b, _k, _m, prompt, size, count, options) => {
          storedBefore = r.node().mediaTask;
          expect([prompt, size, count]).toEqual(['a cat', '1024x1024', 1]);
          options!.onTaskSubmitted!('task-9');
          return imageResult(['https://x/1.png', 'https://x/2.png']);
        }),
      },
    });
    await runNodeGeneration(r.host);
    const first = r.updates.find((u) => u.mediaTask)!;
    expect(storedBefore).toEqual(first.mediaTask);
    expect(first).toMatchObject({ generationRequestModelId: 'gpt-image-2', generationEstimatedPoints: expect.any(Number), generationRequestId: (first.mediaTask as MediaTask).operationId });
    expect((first.mediaTask as MediaTask)).toMatchObject({ phase: 'pending', kind: 'image', creditReservationId: 'cloud-credit-1' });
    expect(r.node()).toMatchObject({ content: 'https://x/1.png', generationStatus: 'success', generationCount: 2, generationActualPoints: 7, generationPointsBalance: 93, generationActualModelId: 'gpt-image-2-x' });
    expect(r.node().mediaTask).toMatchObject({ phase: 'success', taskId: 'task-9', resultUrl: 'https://x/1.png', billingReported: true, billingRequestId: 'req1' });
    expect(r.history.map((h) => (h as { nodeName: string }).nodeName)).toEqual(['猫 1', '猫 2']);
    expect(r.assets).toHaveLength(2);
    expect(r.toasts).toEqual(['模型请求生成 1 张，实际返回 2 张。']);
    expect(emitStarCharge).toHaveBeenCalledWith({ requestId: 'req1', points: 7, balanceAfter: 93 });
    expect(credits.settleCredits).toHaveBeenCalledWith('cloud-credit-1', { actualPoints: 7, requestModel: 'gpt-image-2', providerModel: 'gpt-image-2-x' });
    expect(applyAspectRatio).toHaveBeenCalledWith('1:1', true);
  });

  it('a relay image run charges 0 points, reserves nothing and emits no charge', async () => {
    const emitStarCharge = vi.fn();
    const credits = { reserveCredits: vi.fn(() => 'x'), settleCredits: vi.fn(), refundCredits: vi.fn() };
    const relay = { ...model('gpt-image-2'), customRelayEnabled: true };
    const r = makeHost({ id: 'n', type: 'image', promptText: 'cat' }, {
      chosenModel: relay,
      models: [relay],
      credits,
      requests: {
        emitStarCharge,
        resolveRelay: () => ({ apiBase: 'https://relay', apiKey: 'k', usesCustomRelay: true, relayProtocol: 'openai-v1', requestModelId: 'relay-image' }),
        generateImages: vi.fn(async () => imageResult(['https://x/1.png'])),
      },
    });
    await runNodeGeneration(r.host);
    expect(r.node()).toMatchObject({ generationEstimatedPoints: 0, generationActualPoints: 0, generationRequestModelId: 'gpt-image-2' });
    expect(r.node().generationPointsBalance).toBeUndefined();
    expect(r.updates.find((u) => u.mediaTask)!.generationRequestModelId).toBe('relay-image');
    expect(emitStarCharge).not.toHaveBeenCalled();
    expect(credits.reserveCredits).not.toHaveBeenCalled();
  });

  it('a request still running leaves the node processing with its task and no text; another failure refunds', async () => {
    const credits = { reserveCredits: vi.fn(() => 'cloud-credit-2'), settleCredits: vi.fn(), refundCredits: vi.fn() };
    const still = makeHost({ id: 'n', type: 'image', promptText: 'cat' }, { credits, requests: { generateImages: vi.fn(async () => { throw new MediaTaskStillProcessingError('可能已到达', 'tid'); }) } });
    await runNodeGeneration(still.host);
    expect(still.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { phase: 'processing', taskId: 'tid' } });
    expect(still.node().generationError).toBeUndefined();
    expect(credits.refundCredits).not.toHaveBeenCalled();

    const failed = makeHost({ id: 'n', type: 'image', promptText: 'cat' }, { credits, requests: { generateImages: vi.fn(async () => { throw new Error('图像生成失败：坏了'); }) } });
    await runNodeGeneration(failed.host);
    expect(failed.node()).toMatchObject({ generationStatus: 'failed', generationError: '图像生成失败：坏了', generationCount: 1, mediaTask: { phase: 'failed', error: '图像生成失败：坏了' } });
    expect(credits.refundCredits).toHaveBeenCalledWith('cloud-credit-2', '图像生成失败：坏了');
  });

  it('a stored pending, attention or in-flight task is never run again', async () => {
    for (const phase of ['pending', 'attention', 'processing']) {
      const generateImages = vi.fn();
      const r = makeHost({ id: 'n', type: 'image', promptText: 'cat', mediaTask: { phase, operationId: 'op' } }, { requests: { generateImages } });
      await runNodeGeneration(r.host);
      expect(r.updates).toEqual([]);
      expect(generateImages).not.toHaveBeenCalled();
    }
  });

  it('a task leased by an agent run blocks the node run until it is released', async () => {
    const generateImages = vi.fn(async () => imageResult(['https://x/1.png']));
    const r = makeHost({ id: 'n', type: 'image', promptText: 'cat', mediaTask: { phase: 'success', operationId: 'op-leased' } }, { requests: { generateImages } });
    const release = leaseTask('op-leased');
    await runNodeGeneration(r.host);
    expect(generateImages).not.toHaveBeenCalled();
    release();
    await runNodeGeneration(r.host);
    expect(generateImages).toHaveBeenCalledTimes(1);
  });

  it('the run holds its task while the request is out, so a view mounted afresh does not resume it; the lease ends with the run', async () => {
    const leasedDuring: boolean[] = [];
    const ok = makeHost({ id: 'n', type: 'image', promptText: 'cat' }, { requests: { generateImages: vi.fn(async () => { leasedDuring.push(isTaskLeased((ok.node().mediaTask as MediaTask).operationId)); return imageResult(['https://x/1.png']); }) } });
    await runNodeGeneration(ok.host);
    const still = makeHost({ id: 'n', type: 'image', promptText: 'cat' }, { requests: { generateImages: vi.fn(async () => { leasedDuring.push(isTaskLeased((still.node().mediaTask as MediaTask).operationId)); throw new MediaTaskStillProcessingError('仍在生成', 'tid'); }) } });
    await runNodeGeneration(still.host);
    expect(leasedDuring).toEqual([true, true]);
    expect([ok, still].map((r) => isTaskLeased((r.node().mediaTask as MediaTask).operationId))).toEqual([false, false]);
  });

  it('an edit keeps the previous image in the history only when it changed', async () => {
    const run = async (before: string, result: string) => {
      const r = makeHost(
        { id: 'n', type: 'image', name: 'pic', promptText: 'sharper', content: before, generationModelId: 'old' },
        { requests: { editImages: vi.fn(async (_b, _k, _m, _p, images) => { expect(images[0]).toBe('data:image/png;base64,AA'); return imageResult([result]); }) } },
      );
      await runNodeGeneration(r.host, 'edit-current', 'data:image/png;base64,AA');
      return r.history.map((h) => (h as { nodeName: string }).nodeName);
    };
    expect(await run('https://x/old.png', 'https://x/new.png')).toEqual(['pic · 编辑前', 'pic']);
    expect(await run('https://x/same.png', 'https://x/same.png')).toEqual(['pic']);
  });
});

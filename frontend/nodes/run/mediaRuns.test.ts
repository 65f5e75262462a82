import { describe, expect, it, vi } from 'vitest';
import { modelCatalog, type ModelConfig } from '../../generation/models/modelCatalog';
import type { MediaTask } from '../../generation/requests/mediaTask';
import type { RelayResolution } from '../../generation/models/relaySettings';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import type { VideoResult } from '../../generation/requests/video';
import { mergeNodePatch, type NodeRecordLike } from '../api/fields';
import { mediaRunTexts } from './mediaRuns';
import { runNodeGeneration, type RunHost } from './runNode';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const texts: Record<string, string> = { generating: '正在生成中... 模型: ', videoNode: '视频节点' };
const t = (k: string) => texts[k] ?? k;
const model = (id: string) => modelCatalog.find((m) => m.id === id)!;
const relayRoute = (requestModelId: string): RelayResolution => ({ apiBase: 'https://relay.example', apiKey: 'k', usesCustomRelay: true, relayProtocol: 'openai-v1', requestModelId });

function makeHost(start: NodeRecordLike, chosen: ModelConfig, over: Partial<RunHost> = {}, others: NodeRecordLike[] = [], edges: { source: string; target: string }[] = []) {
  let current = start;
  const updates: Record<string, unknown>[] = [];
  const history: { nodeName: string; content: string }[] = [];
  const toasts: string[] = [];
  const contents: string[] = [];
  const emitStarCharge = vi.fn();
  const host: RunHost = {
    node: () => current,
    nodes: () => [current, ...others],
    edges: () => edges,
    projectId: 'p1',
    models: [chosen],
    chosenModel: chosen,
    lang: 'zh',
    t,
    getRuntimePreviewUrl: (r) => r,
    update: (patch) => {
      updates.push(patch);
      current = mergeNodePatch(current, patch);
    },
    setContent: (text) => {
      contents.push(text);
      current = { ...current, content: text };
    },
    addHistory: (e) => history.push(e as never),
    toast: (text) => toasts.push(text),
    ...over,
    requests: { getGlobalApiKey: async () => '', emitStarCharge, ...over.requests },
  };
  return { host, node: () => current, updates, history, toasts, contents, emitStarCharge };
}

const images = ['a', 'b', 'c'].map((id) => ({ id, type: 'image', content: `https://x/${id}.png` }));
const imageEdges = images.map((n) => ({ source: n.id, target: 'v' }));
const videoResult = (extra: Partial<VideoResult> = {}): VideoResult => ({ url: 'https://x/v.mp4', taskId: 'vt-1', status: 'succeeded', requestedModel: 'doubao-seedance-2-0-260128', ...extra });

describe('video run', () => {
  const seedance = model('seedance-2.0');

  it('first-last mode with three images sends the two chosen frames with roles, stores the task first and charges once', async () => {
    let stored: unknown;
    const generateVideo = vi.fn(async (_b: string, _k: string, _m: string, _p: string, o: { referenceMedia?: { role?: string; url: string }[]; onTaskSubmitted?: (id: string) => void }) => {
      stored = r.node().mediaTask;
      o.onTaskSubmitted?.('vt-1');
      return videoResult({ billing: { pointsConsumed: 30, pointsBalance: 70, requestId: 'rq' } });
    });
    const r = makeHost(
      { id: 'v', type: 'video', name: '片', promptText: 'fly', videoGenerationMode: 'first-last-frame' },
      seedance,
      { firstFrameNodeId: 'b', lastFrameNodeId: 'c', videoSettings: { mode: 'first-last-frame', aspectRatio: '16:9', generateAudio: true, moderation: 'default' }, requests: { generateVideo: generateVideo as never } },
      images,
      imageEdges,
    );
    await runNodeGeneration(r.host);
    const refs = generateVideo.mock.calls[0][4].referenceMedia!;
    expect(refs.map((m) => [m.role, m.url])).toEqual([['first_frame', 'https://x/b.png'], ['last_frame', 'https://x/c.png']]);
    expect(stored).toMatchObject({ kind: 'video', phase: 'pending' });
    expect(r.contents[0]).toBe('[正在生成中... 模型: Seedance 2.0]');
    expect(r.node()).toMatchObject({ content: 'https://x/v.mp4', generationStatus: 'success', generationModelId: 'doubao-seedance-2-0-260128', generationActualPoints: 30, mediaTask: { phase: 'success', billingReported: true } });
    expect(r.history.map((h) => h.nodeName)).toEqual(['片']);
    expect(r.emitStarCharge).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['first-last mode without an image', { mode: 'first-last-frame' as const }, [], mediaRunTexts.firstFrameMissing],
    ['too many references for the model', { mode: 'omni-reference' as const }, Array.from({ length: 12 }, (_, i) => ({ id: `i${i}`, type: 'image', content: `https://x/${i}.png` })), '多参最多支持 9 张图片。'],
  ])('%s fails with its text and sends nothing', async (_, settings, upstream, text) => {
    const generateVideo = vi.fn();
    const r = makeHost({ id: 'v', type: 'video', promptText: 'fly', content: 'https://x/old.mp4' }, seedance, { videoSettings: { aspectRatio: '16:9', generateAudio: false, moderation: 'default', ...settings }, requests: { generateVideo } }, upstream, upstream.map((n) => ({ source: n.id, target: 'v' })));
    await runNodeGeneration(r.host);
    expect(generateVideo).not.toHaveBeenCalled();
    expect(r.node()).toMatchObject({ generationStatus: 'failed', content: 'https://x/old.mp4' });
    expect(String(r.node().generationError)).toMatch(text.slice(0, 6));
  });

  it('a relay answer at 720P for 1080P succeeds with the toast, sends the relay model directly and charges nothing', async () => {
    const relayModel: ModelConfig = { ...model('seedance-2.0'), customRelayEnabled: true };
    const generateVideo = vi.fn(async () => videoResult({ reportedResolution: '720p', billing: { pointsConsumed: 9 } }));
    const r = makeHost({ id: 'v', type: 'video', promptText: 'sea', videoResolution: '1080P' }, relayModel, {
      videoSettings: { mode: 'omni-reference', aspectRatio: '16:9', generateAudio: false, moderation: 'default' },
      requests: { generateVideo: generateVideo as never, resolveRelay: () => relayRoute('seedance-relay') },
    });
    await runNodeGeneration(r.host);
    const call = generateVideo.mock.calls[0] as unknown as [string, string, string, string, { directApi: unknown; resolution: string }];
    expect(call[2]).toBe('doubao-seedance-2-0-260128');
    expect(call[4]).toMatchObject({ directApi: { protocol: 'openai-v1', model: 'seedance-relay' }, resolution: '1080P' });
    expect(r.toasts).toEqual(['中转实际返回 720P，低于请求的 1080P。']);
    expect(r.node()).toMatchObject({ generationStatus: 'success', generationActualPoints: 0 });
    expect(r.emitStarCharge).not.toHaveBeenCalled();
  });

  it('a failure after a known task id names it once and puts back the content the placeholder replaced', async () => {
    const generateVideo = vi.fn(async (_b: string, _k: string, _m: string, _p: string, o: { onTaskSubmitted?: (id: string) => void }) => {
      o.onTaskSubmitted?.('vt-7');
      throw new Error('视频生成失败：内容审核未通过');
    });
    const r = makeHost({ id: 'v', type: 'video', promptText: 'x', content: '' }, seedance, { requests: { generateVideo: generateVideo as never } });
    await runNodeGeneration(r.host);
    expect(r.node()).toMatchObject({ generationStatus: 'failed', generationError: '视频生成失败：内容审核未通过（任务 ID：vt-7）', content: '', mediaTask: { phase: 'failed' } });
    const failed = r.updates.find((u) => u.generationStatus === 'failed')!;
    expect(failed).toHaveProperty('content', '');

    const named = makeHost({ id: 'v', type: 'video', promptText: 'x' }, seedance, {
      requests: { generateVideo: vi.fn(async (_b, _k, _m, _p, o) => { o!.onTaskSubmitted!('vt-8'); throw new Error('视频生成失败：坏（任务 ID：vt-8）'); }) as never },
    });
    await runNodeGeneration(named.host);
    expect(named.node().generationError).toBe('视频生成失败：坏（任务 ID：vt-8）');
  });
});

describe('audio run', () => {
  const suno = model('suno-5.5');
  const speech = model('minimax-speech-2.6-hd');

  it('a Suno result with two tracks names both, counts 2 and reserves and settles its points', async () => {
    const credits = { reserveCredits: vi.fn(() => 'cloud-credit-a'), settleCredits: vi.fn(), refundCredits: vi.fn() };
    const generateMusic = vi.fn(async () => ({ url: 'https://x/1.mp3', requestedModel: 'suno_music', tracks: [{ audioIndex: 1, url: 'https://x/1.mp3' }, { audioIndex: 2, url: 'https://x/2.mp3' }], billing: { pointsConsumed: 6 } }));
    const r = makeHost({ id: 'a', type: 'audio', name: '歌', promptText: 'rain song', content: 'https://x/old.mp3' }, suno, { credits, requests: { generateMusic } });
    await runNodeGeneration(r.host);
    const stored = r.updates.find((u) => u.generationStatus === 'pending')!;
    expect(stored).toMatchObject({ generationEstimatedPoints: 5, mediaTask: { kind: 'audio', creditReservationId: 'cloud-credit-a' } });
    expect(r.contents[0]).toBe('[正在生成中... 模型: Suno 5.5]');
    expect(r.history.map((h) => h.nodeName)).toEqual(['歌 · 第1首', '歌 · 第2首']);
    expect(r.node()).toMatchObject({ generationCount: 2, audioActiveTrackIndex: 1, content: 'https://x/1.mp3', mediaTask: { billingReported: true } });
    expect(credits.settleCredits).toHaveBeenCalledWith('cloud-credit-a', expect.objectContaining({ actualPoints: 6 }));
  });

  it('an official speech run without billing or cost charges 5, with the clamped speed and custom voice', async () => {
    const generateSpeech = vi.fn(async () => ({ url: 'https://x/s.mp3', requestedModel: 'speech-2.6-hd' }));
    const r = makeHost({ id: 'a', type: 'audio', promptText: '你好', audioSpeed: 9, audioVoiceId: 'female-1', audioCustomVoiceId: ' MyVoice001 ' }, speech, { requests: { generateSpeech } });
    await runNodeGeneration(r.host);
    expect((generateSpeech.mock.calls[0] as unknown[])[4]).toMatchObject({ voice: 'MyVoice001', speed: 2 });
    expect(r.emitStarCharge).toHaveBeenCalledWith({ requestId: undefined, points: 5, balanceAfter: undefined });
    expect(r.node()).toMatchObject({ generationActualPoints: 5, generationCount: 1, audioTracks: [{ url: 'https://x/s.mp3' }] });
  });

  it('a failed or still running run restores the previous content, keeps the tracks and refunds only the failure', async () => {
    const credits = { reserveCredits: vi.fn(() => 'cloud-credit-b'), settleCredits: vi.fn(), refundCredits: vi.fn() };
    const tracks = [{ audioIndex: 1, url: 'https://x/old.mp3', displayLabel: '第一首' }];
    const start = { id: 'a', type: 'audio', promptText: 'rain', content: 'https://x/old.mp3', audioTracks: tracks };
    const failed = makeHost(start, suno, { credits, requests: { generateMusic: vi.fn(async () => Promise.reject(new Error('音乐生成失败：任务状态为 failed'))) } });
    await runNodeGeneration(failed.host);
    expect(failed.updates.find((u) => u.generationStatus === 'failed')).toMatchObject({ content: 'https://x/old.mp3' });
    expect(failed.node().audioTracks).toEqual(tracks);
    expect(credits.refundCredits).toHaveBeenCalledWith('cloud-credit-b', '音乐生成失败：任务状态为 failed');

    const still = makeHost(start, suno, { credits, requests: { generateMusic: vi.fn(async () => Promise.reject(new MediaTaskStillProcessingError('仍在生成', 'mt-1'))) } });
    await runNodeGeneration(still.host);
    expect(still.contents[0]).toBe('[正在生成中... 模型: Suno 5.5]');
    expect(still.node()).toMatchObject({ generationStatus: 'processing', content: 'https://x/old.mp3', mediaTask: { taskId: 'mt-1', contentBefore: 'https://x/old.mp3' } });
    expect(credits.refundCredits).toHaveBeenCalledTimes(1);
  });

  it('a transform node hands over to the follow-up action and creates no task of its own', async () => {
    const action = vi.fn(async () => undefined);
    const generateMusic = vi.fn();
    const r = makeHost(
      { id: 'a', type: 'audio', audioSourceTaskId: 'src', audioTransformAction: 'extend', audioContinueAt: 0.2, promptText: ' more ' },
      suno,
      { runSunoAdvancedAction: action, requests: { generateMusic } },
      [{ id: 'up', type: 'audio', content: 'https://x/up.mp3' }],
      [{ source: 'up', target: 'a' }],
    );
    await runNodeGeneration(r.host);
    expect(action).toHaveBeenCalledWith({ action: 'extend', prompt: 'more', continueAt: 1 });
    expect(generateMusic).not.toHaveBeenCalled();
    expect(r.updates.some((u) => (u.mediaTask as MediaTask | undefined)?.kind)).toBe(false);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { modelCatalog, type ModelConfig } from '../../generation/models/modelCatalog';
import type { AudioResult } from '../../generation/requests/music';
import type { RelayResolution } from '../../generation/models/relaySettings';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import { isTaskLeased } from '../../generation/requests/taskLeases';
import { mergeNodePatch, type NodeRecordLike } from '../api/fields';
import { audioActionTexts, audioWorkbenchProps, cloneVoice, runSunoAdvancedAction, runTextAssistant, sunoActionSource, textAssistantSystemPrompt, type AudioActionHost } from './audioActions';

const model = (id: string) => modelCatalog.find((m) => m.id === id)!;
const suno = model('suno-5.5');
const official: RelayResolution = { apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1', requestModelId: 'suno_music' };
const relay: RelayResolution = { apiBase: 'https://relay.example', apiKey: 'k', usesCustomRelay: true, relayProtocol: 'openai-v1', requestModelId: 'suno-relay' };

function makeHost(start: NodeRecordLike, over: Partial<AudioActionHost> = {}, route: RelayResolution | Error = official) {
  let current = start;
  const updates: Record<string, unknown>[] = [];
  const history: { nodeName: string; promptText?: string; content: string }[] = [];
  const charges: unknown[] = [];
  const host: AudioActionHost = {
    node: () => current,
    models: modelCatalog,
    chosenModel: suno,
    update: (patch) => {
      updates.push(patch);
      current = mergeNodePatch(current, patch);
    },
    setContent: (text) => (current = { ...current, content: text }),
    addHistory: (entry) => history.push(entry as never),
    ...over,
    requests: {
      getGlobalApiKey: async () => '',
      resolveRelay: (m) => {
        if (route instanceof Error) throw route;
        return route.usesCustomRelay ? route : { ...route, requestModelId: m.modelId || m.id };
      },
      emitStarCharge: (c) => void charges.push(c),
      ...over.requests,
    },
  };
  return { host, updates, history, charges, node: () => current };
}

const twoTracks: AudioResult = {
  url: 'https://cdn/a1.mp3',
  requestedModel: 'suno_music',
  tracks: [
    { audioIndex: 1, url: 'https://cdn/a1.mp3' },
    { audioIndex: 2, url: 'https://cdn/a2.mp3' },
  ],
};

describe('source of a follow-up action', () => {
  it.each([
    ['last run succeeded', { generationStatus: 'success', mediaTask: { taskId: ' t-new ' }, audioSourceTaskId: 't-old', audioActiveTrackIndex: 2, audioSourceTrackIndex: 1 }, { sourceTaskId: 't-new', track: 2 }],
    ['failed with a stored source', { generationStatus: 'failed', mediaTask: { taskId: 't-new' }, audioSourceTaskId: 't-old', audioActiveTrackIndex: 2, audioSourceTrackIndex: 3 }, { sourceTaskId: 't-old', track: 3 }],
    ['failed without a stored source', { generationStatus: 'failed', mediaTask: { taskId: 't-new' }, audioActiveTrackIndex: 0 }, { sourceTaskId: 't-new', track: 1 }],
    ['nothing', {}, { sourceTaskId: '', track: 1 }],
  ])('%s', (_, fields, expected) => {
    expect(sunoActionSource({ id: 'a', type: 'audio', ...fields })).toEqual(expected);
  });
});

describe('runSunoAdvancedAction', () => {
  const base: NodeRecordLike = { id: 'a', type: 'audio', name: '名', generationStatus: 'success', mediaTask: { taskId: 'src-1' }, audioActiveTrackIndex: 1 };

  it.each([
    ['a pending node', { ...base, generationStatus: 'pending' }, official, audioActionTexts.stillRunning],
    ['an unresolvable relay', base, new Error('当前模型已启用自有中转，请先填写中转地址。'), '当前模型已启用自有中转，请先填写中转地址。'],
    ['a node without source', { id: 'a', type: 'audio' }, official, audioActionTexts.noSource],
  ])('refuses %s before writing anything', async (_, node, route, text) => {
    const generateMusic = vi.fn();
    const r = makeHost(node, { requests: { generateMusic } }, route);
    await expect(runSunoAdvancedAction(r.host, { action: 'extend' })).rejects.toThrow(text);
    expect(r.updates).toEqual([]);
    expect(generateMusic).not.toHaveBeenCalled();
  });

  it('refuses a model that is not Suno', async () => {
    const r = makeHost(base, { chosenModel: model('minimax-speech-2.6-hd') });
    await expect(runSunoAdvancedAction(r.host, { action: 'extend' })).rejects.toThrow(audioActionTexts.sunoOnly);
  });

  it('an extend with two plain tracks names both, writes the tracks and charges the billed points once', async () => {
    const generateMusic = vi.fn(async (_b: string, _k: string, _m: string, _p: string, o: { onTaskSubmitted?: (id: string) => void }) => {
      o.onTaskSubmitted?.('new-task');
      return { ...twoTracks, billing: { pointsConsumed: 7, pointsBalance: 93, requestId: 'req-1' } };
    });
    const r = makeHost(base, { requests: { generateMusic: generateMusic as never } });
    await runSunoAdvancedAction(r.host, { action: 'extend', continueAt: 42 });
    expect(r.updates[0]).toMatchObject({ audioSourceTaskId: 'src-1', audioSourceTrackIndex: 1, audioTransformAction: 'extend', generationStatus: 'pending', generationEstimatedPoints: 5 });
    expect(generateMusic.mock.calls[0][4]).toMatchObject({ action: 'extend', sourceTaskId: 'src-1', audioIndex: 1, continueAt: 42, customMode: false });
    expect(r.history.map((h) => h.nodeName)).toEqual(['名 · 续写 · 第一首', '名 · 续写 · 第二首']);
    expect(r.node()).toMatchObject({ generationStatus: 'success', content: 'https://cdn/a1.mp3', generationActualPoints: 7, audioActiveTrackIndex: 1 });
    expect((r.node().mediaTask as { taskId: string; phase: string }).phase).toBe('success');
    expect(r.charges).toEqual([{ requestId: 'req-1', points: 7, balanceAfter: 93 }]);
  });

  it('the action holds its task while the request is out and lets go after it', async () => {
    let leased = false;
    const r = makeHost(base, { requests: { generateMusic: vi.fn(async () => { leased = isTaskLeased((r.node().mediaTask as { operationId: string }).operationId); return twoTracks; }) } });
    await runSunoAdvancedAction(r.host, { action: 'extend' });
    expect(leased).toBe(true);
    expect(isTaskLeased((r.node().mediaTask as { operationId: string }).operationId)).toBe(false);
  });

  it('a cover without prompt records the style; 0 official points send no event', async () => {
    const generateMusic = vi.fn(async () => ({ url: 'https://cdn/c.mp3', requestedModel: 'suno_music', billing: { pointsConsumed: 0 } }));
    const r = makeHost({ ...base, name: '', audioStyle: ' 爵士 ' }, { requests: { generateMusic } });
    await runSunoAdvancedAction(r.host, { action: 'cover' });
    expect(r.history).toMatchObject([{ nodeName: '音频 · 风格翻唱 · 第一首', promptText: '风格翻唱：爵士' }]);
    expect(r.charges).toEqual([]);
  });

  it('a still-running task stays processing and returns; another failure marks the task failed and throws', async () => {
    const stillRunning = makeHost(base, { requests: { generateMusic: vi.fn(async () => Promise.reject(new MediaTaskStillProcessingError('仍在生成', 'tid-9'))) } });
    await runSunoAdvancedAction(stillRunning.host, { action: 'stems' });
    expect(stillRunning.node()).toMatchObject({ generationStatus: 'processing', mediaTask: { taskId: 'tid-9', phase: 'processing' } });

    const failing = makeHost(base, { requests: { generateMusic: vi.fn(async () => Promise.reject(new Error('音乐生成失败：任务状态为 failed'))) } });
    await expect(runSunoAdvancedAction(failing.host, { action: 'extend' })).rejects.toThrow('任务状态为 failed');
    expect(failing.node()).toMatchObject({ generationStatus: 'failed', generationError: '音乐生成失败：任务状态为 failed', mediaTask: { phase: 'failed' } });
  });

  it('on a relay estimates 0, leaves the balance unset and sends no event', async () => {
    const generateMusic = vi.fn(async () => ({ ...twoTracks, billing: { pointsConsumed: 9, pointsBalance: 1 } }));
    const r = makeHost(base, { requests: { generateMusic } }, relay);
    await runSunoAdvancedAction(r.host, { action: 'extend' });
    expect((generateMusic.mock.calls[0] as unknown[])[2]).toBe('suno-relay');
    expect(r.node()).toMatchObject({ generationEstimatedPoints: 0, generationActualPoints: 0 });
    expect(r.node().generationPointsBalance).toBeUndefined();
    expect(r.charges).toEqual([]);
  });
});

describe('cloneVoice', () => {
  const node: NodeRecordLike = { id: 'a', type: 'audio', audioCloneFileId: 'file-1', audioCloneRouteId: 'route-1' };
  const minimax = model('minimax-speech-2.6-hd');

  it('without a new file reuses the stored file and route and skips "uploading"', async () => {
    const createVoiceClone = vi.fn(async () => ({ voiceId: 'VoiceAbc123', previewUrl: 'https://cdn/p.mp3' }));
    const upload = vi.fn();
    const r = makeHost(node, { chosenModel: minimax, requests: { createVoiceClone, uploadVoiceCloneSample: upload } });
    await cloneVoice(r.host, { voiceId: 'VoiceAbc123' });
    expect(upload).not.toHaveBeenCalled();
    expect(r.updates.map((u) => u.audioCloneStatus)).toEqual(['cloning', 'ready']);
    const [, , , fileId, options] = createVoiceClone.mock.calls[0] as unknown as [string, string, string, string, { routeId: string; operationId: string }];
    expect(fileId).toBe('file-1');
    expect(options.routeId).toBe('route-1');
    expect(options.operationId).toMatch(/^mivo-voice-clone-[0-9a-f-]{36}$/);
    expect(r.node()).toMatchObject({ audioCustomVoiceId: 'VoiceAbc123', audioCloneRouteId: 'route-1', audioClonePreviewUrl: 'https://cdn/p.mp3' });
  });

  it('with a file uploads first and pins the create to the upload route; a failure ends "failed" and throws', async () => {
    const file = new File(['x'], 'me.mp3', { type: 'audio/mpeg' });
    const upload = vi.fn(async () => ({ fileId: 'file-2', routeId: 'route-2', provider: 'minimax' }));
    const createVoiceClone = vi.fn(async () => Promise.reject(new Error('创建克隆音色失败：bad')));
    const r = makeHost({ id: 'a', type: 'audio' }, { chosenModel: minimax, requests: { uploadVoiceCloneSample: upload, createVoiceClone } });
    await expect(cloneVoice(r.host, { file, voiceId: 'VoiceAbc123' })).rejects.toThrow('创建克隆音色失败：bad');
    expect(r.updates.map((u) => u.audioCloneStatus)).toEqual(['uploading', 'cloning', 'failed']);
    expect((createVoiceClone.mock.calls[0] as unknown[])[4]).toMatchObject({ routeId: 'route-2' });
    expect(r.node()).toMatchObject({ audioCloneFileId: 'file-2', audioCloneRouteId: 'route-2', audioCloneError: '创建克隆音色失败：bad' });
  });

  it('a creation that did not say how it ended is asked for again under the same operation id; a settled one gets a new id', async () => {
    const createVoiceClone = vi.fn().mockRejectedValueOnce(new MediaTaskStillProcessingError('仍在创建')).mockRejectedValueOnce(new Error('创建克隆音色失败：bad')).mockResolvedValue({ voiceId: 'VoiceAbc123' });
    const r = makeHost(node, { chosenModel: minimax, requests: { createVoiceClone } });
    const ids = async () => {
      await cloneVoice(r.host, { voiceId: 'VoiceAbc123' }).catch(() => undefined);
      return (createVoiceClone.mock.calls.at(-1) as unknown as [string, string, string, string, { operationId: string }])[4].operationId;
    };
    const [first, second, third] = [await ids(), await ids(), await ids()];
    expect(second).toBe(first);
    expect(third).not.toBe(first);
    expect(r.node()).toMatchObject({ audioCloneStatus: 'ready' });
    expect(r.node().audioClonePending).toBeUndefined();
  });

  it('a second clone of the node while one runs is refused and leaves the running one alone', async () => {
    let finish: (v: { voiceId: string }) => void = () => {};
    const createVoiceClone = vi.fn(async () => ({ voiceId: 'VoiceAbc123' }));
    createVoiceClone.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    const r = makeHost(node, { chosenModel: minimax, requests: { createVoiceClone } });
    const first = cloneVoice(r.host, { voiceId: 'VoiceAbc123' });
    await vi.waitFor(() => expect(createVoiceClone).toHaveBeenCalledTimes(1), { timeout: 60_000 });
    await expect(cloneVoice(r.host, { voiceId: 'VoiceAbc123' })).rejects.toThrow(audioActionTexts.cloneRunning);
    expect(r.node().audioCloneStatus).toBe('cloning');
    finish({ voiceId: 'VoiceAbc123' });
    await first;
    expect(r.node().audioCloneStatus).toBe('ready');
    await cloneVoice(r.host, { voiceId: 'VoiceAbc123' });
    expect(createVoiceClone).toHaveBeenCalledTimes(2);
  });

  it('a missing relay address ends "failed" with its text', async () => {
    const r = makeHost(node, { chosenModel: minimax }, new Error('当前模型已启用自有中转，请先填写中转地址。'));
    await expect(cloneVoice(r.host, { voiceId: 'VoiceAbc123' })).rejects.toThrow('中转地址');
    expect(r.node()).toMatchObject({ audioCloneStatus: 'failed', audioCloneError: '当前模型已启用自有中转，请先填写中转地址。' });
  });
});

describe('assistant and workbench props', () => {
  it('chooses the prompt by mode and audio mode and asks the assistant model without web search', async () => {
    expect(textAssistantSystemPrompt('lyrics', 'speech')).toMatch(/^你是专业中文歌曲作词/);
    expect(textAssistantSystemPrompt('sound-design', 'sound-design')).toMatch(/^你是专业影视声音设计/);
    expect(textAssistantSystemPrompt('sound-design', 'speech')).toMatch(/^你是专业台词与口播/);
    expect(textAssistantSystemPrompt('sound-design', 'music')).toMatch(/编曲描述/);
    const chatCompletion = vi.fn(async () => '答');
    const r = makeHost({ id: 'a', type: 'audio', audioAssistantModelId: 'minimax-m2.7' }, { requests: { chatCompletion } });
    expect(await runTextAssistant(r.host, '主题', 'lyrics')).toBe('答');
    const call = chatCompletion.mock.calls[0] as unknown as [string, string, string, { role: string }[], unknown];
    expect(call[2]).toBe('minimax-m2.7');
    expect(call[3].map((m) => m.role)).toEqual(['system', 'user']);
    expect(call[4]).toBeUndefined();
    expect(r.updates).toEqual([]);
  });

  it('fills the props from node, model and route', () => {
    const relayLlm: ModelConfig = { ...model('minimax-m2.7'), customRelayEnabled: true, customRelayModelId: ' mm-relay ' };
    const props = audioWorkbenchProps({ node: { id: 'a', type: 'audio', audioAssistantModelId: relayLlm.id }, models: [suno, relayLlm], chosenModel: suno, routeCapabilities: { sunoAdvancedActions: ['extend', 'stems'] } });
    expect(props).toMatchObject({ modelName: 'Suno 5.5', modelId: 'suno_music', textAssistantModelName: 'MiniMax M2.7 · mm-relay', selectedTextAssistantModelId: relayLlm.id, sunoAdvancedActions: ['extend', 'stems'], voiceCloneBillingLabel: '官方线路预计 150 星辰点，以服务端结算为准' });
    const onRelay = audioWorkbenchProps({ node: { id: 'a', type: 'audio', historyModelUnavailable: true }, models: [], chosenModel: { ...suno, customRelayEnabled: true }, routeCapabilities: { sunoAdvancedActions: ['extend'] } });
    expect(onRelay).toMatchObject({ modelName: '历史模型未记录', sunoAdvancedActions: [], voiceCloneBillingLabel: '自有中转由上游计费，不扣星辰点', textAssistantModels: [] });
  });
});

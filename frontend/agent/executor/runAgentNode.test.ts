import { describe, expect, it, vi } from 'vitest';
import { buildNodeInsertion, findFreeSpot } from '../../canvas/graph/factories';
import { validateConnection } from '../../canvas/interaction/edges';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import { planImageRequest } from '../../generation/models/imageModels';
import { createMediaTask, markTaskSubmitted, unknownGraceUntil, type MediaTask } from '../../generation/requests/mediaTask';
import { MediaTaskStillProcessingError } from '../../generation/requests/requestBase';
import { isTaskLeased, leaseTask } from '../../generation/requests/taskLeases';
import { executeAgentCommands } from './executeCommands';
import type { AgentRunRequests } from './runAgentNode';
import { fakeHost } from './testSupport/fakeHost';
import { registerBuiltinNodeKinds } from '../../nodes/kinds';

registerBuiltinNodeKinds();

const helpers = { buildNodeInsertion, findFreeSpot, validateConnection };
const node = (id: string, over: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'text', x: 0, y: 0, name: id, ...over });
const edge = (source: string, target: string): CanvasEdgeRecord => ({ id: `edge-${source}`, source, sourceHandle: 'right', target, targetHandle: 'left' });

const official = { apiBase: '', apiKey: '', usesCustomRelay: false, relayProtocol: 'openai-v1' };
const relay = { apiBase: 'https://relay.example', apiKey: 'k', usesCustomRelay: true, relayProtocol: 'openai-v1' };

function requests(over: Partial<AgentRunRequests> = {}, route = official) {
  const fail = (name: string) => vi.fn(async () => Promise.reject(new Error(`${name} not expected`)));
  return {
    getGlobalApiKey: vi.fn(async () => ''),
    resolveRelay: vi.fn((model) => ({ ...route, requestModelId: route.usesCustomRelay ? 'relay-model' : model.modelId || model.id })),
    chatCompletion: fail('chatCompletion'),
    visionChatCompletion: fail('visionChatCompletion'),
    generateImages: fail('generateImages'),
    editImages: fail('editImages'),
    resumeImageTask: fail('resumeImageTask'),
    recoverImageRequest: fail('recoverImageRequest'),
    generateVideo: fail('generateVideo'),
    resumeVideoTask: fail('resumeVideoTask'),
    findVideoTaskByOperation: fail('findVideoTaskByOperation'),
    generateSpeech: fail('generateSpeech'),
    generateMusic: fail('generateMusic'),
    pollMusicTask: fail('pollMusicTask'),
    recoverAudioRequest: fail('recoverAudioRequest'),
    emitStarCharge: vi.fn(),
    ...over,
  } as AgentRunRequests & Record<string, ReturnType<typeof vi.fn>>;
}

async function run(nodes: CanvasNodeRecord[], req: AgentRunRequests, options: { edges?: CanvasEdgeRecord[]; count?: number; target?: string } = {}) {
  const host = fakeHost(helpers, { nodes, edges: options.edges ?? [], over: { requests: req } });
  const [result] = await executeAgentCommands([{ action: 'node.run', node: options.target ?? nodes[nodes.length - 1].id, count: options.count ?? 1 }], host.props, host.working);
  const target = host.state.nodes.find((n) => n.id === (options.target ?? nodes[nodes.length - 1].id));
  return { ...host, result, target };
}

describe('node.run preparation', () => {
  it.each(['doodle', '3d'])('a %s node is refused and marked failed', async (type) => {
    const { result, target } = await run([node('d', { type })], requests());
    expect(result).toEqual({ ok: false, action: 'node.run', message: '首版仅支持运行 Text、Image、Video 或 Audio 节点' });
    expect(target).toMatchObject({ generationStatus: 'failed', generationError: '首版仅支持运行 Text、Image、Video 或 Audio 节点' });
  });

  it('a model that matches nothing fails before any request', async () => {
    const req = requests();
    const { result, target } = await run([node('i', { type: 'image', promptText: '猫', generationModelId: 'gone-model' })], req);
    expect(result.message).toBe('未找到指定模型“gone-model”，请检查模型 ID 或显示名称');
    expect(target?.generationStatus).toBe('failed');
    expect(req.resolveRelay).not.toHaveBeenCalled();
  });

  it('a node another run still drives is left alone', async () => {
    const task = createMediaTask('image', 'gpt-image-2');
    const release = leaseTask(task.operationId);
    const original = node('i', { type: 'image', promptText: '猫', mediaTask: task, generationStatus: 'pending' });
    const { result, target } = await run([original], requests());
    release();
    expect(result).toEqual({ ok: false, action: 'node.run', message: '节点“i”正在生成，请等当前这次生成结束后再运行。' });
    expect(target).toBe(original);
  });
});

describe('text runs', () => {
  it.each([
    [['上游一'], [{ role: 'system', content: '上游参考内容：\n上游一' }, { role: 'user', content: '继续生成' }]],
    [['上游一', '上游二'], [{ role: 'system', content: '上游参考内容：\n上游一\n\n---\n\n上游二' }, { role: 'user', content: '继续生成' }]],
  ])('upstream texts %j become one system message', async (texts, messages) => {
    const req = requests({ chatCompletion: vi.fn(async () => '答案') });
    const upstream = texts.map((t, i) => node(`u${i}`, { content: `  ${t} ` }));
    const { result, target, state } = await run([...upstream, node('t', { content: ' ' })], req, { edges: upstream.map((u) => edge(u.id, 't')) });
    expect(req.chatCompletion).toHaveBeenCalledWith('', '', 'deepseek-v4-flash', messages);
    expect(result).toEqual({ ok: true, action: 'node.run', message: '节点“t”文字生成完成。' });
    expect(target).toMatchObject({ content: '答案', generationStatus: 'success', generationModelId: 'deepseek-v4-flash', generationCount: 1 });
    expect(state.history).toEqual([expect.objectContaining({ type: 'text', content: '答案', nodeName: 't', modelName: 'DeepSeek V4 Flash', requestModelId: 'deepseek-v4-flash' })]);
    expect(state.assets).toEqual([]);
  });
});

describe('image runs', () => {
  it('official, three images without billing figures: three times the estimate, one charge, three entries', async () => {
    const estimate = planImageRequest('gpt-image-2', '1K').estimatedPoints;
    const req = requests({
      generateImages: vi.fn(async (_b, _k, _m, _p, _s, _n, options) => {
        expect(isTaskLeased(options?.operationId)).toBe(true);
        return { urls: ['u1', 'u2', 'u3'], requestedModel: 'gpt-image-2', executionMode: 'sync' as const };
      }),
    });
    const { result, target, state, props } = await run([node('i', { type: 'image', name: '海报', promptText: '日落', generationModelId: 'gpt-image-2' })], req, { count: 3 });
    expect(req.generateImages).toHaveBeenCalledWith('', '', expect.any(String), '日落', expect.stringMatching(/^\d+x\d+$/), 3, expect.objectContaining({ quality: 'medium' }));
    expect(result.message).toBe(`节点“海报”生成完成，消耗 ${3 * estimate} 点。`);
    expect(target).toMatchObject({ content: 'u1', generationStatus: 'success', generationCount: 3, generationActualPoints: 3 * estimate, autoFitImageOnLoad: true });
    expect((target?.mediaTask as MediaTask).phase).toBe('success');
    expect((target?.mediaTask as MediaTask).billingReported).toBe(true);
    expect(req.emitStarCharge).toHaveBeenCalledTimes(1);
    expect(props.reserveCredits).toHaveBeenCalledWith(expect.objectContaining({ label: '海报', estimatedPoints: 3 * estimate }));
    expect(props.settleCredits).toHaveBeenCalledWith('cloud-credit-1', expect.objectContaining({ actualPoints: 3 * estimate }));
    expect(state.history.map((h) => h.nodeName)).toEqual(['海报 1', '海报 2', '海报 3']);
    expect(state.assets.map((a) => a.name)).toEqual(['海报 3', '海报 2', '海报 1']);
    expect(isTaskLeased((target?.mediaTask as MediaTask).operationId)).toBe(false);
  });

  it('on a relay: no reservation, no charge, no fallbacks, and the relay text', async () => {
    const req = requests({ editImages: vi.fn(async () => ({ urls: ['r1'], requestedModel: 'relay-model', executionMode: 'sync' as const })) }, relay);
    const upstream = node('src', { type: 'image', content: 'data:image/png;base64,AAAA' });
    const { result, target, props } = await run([upstream, node('i', { type: 'image' })], req, { edges: [edge('src', 'i')] });
    expect(req.editImages).toHaveBeenCalledWith('https://relay.example', 'k', 'relay-model', '', ['data:image/png;base64,AAAA'], expect.any(String), 1, expect.objectContaining({ fallbackModels: [] }));
    expect(result.message).toBe('节点“i”生成完成，自有中转不扣星辰点。');
    expect(target).toMatchObject({ generationActualPoints: 0, generationEstimatedPoints: 0 });
    expect(props.reserveCredits).not.toHaveBeenCalled();
    expect(req.emitStarCharge).not.toHaveBeenCalled();
  });

  it('a request that is still running hands the task over as processing', async () => {
    const req = requests({
      generateImages: vi.fn(async () => {
        throw new MediaTaskStillProcessingError('图像任务已提交', 'task-9');
      }),
    });
    const { result, target, props } = await run([node('i', { type: 'image', promptText: '猫' })], req);
    expect(result).toEqual({ ok: true, action: 'node.run', message: '节点“i”仍在后台生成，已保存任务并继续查询，不会重复提交或扣点。' });
    const task = target?.mediaTask as MediaTask;
    expect(target?.generationStatus).toBe('processing');
    expect(task).toMatchObject({ phase: 'processing', taskId: 'task-9', creditReservationId: 'cloud-credit-1' });
    expect(props.refundCredits).not.toHaveBeenCalled();
    expect(isTaskLeased(task.operationId)).toBe(false);
  });

  it('a failing request refunds the reservation and fails node and task', async () => {
    const req = requests({ generateImages: vi.fn(async () => Promise.reject(new Error('图像生成失败：余额不足'))) });
    const { result, target, props } = await run([node('i', { type: 'image', promptText: '猫' })], req);
    expect(result).toEqual({ ok: false, action: 'node.run', message: '图像生成失败：余额不足' });
    expect(target).toMatchObject({ generationStatus: 'failed', generationError: '图像生成失败：余额不足' });
    expect((target?.mediaTask as MediaTask).phase).toBe('failed');
    expect(props.refundCredits).toHaveBeenCalledWith('cloud-credit-1', '图像生成失败：余额不足');
  });
});

describe('video and audio runs', () => {
  it('a video node whose only upstream is an image and whose prompt is empty is refused', async () => {
    const { result, target } = await run([node('src', { type: 'image', content: 'assets/a.png' }), node('v', { type: 'video' })], requests(), { edges: [edge('src', 'v')] });
    expect(result.message).toBe('Video 节点没有提示词或上游参考内容');
    expect(target?.generationStatus).toBe('failed');
  });

  it('an official video without billing figures reports no points and sends no charge', async () => {
    const req = requests({ generateVideo: vi.fn(async () => ({ url: 'v.mp4', taskId: 't', status: 'SUCCESS', requestedModel: 'doubao-seedance-2-0-fast-260128' })) });
    const { result, target, state } = await run([node('v', { type: 'video', name: '片头', promptText: '海浪', generationModelId: 'seedance-2.0-fast' })], req);
    expect(result.message).toBe('节点“片头”视频生成完成。');
    expect(target).toMatchObject({ content: 'v.mp4', generationStatus: 'success', generationModelId: 'doubao-seedance-2-0-fast-260128' });
    expect(target).not.toHaveProperty('generationActualPoints');
    expect(req.emitStarCharge).not.toHaveBeenCalled();
    expect(state.history[0]).toMatchObject({ type: 'video', nodeName: '片头', promptText: '海浪' });
  });

  it('a second run on a processing video task polls it and submits nothing', async () => {
    const task = markTaskSubmitted(createMediaTask('video', 'doubao-seedance-2-0-fast-260128'), 'vt-1');
    const req = requests({ resumeVideoTask: vi.fn(async () => ({ url: 'v2.mp4', taskId: 'vt-1', status: 'SUCCESS', requestedModel: 'x', billing: { pointsConsumed: 40, pointsBalance: 960 } })) });
    const { result, target } = await run([node('v', { type: 'video', promptText: '海浪', mediaTask: task, generationStatus: 'processing' })], req);
    expect(req.resumeVideoTask).toHaveBeenCalledWith('', '', 'doubao-seedance-2-0-fast-260128', 'vt-1', {});
    expect(req.generateVideo).not.toHaveBeenCalled();
    expect(result.message).toBe('节点“v”视频生成完成，消耗 40 点，剩余 960 点。');
    expect(target).toMatchObject({ content: 'v2.mp4', generationPointsBalance: 960 });
  });

  it('a relay video task without a task id fails with the relay text and submits nothing', async () => {
    const task = createMediaTask('video', 'seedance-2.0-fast', 'openai-v1');
    const req = requests({}, relay);
    const { result } = await run([node('v', { type: 'video', promptText: '海浪', mediaTask: task })], req);
    expect(result.message).toBe('自有中转没有返回可恢复的视频任务 ID，本次不会自动重新提交。');
    expect(req.generateVideo).not.toHaveBeenCalled();
  });

  it('official speech without billing figures reports 5 points', async () => {
    const req = requests({ generateSpeech: vi.fn(async () => ({ url: 'a.mp3', requestedModel: 'speech-2.6-hd' })) });
    const { result, target, state } = await run([node('a', { type: 'audio', promptText: '你好', generationModelId: 'minimax-speech-2.6-hd' })], req);
    expect(req.generateSpeech).toHaveBeenCalledWith('', '', 'speech-2.6-hd', '你好', expect.objectContaining({ voice: 'male-qn-qingse', speed: 1 }));
    expect(result.message).toBe('节点“a”语音生成完成，消耗 5 点。');
    expect(target).toMatchObject({ content: 'a.mp3', generationActualPoints: 5, generationEstimatedPoints: 5 });
    expect(req.emitStarCharge).toHaveBeenCalledWith(expect.objectContaining({ points: 5 }));
    expect(state.assets).toEqual([expect.objectContaining({ type: 'audio', data: 'a.mp3', name: 'a' })]);
  });
});

describe('a run begun in another project', () => {
  // Another project opens while the text run waits for its answer.
  const switchingHost = () => {
    let project = 'project-1';
    const req = requests({
      chatCompletion: vi.fn(async () => {
        project = 'project-2';
        return '答案';
      }),
    });
    return fakeHost(helpers, { nodes: [node('t', { promptText: '写诗' })], over: { requests: req, getProjectId: () => project } });
  };

  it('writes nothing into the project open now', async () => {
    const host = switchingHost();
    const [result] = await executeAgentCommands([{ action: 'node.run', node: 't', count: 1 }], host.props, host.working);
    expect(result).toEqual({ ok: false, action: 'node.run', message: '已切换到其他项目，节点“t”的文字结果没有写入。' });
    expect(host.state.nodes[0]).not.toHaveProperty('content');
    expect(host.state.nodes[0]).not.toHaveProperty('generationError');
    expect(host.state.history).toEqual([]);
  });

  it('leaves the rest of its batch undone, and a batch written for another project does nothing', async () => {
    const host = switchingHost();
    const results = await executeAgentCommands(
      [
        { action: 'node.run', node: 't', count: 1 },
        { action: 'node.create', type: 'text', name: '续篇' },
        { action: 'node.delete', node: 't' },
      ],
      host.props,
      host.working,
    );
    expect(results.slice(1)).toEqual([
      { ok: false, action: 'node.create', message: '已切换到其他项目，这条命令没有执行。' },
      { ok: false, action: 'node.delete', message: '已切换到其他项目，这条命令没有执行。' },
    ]);
    expect(host.state.nodes.map((n) => n.id)).toEqual(['t']);
    expect(host.calls).toEqual([]);

    const late = await executeAgentCommands([{ action: 'canvas.inspect' }], host.props, host.working, 'project-1');
    expect(late).toEqual([{ ok: false, action: 'canvas.inspect', message: '已切换到其他项目，这条命令没有执行。' }]);
  });
});

describe('a task whose automatic polling ended', () => {
  it('is asked about again, never submitted a second time', async () => {
    const task = { ...markTaskSubmitted(createMediaTask('image', 'gpt-image-2'), 'it-1'), phase: 'attention' as const, error: '图片任务等待时间较长' };
    const req = requests({ recoverImageRequest: vi.fn(async () => ({ urls: ['late.png'], requestedModel: 'gpt-image-2', executionMode: 'sync' as const, billing: { pointsConsumed: 8 } })) });
    const { result, target } = await run([node('i', { type: 'image', promptText: '猫', generationModelId: 'gpt-image-2', mediaTask: task, generationStatus: 'attention' })], req);
    expect(req.recoverImageRequest).toHaveBeenCalledWith('gpt-image-2', task.operationId, undefined, unknownGraceUntil(task));
    expect(req.generateImages).not.toHaveBeenCalled();
    expect(result.message).toBe('节点“i”生成完成，消耗 8 点。');
    expect(target).toMatchObject({ content: 'late.png', generationStatus: 'success', mediaTask: { operationId: task.operationId, phase: 'success' } });
  });
});

describe('a continued task whose query gets no word from the service', () => {
  const dropped = new TypeError('Load failed');
  const busy = Object.assign(new Error('查询云端视频任务失败：503'), { status: 503 });
  const gone = Object.assign(new Error('没有找到这个请求'), { name: 'CloudApiError', status: 404 });
  it.each([
    ['a video lookup is dropped', 'video', 'findVideoTaskByOperation', dropped, 'pending'],
    ['an image recovery answers 503', 'image', 'recoverImageRequest', busy, 'processing'],
    ['an audio recovery is dropped', 'audio', 'recoverAudioRequest', dropped, 'processing'],
    ['the service does not know the image task', 'image', 'recoverImageRequest', gone, 'failed'],
  ] as const)('%s: the task is handed to the node as it stood, or fails on the service\'s word', async (_, kind, request, error, phase) => {
    const model = { video: 'doubao-seedance-2-0-fast-260128', image: 'gpt-image-2', audio: 'speech-2.6-hd' }[kind];
    const created = createMediaTask(kind, model);
    const task = kind === 'video' ? created : { ...created, phase: 'processing' as const };
    const chosen = { video: 'seedance-2.0-fast', image: 'gpt-image-2', audio: 'minimax-speech-2.6-hd' }[kind];
    const req = requests({ [request]: vi.fn(async () => Promise.reject(error)) });
    const { result, target } = await run([node('n', { type: kind, promptText: '海浪', generationModelId: chosen, mediaTask: task, generationStatus: task.phase })], req);
    expect(target?.mediaTask).toMatchObject({ operationId: task.operationId, phase });
    expect(result.ok).toBe(phase !== 'failed');
    expect(req.generateImages).not.toHaveBeenCalled();
    expect(req.generateVideo).not.toHaveBeenCalled();
  });
});

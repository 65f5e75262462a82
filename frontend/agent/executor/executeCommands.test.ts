import { describe, expect, it } from 'vitest';
import { buildNodeInsertion, findFreeSpot } from '../../canvas/graph/factories';
import { validateConnection } from '../../canvas/interaction/edges';
import { clampNodeIntoView } from '../../canvas/view/viewport';
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import { parseAgentCommands, type AgentCommand } from '../commands/agentCommands';
import { executeAgentCommands } from './executeCommands';
import { fakeHost } from './testSupport/fakeHost';

const helpers = { buildNodeInsertion, findFreeSpot, validateConnection };
const node = (id: string, over: Partial<CanvasNodeRecord> = {}): CanvasNodeRecord => ({ id, type: 'text', x: 0, y: 0, name: id, ...over });
const edge = (source: string, target: string): CanvasEdgeRecord => ({ id: `edge-${source}-${target}`, source, sourceHandle: 'right', target, targetHandle: 'left' });
const commands = (text: string) => parseAgentCommands(text) as AgentCommand[];

async function run(text: string, options: Parameters<typeof fakeHost>[1] = {}) {
  const host = fakeHost(helpers, options);
  const results = await executeAgentCommands(commands(text), host.props, host.working);
  return { ...host, results };
}

describe('node.create', () => {
  it('places a list of nodes without positions in one row about the view centre', async () => {
    const { state, results, working } = await run('[{"action":"node.create","type":"text"},{"action":"node.create","type":"image"},{"action":"node.create","type":"audio","x":5}]');
    expect(results.map((r) => r.ok)).toEqual([true, true, true]);
    expect(state.nodes.map((n) => [n.type, n.x, n.y])).toEqual([
      ['text', -420, 0],
      ['image', 0, 0],
      ['audio', 420, 0],
    ]);
    expect(working.nodes.current).toEqual(state.nodes);
    expect(state.selected).toEqual([state.nodes[2].id]);
  });

  it('takes an exact position as given, over another node, without shifting the row', async () => {
    const { state } = await run(
      '[{"action":"node.create","type":"text","x":0,"y":0},{"action":"node.create","type":"text"},{"action":"node.create","type":"text"}]',
      { nodes: [node('a')] },
    );
    expect(state.nodes.slice(1).map((n) => [n.x, n.y])).toEqual([
      [0, 0],
      // The row's seeds (-210, 0) and (210, 0) are crowded by the two nodes at the centre: the cells above.
      [-210, -228],
      [210, -228],
    ]);
  });

  it('puts a single node at the free spot nearest the view centre', async () => {
    const { state } = await run('{"action":"node.create","type":"text"}', { nodes: [node('a', { x: 100, y: 50 })], center: { x: 100, y: 50 } });
    expect([state.nodes[1].x, state.nodes[1].y]).toEqual([100, -178]);
    // A prompt bar that shows over the view centre is kept clear of, like a node.
    const bar = { x: 0, y: 0, width: 560, height: 240 };
    const barred = await run('{"action":"node.create","type":"text"}', { over: { openPromptBarZones: () => [bar] } });
    const n = barred.state.nodes[0];
    expect(Math.abs(n.x) < (560 + 320) / 2 && Math.abs(n.y) < (240 + 180) / 2).toBe(false);
  });

  it('keeps nodes without positions inside the visible canvas, clear of the rail and the agent column', async () => {
    // A 1280 × 800 stage at zoom 1 centred on (0, 0); the rail covers 96 px at the left, the column 420 at the right.
    const view = { canvasWidth: 1280, canvasHeight: 800, pan: { x: 640, y: 400 }, scale: 1, padding: 64, leftInset: 96, rightInset: 420 };
    const constrainNodeToViewport = (x: number, y: number, width: number, height: number) => clampNodeIntoView({ ...view, x, y, width, height });
    const { state } = await run('[{"action":"node.create","type":"text"},{"action":"node.create","type":"image"},{"action":"node.create","type":"video"},{"action":"node.create","type":"text","x":-900,"y":0}]', {
      over: { constrainNodeToViewport },
    });
    const [left, right] = [-640 + 96 + 64 + 160, 640 - 420 - 64 - 160];
    for (const n of state.nodes.slice(0, 3)) {
      expect(n.x).toBeGreaterThanOrEqual(left);
      expect(n.x).toBeLessThanOrEqual(right);
      expect(Math.abs(n.y)).toBeLessThanOrEqual(400 - 64 - 90);
    }
    for (const [i, a] of state.nodes.slice(0, 3).entries())
      for (const b of state.nodes.slice(i + 1, 3)) expect(Math.abs(a.x - b.x) >= 368 || Math.abs(a.y - b.y) >= 228).toBe(true);
    // A position the command gives is kept, in view or not.
    expect([state.nodes[3].x, state.nodes[3].y]).toEqual([-900, 0]);
  });

  describe('two nodes of one reply in a view with little room', () => {
    // Centres allowed at x −190…190, y −200…200 about the view centre (0, 0).
    const view = { canvasWidth: 1060, canvasHeight: 800, pan: { x: 530, y: 400 }, scale: 1, padding: 64 };
    const constrainNodeToViewport = (x: number, y: number, width: number, height: number) => clampNodeIntoView({ ...view, x, y, width, height });
    const meet = (a: CanvasNodeRecord, b: CanvasNodeRecord) => Math.abs(a.x - b.x) < ((a.width ?? 320) + (b.width ?? 320)) / 2 && Math.abs(a.y - b.y) < ((a.height ?? 180) + (b.height ?? 180)) / 2;
    it.each([
      // Tall nodes at both sides leave the column x −25…25 free, off the spots stepped through
      // from the seeds ±210; a low one in the middle leaves it free above and below.
      ['room between the spots', [node('l', { x: -393, width: 320, height: 400 }), node('r', { x: 393, width: 320, height: 400 }), node('m', { y: -10, width: 240, height: 10 })], true],
      // A node over the whole view: both go where the rings find room beyond it, not onto one spot.
      ['no room', [node('big', { width: 1200, height: 900 })], false],
    ])('%s', async (_name, nodes, inView) => {
      const { state } = await run('[{"action":"node.create","type":"text"},{"action":"node.create","type":"text"}]', { nodes, over: { constrainNodeToViewport } });
      const made = state.nodes.slice(nodes.length);
      expect(made).toHaveLength(2);
      for (const n of made) for (const m of state.nodes) if (m !== n) expect(meet(n, m), JSON.stringify([n, m])).toBe(false);
      for (const n of made) expect(Math.abs(n.x) <= 190 && Math.abs(n.y) <= 200, JSON.stringify(n)).toBe(inView);
    });
  });

  it('writes every field of its type and removes the type defaults the command leaves out', async () => {
    const { state, results } = await run(
      '[{"action":"node.create","type":"video","name":"片头","videoDuration":8,"resolution":"2K"},{"action":"node.create","type":"image","model":"Image 2","imageQuality":"high","videoDuration":3},{"action":"node.create","type":"3d","model":"mesh-x"}]',
    );
    expect(results.map((r) => r.message)).toEqual(['已创建 video 节点“片头”。', expect.stringMatching(/^已创建 image 节点“[0-9a-z]{9}”。$/), expect.stringMatching(/^已创建 3d 节点“/)]);
    const [video, image, mesh] = state.nodes;
    expect(video).toEqual({ id: video.id, type: 'video', x: -420, y: 0, name: '片头', content: '', promptText: '', videoGenerationMode: 'auto', videoDuration: 8 });
    expect(image).toMatchObject({ generationModelId: 'gpt-image-2', imageQuality: 'high' });
    expect(image).not.toHaveProperty('videoDuration');
    expect(mesh.generationModelId).toBe('mesh-x');
  });

  it('a model that matches nothing creates nothing and does not advance the row', async () => {
    const { state, results } = await run('[{"action":"node.create","type":"image","model":"no-such"},{"action":"node.create","type":"text"},{"action":"node.create","type":"text"}]');
    expect(results[0]).toEqual({ ok: false, action: 'node.create', message: '未找到指定模型“no-such”，请检查模型 ID 或显示名称' });
    expect(state.nodes.map((n) => n.x)).toEqual([-420, 0]);
  });

  it('reports a refused insertion as a failure', async () => {
    const { results, working } = await run('{"action":"node.create","type":"text"}', { over: { commitGraphInsertSafely: async () => undefined } });
    expect(results).toEqual([{ ok: false, action: 'node.create', message: '创建节点失败' }]);
    expect(working.nodes.current).toEqual([]);
  });
});

describe('node.update, node.delete and references', () => {
  const twins = [node('a', { name: '封面' }), node('b', { name: '封面', type: 'image' }), node('c', { name: '视频', type: 'video' })];

  it.each([
    ['a name two nodes share', '封面', '节点名称“封面”不唯一，请使用节点 ID'],
    ['a name with spaces around it', ' 视频 ', '未找到节点“ 视频 ”'],
    ['a name no node has', '音乐', '未找到节点“音乐”'],
  ])('%s fails and changes nothing', async (_, ref, message) => {
    const { results, state, calls } = await run(JSON.stringify({ action: 'node.update', node: ref, name: 'x' }), { nodes: twins });
    expect(results).toEqual([{ ok: false, action: 'node.update', message }]);
    expect(state.nodes).toBe(twins);
    expect(calls).toEqual([]);
  });

  it('updates by id with only the fields carried, whatever the type', async () => {
    const { results, state, calls } = await run('{"action":"node.update","node":"b","prompt":"夜景","videoDuration":4,"model":"nano banana"}', { nodes: twins });
    expect(results[0]).toEqual({ ok: true, action: 'node.update', message: '已更新节点“封面”。' });
    expect(state.nodes[1]).toEqual({ ...twins[1], promptText: '夜景', videoDuration: 4, generationModelId: 'gemini-2.5-flash-image' });
    expect(calls).toEqual(['undo step']);
  });

  it('a video model named by a provider id resolves to its catalog model', async () => {
    const { state } = await run('{"action":"node.update","node":"c","model":"doubao-seedance-2-0-fast"}', { nodes: twins });
    expect(state.nodes[2].generationModelId).toBe('doubao-seedance-2-0-fast-260128');
  });

  it('deletes a node with its incoming and outgoing edges', async () => {
    const { results, state } = await run('{"action":"node.delete","node":"b"}', { nodes: twins, edges: [edge('a', 'b'), edge('b', 'c'), edge('a', 'c')] });
    expect(results[0].message).toBe('已删除节点“封面”及相关连线。');
    expect(state.nodes.map((n) => n.id)).toEqual(['a', 'c']);
    expect(state.edges.map((e) => e.id)).toEqual(['edge-a-c']);
  });
});

describe('node.connect', () => {
  it('joins once per direction; an existing edge is a success without a step', async () => {
    const { results, state, calls } = await run('[{"action":"node.connect","source":"a","target":"b"},{"action":"node.connect","source":"b","target":"a"}]', {
      nodes: [node('a'), node('b')],
      edges: [edge('a', 'b')],
    });
    expect(results.map((r) => r.message)).toEqual(['已连接“a”到“b”。', '已连接“b”到“a”。']);
    expect(state.edges.map((e) => [e.source, e.target])).toEqual([
      ['a', 'b'],
      ['b', 'a'],
    ]);
    expect(state.edges[1]).toMatchObject({ sourceHandle: 'right', targetHandle: 'left', id: expect.stringMatching(/^edge-[0-9a-z]{9}$/) });
    expect(calls).toEqual(['undo step']);
  });

  it.each([
    ['a fifth image into a video node', 'i5', 'v', '多参最多支持 4 张图片。'],
    ['a node to itself', 'v', 'v', '节点不能连接到自身。'],
  ])('the workspace refuses %s', async (_, source, target, message) => {
    const images = ['i1', 'i2', 'i3', 'i4', 'i5'].map((id) => node(id, { type: 'image' }));
    // A model without reference limits of its own takes four images.
    const video = node('v', { type: 'video', generationModelId: 'studio-video-x' });
    const { results, state } = await run(JSON.stringify({ action: 'node.connect', source, target }), {
      nodes: [...images, video],
      edges: ['i1', 'i2', 'i3', 'i4'].map((id) => edge(id, 'v')),
    });
    expect(results).toEqual([{ ok: false, action: 'node.connect', message }]);
    expect(state.edges).toHaveLength(4);
  });
});

describe('a batch', () => {
  it('goes on after a failing command and answers one result per command', async () => {
    const { results, state } = await run(
      '[{"action":"node.update","node":"a","name":"甲"},{"action":"node.delete","node":"zz"},{"action":"node.connect","source":"甲","target":"b"},{"action":"canvas.inspect"}]',
      { nodes: [node('a'), node('b')] },
    );
    expect(results.map((r) => [r.ok, r.action])).toEqual([
      [true, 'node.update'],
      [false, 'node.delete'],
      [true, 'node.connect'],
      [true, 'canvas.inspect'],
    ]);
    expect(results[3].message).toBe('画布有 2 个节点、1 条连线。');
    expect(state.edges).toHaveLength(1);
  });
});

// The command loop of the agent executor: each command carried out to completion before
// the next, on working lists that start from the canvas and take every change of the
// list at once; a failing command never stops the list.
import type { CanvasEdgeRecord, CanvasNodeRecord } from '../../core/records';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import type { AgentCommand, AgentNodeSettings } from '../commands/agentCommands';
import { agentPlacedNodeSize, agentPlacementGap, needsPlacement, placementSeed } from './placement';
import { agentReferenceTexts, findAgentModel, modelCategoryOfNodeType, resolveAgentNode } from './references';
import { runAgentNode, type AgentRunContext } from './runAgentNode';
import type { AgentCommandResult, AgentExecutorProps, AgentWorkingRefs } from './types';

export const agentExecutorTexts = Object.freeze({
  inspected: (nodeCount: number, edgeCount: number) => `画布有 ${nodeCount} 个节点、${edgeCount} 条连线。`,
  created: (type: string, name: string) => `已创建 ${type} 节点“${name}”。`,
  createFailed: '创建节点失败',
  updated: (name: string) => `已更新节点“${name}”。`,
  deleted: (name: string) => `已删除节点“${name}”及相关连线。`,
  connected: (source: string, target: string) => `已连接“${source}”到“${target}”。`,
  projectSwitched: '已切换到其他项目，这条命令没有执行。',
});

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
export const nameOrId = (node: Pick<CanvasNodeRecord, 'id' | 'name'>) => (typeof node.name === 'string' && node.name ? node.name : node.id);

const randomBase36 = (length: number) => {
  const bytes = new Uint8Array(length);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => (b % 36).toString(36)).join('');
};
export const newAgentEdgeId = () => `edge-${randomBase36(9)}`;

/** Merges a patch into one node; a member written as undefined is absent afterwards. */
export function mergeNodePatch(nodes: readonly CanvasNodeRecord[], id: string, patch: Record<string, unknown>): readonly CanvasNodeRecord[] {
  let changed = false;
  const next = nodes.map((n) => {
    if (n.id !== id) return n;
    changed = true;
    const merged: CanvasNodeRecord = { ...n, ...patch };
    for (const [k, v] of Object.entries(patch)) if (v === undefined) delete merged[k];
    return merged;
  });
  return changed ? next : nodes;
}

const settingsFields: readonly [keyof AgentNodeSettings, string][] = [
  ['name', 'name'],
  ['content', 'content'],
  ['prompt', 'promptText'],
  ['aspectRatio', 'aspectRatio'],
  ['resolution', 'resolution'],
  ['imageQuality', 'imageQuality'],
  ['videoDuration', 'videoDuration'],
  ['videoResolution', 'videoResolution'],
  ['videoGenerateAudio', 'videoGenerateAudio'],
  ['audioTitle', 'audioTitle'],
  ['audioStyle', 'audioStyle'],
  ['audioInstrumental', 'audioInstrumental'],
  ['audioCustomMode', 'audioCustomMode'],
  ['audioSourceTaskId', 'audioSourceTaskId'],
  ['audioTracks', 'audioTracks'],
  ['audioActiveTrackIndex', 'audioActiveTrackIndex'],
];

const typeBoundFields: Readonly<Record<string, readonly (keyof AgentNodeSettings)[]>> = Object.freeze({
  image: ['resolution', 'imageQuality'],
  video: ['videoDuration', 'videoResolution', 'videoGenerateAudio'],
  audio: ['audioTitle', 'audioStyle', 'audioInstrumental', 'audioCustomMode', 'audioSourceTaskId', 'audioTracks', 'audioActiveTrackIndex'],
});
const allTypeBound = new Set(Object.values(typeBoundFields).flat());

/** The model id a command's `model` stands for: the found model's request id, else the text itself. */
function commandModelId(props: AgentExecutorProps, type: string, model: string | undefined): string | undefined {
  if (model === undefined) return undefined;
  const category = modelCategoryOfNodeType(type);
  const query = model.trim();
  if (!category || !query) return model;
  const found = findAgentModel(props.models, category, query);
  if (!found) throw new Error(agentReferenceTexts.modelMissing(query));
  return requestModelIdOf(found);
}

/** The members a created node takes from its command; every one is written, absent ones remove the type's default. */
export function createdNodeFields(command: Extract<AgentCommand, { action: 'node.create' }>, generationModelId: string | undefined): Record<string, unknown> {
  const fields: Record<string, unknown> = {
    name: command.name ?? '',
    content: command.content ?? '',
    promptText: command.prompt ?? '',
    generationModelId,
    aspectRatio: command.aspectRatio,
  };
  const own = new Set(typeBoundFields[command.type] ?? []);
  for (const [from, to] of settingsFields) {
    if (!allTypeBound.has(from)) continue;
    fields[to] = own.has(from) ? command[from] : undefined;
  }
  return fields;
}

/** The patch of a `node.update`: only the fields the command carries, whatever the node's type. */
export function updatePatch(command: Extract<AgentCommand, { action: 'node.update' }>, generationModelId: string | undefined): Record<string, unknown> {
  const patch: Record<string, unknown> = {};
  for (const [from, to] of settingsFields) if (command[from] !== undefined) patch[to] = command[from];
  if (generationModelId !== undefined) patch.generationModelId = generationModelId;
  return patch;
}

function withoutUndefined(node: CanvasNodeRecord): CanvasNodeRecord {
  const out = { ...node };
  for (const [k, v] of Object.entries(out)) if (v === undefined) delete out[k];
  return out;
}

/**
 * One batch of commands against the working lists. The commands belong to `projectId`
 * (default: the project open now): those still to come when another project is open are
 * not carried out, so that nothing meant for one canvas lands in another.
 */
export async function executeAgentCommands(
  commands: readonly AgentCommand[],
  props: AgentExecutorProps,
  working: AgentWorkingRefs,
  projectId: string | undefined = props.getProjectId?.(),
): Promise<AgentCommandResult[]> {
  const elsewhere = () => projectId !== undefined && !!props.getProjectId && props.getProjectId() !== projectId;
  let nodes = working.nodes.current;
  let edges = working.edges.current;
  const setWorkingNodes = (next: readonly CanvasNodeRecord[]) => {
    nodes = next;
    working.nodes.current = next;
  };
  const setWorkingEdges = (next: readonly CanvasEdgeRecord[]) => {
    edges = next;
    working.edges.current = next;
  };

  const placed = commands.filter(needsPlacement).length;
  const center = props.getViewportCenterWorld();
  let k = 0;

  const runContext: AgentRunContext = {
    props,
    nodes: () => nodes,
    edges: () => edges,
    patchNode: (id, patch, alsoWorking) => {
      props.setNodes((prev) => mergeNodePatch(prev, id, patch));
      if (alsoWorking) setWorkingNodes(mergeNodePatch(nodes, id, patch));
    },
  };

  async function perform(command: AgentCommand): Promise<string> {
    switch (command.action) {
      case 'canvas.inspect':
        return agentExecutorTexts.inspected(nodes.length, edges.length);
      case 'node.create': {
        const modelId = commandModelId(props, command.type, command.model);
        let x: number;
        let y: number;
        if (command.x !== undefined && command.y !== undefined) {
          x = command.x;
          y = command.y;
        } else {
          const seed = placementSeed(center, placed, k);
          ({ x, y } = props.findFreeSpot(seed.x, seed.y, nodes, { ...agentPlacedNodeSize, gap: agentPlacementGap, constrain: props.constrainNodeToViewport, keepClear: props.openPromptBarZones?.() }));
          k += 1;
        }
        const fresh = props.buildNodeInsertion(command.type, x, y).nodes[0];
        const node = withoutUndefined({ ...fresh, ...createdNodeFields(command, modelId) });
        const inserted = await props.commitGraphInsertSafely(`agent create ${command.type} node`, () => ({ nodes: [node], selectedIds: [node.id] }));
        if (!inserted) throw new Error(agentExecutorTexts.createFailed);
        setWorkingNodes([...nodes, node]);
        return agentExecutorTexts.created(command.type, nameOrId(node));
      }
      case 'node.update': {
        const node = resolveAgentNode(nodes, command.node);
        const patch = updatePatch(command, commandModelId(props, node.type, command.model));
        props.pushUndoSnapshot();
        props.setNodes((prev) => mergeNodePatch(prev, node.id, patch));
        setWorkingNodes(mergeNodePatch(nodes, node.id, patch));
        return agentExecutorTexts.updated(nameOrId(node));
      }
      case 'node.delete': {
        const node = resolveAgentNode(nodes, command.node);
        const keepEdge = (e: CanvasEdgeRecord) => e.source !== node.id && e.target !== node.id;
        props.pushUndoSnapshot();
        props.setNodes((prev) => prev.filter((n) => n.id !== node.id));
        props.setEdges((prev) => prev.filter(keepEdge));
        setWorkingNodes(nodes.filter((n) => n.id !== node.id));
        setWorkingEdges(edges.filter(keepEdge));
        return agentExecutorTexts.deleted(nameOrId(node));
      }
      case 'node.connect': {
        const source = resolveAgentNode(nodes, command.source);
        const target = resolveAgentNode(nodes, command.target);
        if (!edges.some((e) => e.source === source.id && e.target === target.id)) {
          const edge: CanvasEdgeRecord = { id: newAgentEdgeId(), source: source.id, sourceHandle: 'right', target: target.id, targetHandle: 'left' };
          const refusal = props.validateConnection(nodes, edges, edge);
          if (refusal) throw new Error(refusal);
          props.pushUndoSnapshot();
          props.setEdges((prev) => [...prev, edge]);
          setWorkingEdges([...edges, edge]);
        }
        return agentExecutorTexts.connected(nameOrId(source), nameOrId(target));
      }
      case 'node.run':
        throw new Error('node.run runs on its own path');
    }
  }

  const results: AgentCommandResult[] = [];
  for (const command of commands) {
    if (elsewhere()) {
      results.push({ ok: false, action: command.action, message: agentExecutorTexts.projectSwitched });
      continue;
    }
    if (command.action === 'node.run') {
      results.push(await runAgentNode(command, runContext));
      continue;
    }
    try {
      results.push({ ok: true, action: command.action, message: await perform(command) });
    } catch (error) {
      results.push({ ok: false, action: command.action, message: messageOf(error) });
    }
  }
  return results;
}

// The canvas agent's command set: the record of each command, the normalisation of a
// parsed JSON value into one, and the parsing of a reply (or the user's own message)
// into a list of them. Pure; nothing here touches the canvas.
import { basicNodeTypes } from '../../nodes/connectableNodeTypes';

export const agentActions = Object.freeze(['canvas.inspect', 'node.create', 'node.update', 'node.delete', 'node.connect', 'node.run'] as const);

export type AgentAction = (typeof agentActions)[number];

export interface AgentAudioTrack {
  audioIndex: number;
  url: string;
  title?: string;
  duration?: number;
}

/** The settings a `node.create` or `node.update` may carry; each only in its accepted form. */
export interface AgentNodeSettings {
  name?: string;
  content?: string;
  prompt?: string;
  model?: string;
  aspectRatio?: string;
  resolution?: string;
  imageQuality?: 'low' | 'medium' | 'high';
  videoDuration?: number;
  videoResolution?: string;
  videoGenerateAudio?: boolean;
  audioTitle?: string;
  audioStyle?: string;
  audioInstrumental?: boolean;
  audioCustomMode?: boolean;
  audioSourceTaskId?: string;
  audioTracks?: AgentAudioTrack[];
  audioActiveTrackIndex?: number;
}

export type AgentCommand =
  | { action: 'canvas.inspect' }
  | ({ action: 'node.create'; type: string; x?: number; y?: number } & AgentNodeSettings)
  | ({ action: 'node.update'; node: string } & AgentNodeSettings)
  | { action: 'node.delete'; node: string }
  | { action: 'node.connect'; source: string; target: string }
  | { action: 'node.run'; node: string; count: number };

export const agentCommandErrors = Object.freeze({
  action: 'Agent 命令 action 无效',
  create: 'node.create 仅支持创建 Text、Image、Video、Audio、3D 基础节点',
  update: 'node.update 缺少节点名称或 ID',
  delete: 'node.delete 缺少节点名称或 ID',
  connect: 'node.connect 缺少 source 或 target',
  run: 'node.run 缺少节点名称或 ID',
});

type Json = Record<string, unknown>;

const isPlainObject = (value: unknown): value is Json => !!value && typeof value === 'object' && !Array.isArray(value);
const isFiniteNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);
const isNodeRef = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

const stringFields = [
  'name',
  'content',
  'prompt',
  'model',
  'aspectRatio',
  'resolution',
  'videoResolution',
  'audioTitle',
  'audioStyle',
  'audioSourceTaskId',
] as const;
const booleanFields = ['videoGenerateAudio', 'audioInstrumental', 'audioCustomMode'] as const;
const imageQualities = new Set(['low', 'medium', 'high']);

export const maxAgentAudioTracks = 8;

/** The first eight elements that are objects with a non-blank `url`; none passing gives nothing. */
export function normalizeAgentAudioTracks(value: unknown): AgentAudioTrack[] | undefined {
  if (!Array.isArray(value)) return undefined;
  const tracks: AgentAudioTrack[] = [];
  value.slice(0, maxAgentAudioTracks).forEach((item, position) => {
    if (!isPlainObject(item) || !isNodeRef(item.url)) return;
    const track: AgentAudioTrack = {
      audioIndex: isFiniteNumber(item.audioIndex) ? Math.max(1, Math.round(item.audioIndex)) : position + 1,
      url: item.url.trim(),
    };
    if (isNodeRef(item.title)) track.title = item.title.trim();
    if (isFiniteNumber(item.duration)) track.duration = item.duration;
    tracks.push(track);
  });
  return tracks.length ? tracks : undefined;
}

function nodeSettings(input: Json): AgentNodeSettings {
  const out: Record<string, unknown> = {};
  for (const field of stringFields) if (typeof input[field] === 'string') out[field] = input[field];
  for (const field of booleanFields) if (typeof input[field] === 'boolean') out[field] = input[field];
  if (typeof input.imageQuality === 'string' && imageQualities.has(input.imageQuality)) out.imageQuality = input.imageQuality;
  if (isFiniteNumber(input.videoDuration)) out.videoDuration = input.videoDuration;
  const tracks = normalizeAgentAudioTracks(input.audioTracks);
  if (tracks) out.audioTracks = tracks;
  if (isFiniteNumber(input.audioActiveTrackIndex)) out.audioActiveTrackIndex = Math.max(1, Math.round(input.audioActiveTrackIndex));
  return out as AgentNodeSettings;
}

/** One parsed JSON value as a command, keeping only its action's fields; fails with a Chinese message. */
export function normalizeAgentCommand(value: unknown): AgentCommand {
  if (!isPlainObject(value) || typeof value.action !== 'string' || !(agentActions as readonly string[]).includes(value.action)) {
    throw new Error(agentCommandErrors.action);
  }
  const action = value.action as AgentAction;
  switch (action) {
    case 'canvas.inspect':
      return { action };
    case 'node.create': {
      if (typeof value.type !== 'string' || !basicNodeTypes.includes(value.type)) throw new Error(agentCommandErrors.create);
      const command: AgentCommand = { action, type: value.type, ...nodeSettings(value) };
      if (isFiniteNumber(value.x)) command.x = value.x;
      if (isFiniteNumber(value.y)) command.y = value.y;
      return command;
    }
    case 'node.update':
      if (!isNodeRef(value.node)) throw new Error(agentCommandErrors.update);
      return { action, node: value.node, ...nodeSettings(value) };
    case 'node.delete':
      if (!isNodeRef(value.node)) throw new Error(agentCommandErrors.delete);
      return { action, node: value.node };
    case 'node.connect':
      if (typeof value.source !== 'string' || typeof value.target !== 'string') throw new Error(agentCommandErrors.connect);
      return { action, source: value.source, target: value.target };
    case 'node.run': {
      if (!isNodeRef(value.node)) throw new Error(agentCommandErrors.run);
      const count = typeof value.count === 'number' && !Number.isNaN(value.count) ? Math.min(4, Math.max(1, Math.round(value.count))) : 1;
      return { action, node: value.node, count };
    }
  }
}

const fencedBlock = /```(?:json)?\s*([\s\S]*?)```/i;

/**
 * The commands of a text (a chat model's reply or the user's message), or undefined when
 * it is not a command text. A text is one when its first fenced block (or else the whole
 * text) is JSON starting with "{" or "[" whose every element is a valid command.
 */
export function parseAgentCommands(text: string): AgentCommand[] | undefined {
  const trimmed = String(text ?? '').trim();
  const block = fencedBlock.exec(trimmed);
  const inner = block?.[1].trim();
  const candidate = inner ? inner : trimmed;
  if (!candidate.startsWith('{') && !candidate.startsWith('[')) return undefined;
  try {
    const parsed: unknown = JSON.parse(candidate);
    const list = Array.isArray(parsed) ? parsed : [parsed];
    return list.map(normalizeAgentCommand);
  } catch {
    return undefined;
  }
}

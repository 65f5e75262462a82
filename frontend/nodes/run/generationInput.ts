// The generation input record: what a model is to receive from a node and the nodes
// connected into it, with the upstream fields left out and why. Pure.
import type { NodeRecordLike } from '../api/fields';
import { stripCaretAnchors, type EdgeEnds, type PromptSegment } from '../prompt/segments';

const generationInputSchema = 'mivo.generation-input/v1';

export type GenerationMode = 'text' | 'multi-reference' | 'first-last-frame' | 'edit';
type InputMediaRole = 'reference' | 'first_frame' | 'last_frame' | 'edit_source';

interface RequestMediaAsset {
  kind: 'remote_url' | 'local_media' | 'inline_data' | 'local_asset';
  value: string;
  mimeType?: string;
  characterCount?: number;
}

export interface GenerationInput {
  schema: typeof generationInputSchema;
  target: { nodeId: string; nodeType: string; model: string; mode: GenerationMode };
  prompt: { editorText: string; textReferences: { sourceNodeId: string; order: number; text: string }[]; finalText: string };
  mediaInputs: { sourceNodeId: string; sourceType: 'image' | 'video' | 'audio'; role: InputMediaRole; order: number; asset: RequestMediaAsset }[];
  parameters: Record<string, unknown>;
  excludedFields: { sourceNodeId: string; field: 'promptText' | 'name'; reason: string }[];
}

export const excludedReasons = Object.freeze({
  textPrompt: '文本节点只传输已生成或已确认的正文 content。',
  mediaPrompt: '媒体节点只传输媒体资产，不继承其编辑提示词。',
  name: '节点名称仅用于画布识别，不进入模型提示词。',
});

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const viewType = (type: string) => (type === 'doodle' ? 'image' : type === 'avatar_video' ? 'video' : type);

/** The text segments joined with the caret anchors removed, trimmed; the fallback when there are none. */
export function promptTextFromSegments(segments: readonly PromptSegment[] | null | undefined, fallback = ''): string {
  const list = Array.isArray(segments) ? segments : [];
  const text = list.length ? list.map((s) => (s && s.type === 'text' && typeof s.text === 'string' ? s.text : '')).join('') : str(fallback);
  return stripCaretAnchors(text).trim();
}

/** The node's media for a request, typed by where it lives. */
// One formatter for every count: `toLocaleString` builds a new one per call (views re-run this per render).
let countFormat: Intl.NumberFormat | null = null;
const formatCount = (n: number) => (countFormat ??= new Intl.NumberFormat()).format(n);

export function mediaAssetForRequest(node: NodeRecordLike, preferCertified = false): RequestMediaAsset {
  const assetId = str(node.mediaCertificationAssetId).trim().replace(/^asset:\/\//i, '');
  const reference = preferCertified && node.mediaCertificationStatus === 'ready' && assetId ? `asset://${assetId}` : str(node.content).trim();
  const mimeType = typeof node.mediaMimeType === 'string' ? node.mediaMimeType : undefined;
  const withMime = (asset: RequestMediaAsset): RequestMediaAsset => (mimeType === undefined || asset.mimeType !== undefined ? asset : { ...asset, mimeType });
  if (reference.startsWith('asset://') || /^https?:\/\//i.test(reference)) return withMime({ kind: 'remote_url', value: reference });
  if (reference.startsWith('browser-media://')) return withMime({ kind: 'local_media', value: reference });
  if (reference.startsWith('data:')) {
    const named = /^data:([^;,]*)/.exec(reference)?.[1] ?? '';
    const asset: RequestMediaAsset = {
      kind: 'inline_data',
      value: `[inline data omitted: ${formatCount(reference.length)} characters]`,
      characterCount: reference.length,
    };
    if (named) asset.mimeType = named;
    return withMime(asset);
  }
  return withMime({ kind: 'local_asset', value: reference });
}

interface GenerationInputOptions {
  target: NodeRecordLike;
  nodes: readonly NodeRecordLike[];
  edges: readonly EdgeEnds[];
  model: string;
  mode: GenerationMode;
  promptSegments?: readonly PromptSegment[] | null;
  editorPromptText?: string;
  parameters?: Record<string, unknown>;
  includeCurrentAsset?: boolean;
  firstFrameNodeId?: string;
  lastFrameNodeId?: string;
}

const isMediaType = (t: string): t is 'image' | 'video' | 'audio' => t === 'image' || t === 'video' || t === 'audio';

export function buildGenerationInput(o: GenerationInputOptions): GenerationInput {
  const segments = Array.isArray(o.promptSegments) ? o.promptSegments : [];
  const editorText = promptTextFromSegments(segments, o.editorPromptText ?? str(o.target.promptText));
  const byId = new Map(o.nodes.map((n) => [n.id, n] as const));
  const entries = o.edges
    .filter((e) => e.target === o.target.id)
    .map((e, order) => ({ order, node: byId.get(e.source) }))
    .filter((x): x is { order: number; node: NodeRecordLike } => !!x.node);

  const textReferences: GenerationInput['prompt']['textReferences'] = [];
  const mediaInputs: GenerationInput['mediaInputs'] = [];
  const excludedFields: GenerationInput['excludedFields'] = [];
  const targetType = viewType(o.target.type);

  if (o.includeCurrentAsset && isMediaType(targetType) && str(o.target.content).trim()) {
    mediaInputs.push({ sourceNodeId: o.target.id, sourceType: targetType, role: 'edit_source', order: -1, asset: mediaAssetForRequest(o.target) });
  }
  for (const { order, node } of entries) {
    if (node.type === 'text') {
      const text = str(node.content).trim();
      if (text) textReferences.push({ sourceNodeId: node.id, order, text });
      if (str(node.promptText).trim()) excludedFields.push({ sourceNodeId: node.id, field: 'promptText', reason: excludedReasons.textPrompt });
      continue;
    }
    const sourceType = node.type === 'doodle' ? 'image' : node.type;
    if (!isMediaType(sourceType)) continue;
    if (str(node.content).trim()) {
      let role: InputMediaRole = 'reference';
      if (o.mode === 'first-last-frame') {
        if (node.id === o.firstFrameNodeId) role = 'first_frame';
        else if (node.id === o.lastFrameNodeId) role = 'last_frame';
      }
      mediaInputs.push({ sourceNodeId: node.id, sourceType, role, order, asset: mediaAssetForRequest(node, targetType === 'video') });
    }
    if (str(node.promptText).trim()) excludedFields.push({ sourceNodeId: node.id, field: 'promptText', reason: excludedReasons.mediaPrompt });
    if (str(node.name).trim()) excludedFields.push({ sourceNodeId: node.id, field: 'name', reason: excludedReasons.name });
  }

  const finalText = [...textReferences.map((t) => t.text), editorText].filter((t) => t !== '').join('\n\n');
  const parameters: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(o.parameters ?? {})) if (v !== undefined) parameters[k] = v;

  return {
    schema: generationInputSchema,
    target: { nodeId: o.target.id, nodeType: targetType, model: o.model, mode: o.mode },
    prompt: { editorText, textReferences, finalText },
    mediaInputs,
    parameters,
    excludedFields,
  };
}

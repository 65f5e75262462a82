// The request a node would send now, as the inspector shows it and as the points
// quote asks for it. Built from records only: no key, header or relay address goes
// in, so nothing secret can reach the preview, the copied JSON or the quote.
import type { ModelConfig } from '../../generation/models/modelCatalog';
import { requestModelIdOf } from '../../generation/models/modelCatalog';
import type { EndpointKind } from '../../generation/models/modelRoutes';
import type { PreparedReference } from '../../generation/requests/videoReferences';
import type { MediaTask } from '../../generation/requests/mediaTask';
import type { NodeRecordLike } from '../api/fields';
import type { AudioSettings } from '../audio/audioSettings';
import type { EdgeEnds, PromptSegment } from '../prompt/segments';
import type { VideoSettings } from '../video/videoSettings';
import { buildGenerationInput, type GenerationInput, type GenerationMode } from './generationInput';
import type { ImageSettings } from './imageSettings';
import { kindRunOf } from './runSteps';
import type { ChosenFrames } from './upstreamInputs';

/** The members of a model the preview reads; its key is not among them. */
export type PreviewModel = Pick<ModelConfig, 'id' | 'modelId' | 'customRelayEnabled' | 'customRelayModelId' | 'customRelayProtocol'>;

export interface RequestPreviewContext {
  node: NodeRecordLike;
  nodes: readonly NodeRecordLike[];
  edges: readonly EdgeEnds[];
  model: PreviewModel | null;
  /** The node's effective prompt segments. */
  promptSegments: readonly PromptSegment[];
  /** Types of the node's upstream references (upstream nodes with content). */
  referenceTypes: readonly string[];
  frames?: ChosenFrames;
  image?: ImageSettings;
  video?: VideoSettings;
  audio?: AudioSettings;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const mediaTypes = new Set(['image', 'doodle', 'video', 'audio']);

/** The relay's model id when the model's relay is on and names one. */
export const relayModelId = (model: PreviewModel | null) => (model?.customRelayEnabled ? str(model.customRelayModelId).trim() : '');

const previewSteps = (ctx: RequestPreviewContext) => kindRunOf(ctx.node.type)?.preview;

function previewMode(ctx: RequestPreviewContext): GenerationMode {
  return previewSteps(ctx)?.mode?.(ctx) ?? (ctx.referenceTypes.some((t) => mediaTypes.has(t)) ? 'multi-reference' : 'text');
}

function previewModel(ctx: RequestPreviewContext): string {
  const relay = relayModelId(ctx.model);
  if (relay) return relay;
  const id = requestModelIdOf(ctx.model);
  return previewSteps(ctx)?.model?.(ctx, id) ?? id;
}

const previewParameters = (ctx: RequestPreviewContext): Record<string, unknown> => previewSteps(ctx)?.parameters?.(ctx) ?? { count: 1 };

export function requestPreviewInput(ctx: RequestPreviewContext): GenerationInput {
  return buildGenerationInput({
    target: ctx.node,
    nodes: ctx.nodes,
    edges: ctx.edges,
    model: previewModel(ctx),
    mode: previewMode(ctx),
    promptSegments: ctx.promptSegments,
    editorPromptText: str(ctx.node.promptText),
    parameters: previewParameters(ctx),
    ...(ctx.frames?.firstFrameNodeId ? { firstFrameNodeId: ctx.frames.firstFrameNodeId } : {}),
    ...(ctx.frames?.lastFrameNodeId ? { lastFrameNodeId: ctx.frames.lastFrameNodeId } : {}),
  });
}

// The preview names each medium as the record does: inline data stays its omission marker.
export function previewReferences(input: GenerationInput): PreparedReference[] {
  return input.mediaInputs.map((m) => {
    const role = m.role === 'first_frame' || m.role === 'last_frame' ? m.role : 'reference';
    const reference: Record<string, unknown> = { type: m.sourceType, url: m.asset.value, role, sourceNodeId: m.sourceNodeId };
    if (m.asset.mimeType !== undefined) reference.mimeType = m.asset.mimeType;
    return reference as unknown as PreparedReference;
  });
}

/** The body of the node's request: the kind's (Suno, speech, video), else the generation input itself. */
export function requestPreviewBody(ctx: RequestPreviewContext, input: GenerationInput = requestPreviewInput(ctx)): unknown {
  return previewSteps(ctx)?.body?.(ctx, input) ?? input;
}

/** 2-space JSON of the request body; handed to the audio workbench as `requestPreview`. */
export const requestPreviewText = (ctx: RequestPreviewContext, input?: GenerationInput) => JSON.stringify(requestPreviewBody(ctx, input), null, 2);

export interface QuoteRequest {
  endpointKind: EndpointKind;
  request: Record<string, unknown>;
}

/** What the points quote asks for; none when the model goes through its own relay. */
export function quoteRequest(ctx: RequestPreviewContext, previewText: string, finalText: string, isImageEdit: boolean): QuoteRequest | null {
  const { model } = ctx;
  if (!model || model.customRelayEnabled) return null;
  const id = requestModelIdOf(model);
  const kind = previewSteps(ctx)?.quote?.(ctx, { modelId: id, previewText, isImageEdit });
  return kind ?? { endpointKind: 'chat', request: { model: id, messages: [{ role: 'user', content: finalText }], max_tokens: 1024 } };
}

/** The inspector's route line, from the task's route. */
export function routeLineOf(task: Pick<MediaTask, 'routeMode' | 'actualRouteId'> | null | undefined): string {
  if (task?.routeMode === 'custom') return '自有中转固定线路';
  return task?.actualRouteId ? 'MivoAI 官方通道（已锁定）' : 'MivoAI 官方智能路由';
}

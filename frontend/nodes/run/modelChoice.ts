// The models a node offers, the one it has chosen, the labels of the model button and
// menu, and what the selected official route of a video or music model can do.
import { chatModels, requestModelIdOf, type ModelConfig, type ProjectModelSelection } from '../../generation/models/modelCatalog';
import type { AdvancedAction, ModelRoutesAnswer, ModerationStrategy } from '../../generation/models/modelRoutes';
import { selectedRoute } from '../../generation/models/modelRoutes';
import { isSunoModel } from '../../generation/requests/music';
import { fitsReferenceLimits, isSameVideoModel, type ReferenceKind } from '../../generation/models/videoCapability';

export interface NodeRouteCapabilities {
  routeId?: string;
  modes?: boolean[];
  defaultAudio?: boolean;
  moderationStrategies?: ModerationStrategy[];
  sunoAdvancedActions?: AdvancedAction[];
}

const categoryOfType: Readonly<Record<string, ModelConfig['category']>> = { text: 'llm', image: 'image', video: 'video', audio: 'music' };

function isVisible(model: ModelConfig, selection: ProjectModelSelection | null | undefined, generationModelId: string, visibleVideoIds: readonly string[]): boolean {
  if (selection?.visibleModelIds?.[model.category]?.includes(model.id)) return true;
  if (generationModelId && (model.id === generationModelId || model.modelId === generationModelId)) return true;
  if (model.category !== 'video') return false;
  return visibleVideoIds.some((id) => isSameVideoModel(model.id, id)) || isSameVideoModel(model.id, generationModelId);
}

/** The models a node of `nodeType` offers, in the order of `models`. */
export function offeredModels(
  models: readonly ModelConfig[],
  selection: ProjectModelSelection | null | undefined,
  nodeType: string,
  generationModelId: string,
  upstreamKinds: readonly ReferenceKind[],
): ModelConfig[] {
  const category = categoryOfType[nodeType];
  if (!category) return [...chatModels];
  const visibleVideoIds = selection?.visibleModelIds?.video ?? [];
  const ofCategory = models.filter((m) => m.category === category);
  if (category !== 'video') return ofCategory.filter((m) => isVisible(m, selection, generationModelId, visibleVideoIds));
  const fitting = ofCategory.filter((m) => fitsReferenceLimits(requestModelIdOf(m), upstreamKinds));
  const visible = fitting.filter((m) => isVisible(m, selection, generationModelId, visibleVideoIds));
  return visible.length ? visible : fitting;
}

/** The node's choice after the offer or its stored model changed; unchanged for an empty offer. */
export function chooseModel(offered: readonly ModelConfig[], generationModelId: string, current: ModelConfig | null | undefined, nodeType: string): ModelConfig | null {
  if (!offered.length) return current ?? null;
  if (generationModelId) {
    const stored =
      offered.find((m) => m.id === generationModelId || m.modelId === generationModelId) ??
      (nodeType === 'video' ? offered.find((m) => isSameVideoModel(m.id, generationModelId)) : undefined);
    if (stored) return stored;
  }
  return offered.find((m) => m.id === current?.id) ?? offered[0];
}

/** The request model id of the model a node's view chooses from its record alone (no upstream media). */
export function chosenRequestModelId(models: readonly ModelConfig[], selection: ProjectModelSelection | null | undefined, nodeType: string, generationModelId: string): string {
  const chosen = chooseModel(offeredModels(models, selection, nodeType, generationModelId, []), generationModelId, null, nodeType);
  return chosen ? requestModelIdOf(chosen) : '';
}

export const historyModelUnavailableLabel = '历史模型未记录';

export function modelLabel(historyModelUnavailable: unknown, chosen: Pick<ModelConfig, 'name'> | null | undefined): string {
  if (historyModelUnavailable === true) return historyModelUnavailableLabel;
  return chosen?.name ?? '';
}

/** The name on the model button: a trailing "Components", "Preview" or "Thinking <n>" removed. */
export function modelDisplayName(name: string): string {
  return String(name ?? '')
    .replace(/\s*(?:Components|Preview|Thinking\s+\d+)$/i, '')
    .trim();
}

/** Width of the model menu in px, from the longest offered name. */
export function modelMenuWidth(names: readonly string[], controlFont: number, iconSize: number): number {
  const longest = names.reduce((m, s) => Math.max(m, s.length), 0);
  return Math.round(Math.min(260, Math.max(190, longest * Math.max(7, 0.62 * controlFont) + iconSize + 52)));
}

interface RouteProbe {
  productModelId: string;
  endpointKind: 'video' | 'sunoMusic';
}

/** What to ask the route directory for, or null when the node asks nothing. */
export function routeProbeFor(nodeType: string, model: ModelConfig | null | undefined): RouteProbe | null {
  if (!model || model.customRelayEnabled) return null;
  if (nodeType === 'video') return { productModelId: model.id, endpointKind: 'video' };
  if (nodeType === 'audio' && isSunoModel(requestModelIdOf(model))) return { productModelId: requestModelIdOf(model), endpointKind: 'sunoMusic' };
  return null;
}

/** The capabilities of the selected route of an answer (the answer's capabilities are already normalised). */
export function routeCapabilitiesOf(answer: ModelRoutesAnswer, endpointKind: RouteProbe['endpointKind']): NodeRouteCapabilities {
  const route = selectedRoute(answer);
  if (!route) return {};
  const caps = route.capabilities ?? {};
  if (endpointKind === 'sunoMusic') return { routeId: route.id, sunoAdvancedActions: [...(caps.advancedActions ?? [])] };
  const out: NodeRouteCapabilities = { routeId: route.id, moderationStrategies: [...(caps.generationModerationStrategies ?? [])] };
  if (caps.generateAudioModes?.length) out.modes = [...caps.generateAudioModes];
  else if (caps.generateAudio === false) out.modes = [false];
  if (typeof caps.defaultGenerateAudio === 'boolean') out.defaultAudio = caps.defaultGenerateAudio;
  return out;
}

/** A stored "skip" that the route does not take becomes "default". */
export function moderationResetPatch(videoModerationStrategy: unknown, caps: NodeRouteCapabilities): { videoModerationStrategy: 'default' } | null {
  if (videoModerationStrategy !== 'skip' || !caps.moderationStrategies || caps.moderationStrategies.includes('skip')) return null;
  return { videoModerationStrategy: 'default' };
}

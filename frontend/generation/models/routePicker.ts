// The endpoint kinds of a model with their tab labels, and the small rules of the
// official-channel picker.
import type { ModelCategory, ModelConfig } from './modelCatalog';
import type { EndpointKind } from './modelRoutes';

export interface EndpointKindTab {
  kind: EndpointKind;
  label: string;
}

export const endpointKindsByCategory: Readonly<Record<ModelCategory, readonly EndpointKindTab[]>> = Object.freeze({
  llm: [{ kind: 'chat', label: '文本' }],
  image: [{ kind: 'image', label: '生成' }, { kind: 'imageEdit', label: '编辑' }],
  video: [{ kind: 'video', label: '视频' }],
  music: [{ kind: 'audioSpeech', label: '音频' }],
});

const sunoKinds: readonly EndpointKindTab[] = Object.freeze([{ kind: 'sunoMusic', label: '音乐' }]);

type PickerModel = Pick<ModelConfig, 'id' | 'category' | 'modelId'>;

/** A music model whose id or request id names Suno has only the Suno music kind. */
export function endpointKindsFor(model: PickerModel): readonly EndpointKindTab[] {
  if (model.category === 'music' && [model.id, model.modelId].some((id) => String(id ?? '').toLowerCase().includes('suno'))) return sunoKinds;
  return endpointKindsByCategory[model.category] ?? [];
}

/** Music models with a request model id are routed by it; every other model by its catalog id. */
export function routeProductModelId(model: PickerModel): string {
  return model.category === 'music' && model.modelId ? model.modelId : model.id;
}

export function isRouteNotFoundText(text: unknown): boolean {
  return /(^|\D)404(\D|$)|not_found|not found/i.test(String(text ?? ''));
}

const numerals = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十'];

/** "线路一" … "线路十", then "线路11". */
export function routeLabel(index: number): string {
  return `线路${numerals[index] ?? String(index + 1)}`;
}

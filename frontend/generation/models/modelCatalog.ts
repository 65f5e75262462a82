// The built-in model catalog, the request model id rule and the per-project
// selection of visible models with its default.
import { isSameVideoModel } from './videoModelIds';

export type ModelCategory = 'llm' | 'image' | 'video' | 'music';
export const modelCategories: readonly ModelCategory[] = Object.freeze(['llm', 'image', 'video', 'music']);

export type ConnectionStatus = 'idle' | 'testing' | 'success' | 'error';

export interface ModelConfig {
  id: string;
  name: string;
  provider: string;
  category: ModelCategory;
  /** The id sent to the official channel when it differs from `id`. */
  modelId?: string;
  apiEndpoint: string;
  apiKey: string;
  connectionStatus: ConnectionStatus;
  connectionMessage?: string;
  customRelayEnabled?: boolean;
  customRelayProtocol?: string;
  customRelayModelId?: string;
}

export interface ProjectModelSelection {
  customized: boolean;
  revision: string;
  visibleModelIds: Partial<Record<ModelCategory, string[]>>;
}

export const modelSelectionRevision = 'project-model-selection-v6';
export const defaultModelEndpoint = '';

type Row = [id: string, name: string, provider: string, category: ModelCategory, modelId?: string];

const rows: Row[] = [
  ['deepseek-v4-flash', 'DeepSeek V4 Flash', 'DeepSeek', 'llm'],
  ['deepseek-v4-pro', 'DeepSeek V4 Pro', 'DeepSeek', 'llm'],
  ['kimi-k3', 'Kimi K3', 'Kimi', 'llm'],
  ['doubao-seed-2.0-code', 'Doubao Seed 2.0 Code', 'Doubao', 'llm'],
  ['doubao-seed-evolving', 'Doubao Seed Evolving', 'Doubao', 'llm'],
  ['doubao-seed-2.1-pro', 'Doubao Seed 2.1 Pro', 'Doubao', 'llm'],
  ['doubao-seed-2.0-pro', 'Doubao Seed 2.0 Pro', 'Doubao', 'llm'],
  ['glm-5.2', 'GLM 5.2', 'Z.AI', 'llm'],
  ['qwen3.6-flash', 'Qwen 3.6 Flash', 'Alibaba', 'llm'],
  ['doubao-seed-2.0-mini', 'Doubao Seed 2.0 Mini', 'Doubao', 'llm'],
  ['glm-5v-turbo', 'GLM 5V Turbo', 'Z.AI', 'llm'],
  ['doubao-seed-2.0-lite', 'Doubao Seed 2.0 Lite', 'Doubao', 'llm'],
  ['doubao-seed-2.1-turbo', 'Doubao Seed 2.1 Turbo', 'Doubao', 'llm'],
  ['glm-5-turbo', 'GLM 5 Turbo', 'Z.AI', 'llm'],
  ['glm-5', 'GLM 5', 'Z.AI', 'llm'],
  ['glm-5.1', 'GLM 5.1', 'Z.AI', 'llm'],
  ['qwen3.6-max-preview', 'Qwen 3.6 Max Preview', 'Alibaba', 'llm'],
  ['minimax-m2.7', 'MiniMax M2.7', 'MiniMax', 'llm'],
  ['gpt-5.4', 'GPT-5.4', 'OpenAI', 'llm'],
  ['gpt-5.5', 'Chat GPT-5.5', 'OpenAI', 'llm'],
  ['gpt-5.6-luna', 'GPT-5.6 Luna', 'OpenAI', 'llm'],
  ['gpt-5.6-sol', 'GPT-5.6 Sol', 'OpenAI', 'llm'],
  ['gpt-5.6-terra', 'GPT-5.6 Terra', 'OpenAI', 'llm'],
  ['qwen3.6-plus', 'Qwen 3.6 Plus', 'Alibaba', 'llm'],
  ['qwen3.7-max', 'Qwen 3.7 Max', 'Alibaba', 'llm'],
  ['qwen3.7-plus', 'Qwen 3.7 Plus', 'Alibaba', 'llm'],
  ['gpt-image-2', 'GPT Image 2', 'OpenAI', 'image'],
  ['grok-image-1.5', 'Grok Image 1.5', 'xAI', 'image'],
  ['nano-banana', 'Nano Banana', 'Google', 'image', 'gemini-2.5-flash-image'],
  ['nano-banana-pro', 'Nano Banana Pro', 'Banana', 'image'],
  ['nano-banana-2', 'Nano Banana 2', 'Banana', 'image'],
  ['gemini-3.1-flash-lite-image', 'Nano Banana 2 Lite', 'Banana', 'image'],
  ['mj-v7', 'MJ V7', 'Midjourney', 'image'],
  ['mj-v8.1', 'MJ V8.1', 'Midjourney', 'image'],
  ['mj-niji7', 'MJ Niji7', 'Midjourney', 'image'],
  ['seedream-v5-pro', 'Seedream 5 Pro', 'Doubao', 'image'],
  ['seedance-2.0', 'Seedance 2.0', 'Seedance', 'video', 'doubao-seedance-2-0-260128'],
  ['seedance-2.0-wide', 'Seedance 2.0 宽审核', 'Seedance', 'video', 'doubao-seedance-2-0-filter-off'],
  ['seedance-2.0-fast', 'Seedance 2.0 Fast', 'Seedance', 'video', 'doubao-seedance-2-0-fast-260128'],
  ['seedance-2.0-fast-wide', 'Seedance 2.0 Fast 宽审核', 'Seedance', 'video', 'doubao-seedance-2-0-fast-filter-off'],
  ['seedance-2.0-mini', 'Seedance 2.0 Mini', 'Seedance', 'video', 'dreamina-seedance-2-0-mini'],
  ['seedance-2.0-mini-wide', 'Seedance 2.0 Mini 宽审核', 'Seedance', 'video', 'dreamina-seedance-2-0-mini-filter-off'],
  ['happyhorse-1.0', 'HappyHorse 1.0', 'Alibaba', 'video'],
  ['happyhorse-1.1', 'HappyHorse 1.1', 'Alibaba', 'video'],
  ['gemini-omni-flash', 'Omni Flash 10s', 'MivoAI Route', 'video', 'omni_flash-10s'],
  ['grok-1.5-video', 'Grok Video 1.5', 'xAI', 'video'],
  ['hailuo-h3', 'Hailuo H3', 'MiniMax', 'video'],
  ['minimax-speech-2.6-hd', 'Minimax Speech 2.6 HD', 'Minimax', 'music', 'speech-2.6-hd'],
  ['minimax-speech-2.6-turbo', 'Minimax Speech 2.6 Turbo', 'Minimax', 'music', 'speech-2.6-turbo'],
  ['doubao-seed-audio-1.0', 'Doubao Seed Audio 1.0', 'Doubao', 'music'],
  ['suno-5.5', 'Suno 5.5', 'Suno', 'music', 'suno_music'],
];

function record([id, name, provider, category, modelId]: Row): ModelConfig {
  const model: ModelConfig = { id, name, provider, category, apiEndpoint: defaultModelEndpoint, apiKey: '', connectionStatus: 'idle' };
  if (modelId) model.modelId = modelId;
  return Object.freeze(model) as ModelConfig;
}

/** The catalog in its fixed order; callers copy records before changing them. */
export const modelCatalog: readonly ModelConfig[] = Object.freeze(rows.map(record));
export const chatModels: readonly ModelConfig[] = Object.freeze(modelCatalog.filter((m) => m.category === 'llm'));
export const imageModels: readonly ModelConfig[] = Object.freeze(modelCatalog.filter((m) => m.category === 'image'));

const defaultVisibleImageModelIds: readonly string[] = Object.freeze([
  'gpt-image-2', 'grok-image-1.5', 'nano-banana-pro', 'nano-banana-2', 'gemini-3.1-flash-lite-image', 'mj-v7', 'mj-v8.1', 'mj-niji7', 'seedream-v5-pro',
]);
export const defaultVisibleVideoModelIds: readonly string[] = Object.freeze([
  'seedance-2.0', 'seedance-2.0-wide', 'seedance-2.0-fast', 'seedance-2.0-fast-wide', 'seedance-2.0-mini', 'seedance-2.0-mini-wide',
  'gemini-omni-flash', 'grok-1.5-video', 'hailuo-h3',
]);
export const defaultVisibleMusicModelIds: readonly string[] = Object.freeze(['doubao-seed-audio-1.0', 'suno-5.5']);

/** The trimmed `modelId`, else the `id`, else the empty text. */
export function requestModelIdOf(model: Partial<Pick<ModelConfig, 'id' | 'modelId'>> | null | undefined): string {
  const modelId = typeof model?.modelId === 'string' ? model.modelId.trim() : '';
  if (modelId) return modelId;
  return typeof model?.id === 'string' ? model.id : '';
}

export function defaultModelSelection(models: readonly ModelConfig[] = modelCatalog): ProjectModelSelection {
  const ids = new Set(models.map((m) => m.id));
  return {
    customized: false,
    revision: modelSelectionRevision,
    visibleModelIds: {
      llm: models.filter((m) => m.category === 'llm').map((m) => m.id),
      image: [...defaultVisibleImageModelIds],
      video: defaultVisibleVideoModelIds.filter((id) => ids.has(id)),
      music: defaultVisibleMusicModelIds.filter((id) => ids.has(id)),
    },
  };
}

/** Whether the selection shows the model: its id is listed under its category, or,
 * for a video model, some listed id names the same video model. */
export function isModelVisibleInSelection(model: Pick<ModelConfig, 'id' | 'category'>, selection: ProjectModelSelection | null | undefined): boolean {
  const list = selection?.visibleModelIds?.[model.category];
  if (!Array.isArray(list)) return false;
  if (list.includes(model.id)) return true;
  return model.category === 'video' && list.some((id) => isSameVideoModel(model.id, id));
}

/** The selection a project opens with: the defaults of `models`, with each list of a
 * stored, customised current-revision selection taking the place of the default's. */
export function resolveProjectModelSelection(stored: unknown, models: readonly ModelConfig[]): ProjectModelSelection {
  const defaults = defaultModelSelection(models);
  const s = (stored && typeof stored === 'object' ? stored : {}) as Partial<ProjectModelSelection>;
  if (s.revision !== modelSelectionRevision || s.customized !== true) return defaults;
  const lists = (s.visibleModelIds && typeof s.visibleModelIds === 'object' ? s.visibleModelIds : {}) as Record<string, unknown>;
  const visibleModelIds = { ...defaults.visibleModelIds };
  for (const category of modelCategories) {
    const list = lists[category];
    if (Array.isArray(list)) visibleModelIds[category] = list.filter((id): id is string => typeof id === 'string');
  }
  return { customized: true, revision: modelSelectionRevision, visibleModelIds };
}

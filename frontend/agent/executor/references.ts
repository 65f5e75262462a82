// How the agent names nodes and models: a node by id or unique name, a model by id,
// request model id or display name within the category that serves the node's type.
import type { CanvasNodeRecord } from '../../core/records';
import type { ModelCategory, ModelConfig } from '../../generation/models/modelCatalog';
import { isSameVideoModel } from '../../generation/models/videoModelIds';

export const agentReferenceTexts = Object.freeze({
  ambiguous: (reference: string) => `节点名称“${reference}”不唯一，请使用节点 ID`,
  missing: (reference: string) => `未找到节点“${reference}”`,
  modelMissing: (query: string) => `未找到指定模型“${query}”，请检查模型 ID 或显示名称`,
});

const nodeCategories: Readonly<Record<string, ModelCategory>> = Object.freeze({ text: 'llm', image: 'image', video: 'video', audio: 'music' });

/** The category of models that serve a node type; drawing, 3D and avatar-video nodes have none. */
export function modelCategoryOfNodeType(type: string): ModelCategory | undefined {
  return Object.prototype.hasOwnProperty.call(nodeCategories, type) ? nodeCategories[type] : undefined;
}

/** The node with that id, else the one node with exactly that name; fails when none or several. */
export function resolveAgentNode<N extends CanvasNodeRecord>(nodes: readonly N[], reference: string): N {
  const byId = nodes.find((n) => n.id === reference);
  if (byId) return byId;
  const named = nodes.filter((n) => n.name === reference);
  if (named.length === 1) return named[0];
  throw new Error(named.length > 1 ? agentReferenceTexts.ambiguous(reference) : agentReferenceTexts.missing(reference));
}

export const agentModelAliases: Readonly<Record<string, string>> = Object.freeze({
  'image-2': 'gpt-image-2',
  'image 2': 'gpt-image-2',
  'gpt image 2': 'gpt-image-2',
});

export const normalizeModelQuery = (query: string | undefined | null) => String(query ?? '').trim().toLowerCase().replace(/\s+/g, ' ');

/** The model a query names within a category; an empty query names the category's first model. */
export function findAgentModel(models: readonly ModelConfig[], category: ModelCategory, query?: string | null): ModelConfig | undefined {
  const inCategory = models.filter((m) => m.category === category);
  const n = normalizeModelQuery(query);
  if (!n) return inCategory[0];
  const a = Object.prototype.hasOwnProperty.call(agentModelAliases, n) ? agentModelAliases[n] : n;
  const found = inCategory.find((m) => normalizeModelQuery(m.id) === a || normalizeModelQuery(m.modelId) === a || normalizeModelQuery(m.name) === n);
  if (found || category !== 'video') return found;
  return inCategory.find((m) => isSameVideoModel(m.id, n));
}

// The user's order of the models within each category (local storage, not scoped
// to the account).
import { outsideKeys } from '../../shell/storageKeys';
import type { ModelCategory, ModelConfig } from './modelCatalog';

export type ModelOrder = Partial<Record<ModelCategory, string[]>>;

export function readModelOrder(): ModelOrder {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(outsideKeys.modelOrder) ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as ModelOrder) : {};
  } catch {
    return {};
  }
}

/** Each category's block stays in its places; inside it the models the stored order
 * names come first, in that order, then the rest in their given order. */
export function sortModelsByUserOrder<T extends Pick<ModelConfig, 'id' | 'category'>>(models: readonly T[], order: ModelOrder = readModelOrder()): T[] {
  const rank = (m: T): number => {
    const list = order[m.category];
    const i = Array.isArray(list) ? list.indexOf(m.id) : -1;
    return i < 0 ? Number.MAX_SAFE_INTEGER : i;
  };
  const blocks = new Map<string, T[]>();
  for (const m of models) {
    const block = blocks.get(m.category) ?? [];
    block.push(m);
    blocks.set(m.category, block);
  }
  for (const block of blocks.values()) {
    const sorted = block.map((m, i) => ({ m, i, r: rank(m) })).sort((a, b) => a.r - b.r || a.i - b.i);
    block.splice(0, block.length, ...sorted.map((e) => e.m));
  }
  const next = new Map<string, number>();
  return models.map((m) => {
    const i = next.get(m.category) ?? 0;
    next.set(m.category, i + 1);
    return blocks.get(m.category)![i];
  });
}

export function saveModelOrder(models: readonly Pick<ModelConfig, 'id' | 'category'>[]): void {
  const order: Record<string, string[]> = {};
  for (const m of models) (order[m.category] ??= []).push(m.id);
  try {
    localStorage.setItem(outsideKeys.modelOrder, JSON.stringify(order));
  } catch {
    /* a refused write keeps the previous order */
  }
}

/** Moves a model one place among the peers of its category (limited to `peerIds`
 * when given); answers the same list when it cannot move. */
export function moveModel<T extends Pick<ModelConfig, 'id' | 'category'>>(models: readonly T[], id: string, direction: -1 | 1, peerIds?: readonly string[]): readonly T[] {
  const at = models.findIndex((m) => m.id === id);
  if (at < 0) return models;
  const category = models[at].category;
  const peers: number[] = [];
  models.forEach((m, i) => {
    if (m.category === category && (!peerIds || peerIds.includes(m.id) || i === at)) peers.push(i);
  });
  const target = peers[peers.indexOf(at) + direction];
  if (target === undefined) return models;
  const copy = [...models];
  [copy[at], copy[target]] = [copy[target], copy[at]];
  saveModelOrder(copy);
  return copy;
}

// What the history views show of the project's generation history: one type at a time,
// grouped by UTC day, newest day first, entries in list order inside a day.

export type HistoryType = 'text' | 'image' | 'video' | 'audio';

export interface HistoryTypeInfo {
  type: HistoryType;
  short: string;
  label: string;
}

/** The types, always offered in this order. */
export const historyTypes: readonly HistoryTypeInfo[] = [
  { type: 'text', short: '文', label: '文字历史' },
  { type: 'image', short: '图', label: '图片历史' },
  { type: 'video', short: '视', label: '视频历史' },
  { type: 'audio', short: '音', label: '音频历史' },
];

export const historyTypeInfo = (type: string): HistoryTypeInfo => historyTypes.find((t) => t.type === type) ?? historyTypes[1];

/** The entry fields the views and their actions read. */
export interface HistoryEntry {
  id: string;
  type: string;
  content?: string;
  nodeName?: string;
  promptText?: string;
  modelId?: string;
  requestModelId?: string;
  actualModelId?: string;
  modelName?: string;
  timestamp?: number;
}

export type HistoryDayGroup<T extends HistoryEntry = HistoryEntry> = [string, T[]];

/** Shown for entries whose time forms no date; such a group comes after every dated day. */
export const undatedDayKey = '日期未知';

/** The UTC calendar day of a time (YYYY-MM-DD), or null when it forms no date. */
export function historyDayKey(timestamp: unknown): string | null {
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp)) return null;
  const d = new Date(timestamp);
  if (!Number.isFinite(d.getTime())) return null;
  return d.toISOString().slice(0, 10);
}

export function filterHistoryByType<T extends HistoryEntry>(items: readonly T[], type: string): T[] {
  return items.filter((i) => i.type === type);
}

export function countHistoryByType(items: readonly HistoryEntry[], type: string): number {
  let n = 0;
  for (const i of items) if (i.type === type) n++;
  return n;
}

/** Groups by UTC day, newest day first; entries without a valid time go last, under their own heading. */
export function groupHistoryByDay<T extends HistoryEntry>(items: readonly T[]): HistoryDayGroup<T>[] {
  const groups = new Map<string, T[]>();
  const undated: T[] = [];
  for (const item of items) {
    const day = historyDayKey(item.timestamp);
    if (!day) {
      undated.push(item);
      continue;
    }
    const list = groups.get(day);
    if (list) list.push(item);
    else groups.set(day, [item]);
  }
  const dated = [...groups.entries()].sort((a, b) => (a[0] < b[0] ? 1 : a[0] > b[0] ? -1 : 0));
  return undated.length ? [...dated, [undatedDayKey, undated]] : dated;
}

/** The model line of a card. */
export const historyModelLine = (item: HistoryEntry, fallback = '模型未记录') => item.modelName || item.modelId || fallback;

const nameOf = (item: HistoryEntry) => item.nodeName || '历史素材';

/** Accessible labels of a card's two actions. */
export const historyActionLabels = (item: HistoryEntry) => ({
  add: `将 ${nameOf(item)} 加入画布`,
  locate: `定位 ${nameOf(item)} 的本地文件`,
});

import { describe, expect, it } from 'vitest';
import {
  countHistoryByType,
  filterHistoryByType,
  groupHistoryByDay,
  historyActionLabels,
  historyDayKey,
  historyModelLine,
  undatedDayKey,
  type HistoryEntry,
} from './historyLists';

const at = (iso: string) => Date.parse(iso);
const entry = (id: string, type: string, timestamp?: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({ id, type, timestamp, ...over });

describe('day keys', () => {
  it.each<[unknown, string | null]>([
    [at('2026-01-01T23:30:00Z'), '2026-01-01'],
    [at('2026-01-02T00:30:00Z'), '2026-01-02'],
    // 07:30 at UTC+8 is still the day before in UTC.
    [at('2026-03-05T07:30:00+08:00'), '2026-03-04'],
    [0, '1970-01-01'],
    [Number.NaN, null],
    [undefined, null],
    ['2026-01-01', null],
    [9e15, null],
  ])('%j gives %j', (timestamp, key) => expect(historyDayKey(timestamp)).toBe(key));
});

describe('grouping', () => {
  const list = [
    entry('a', 'image', at('2026-01-02T00:30:00Z')),
    entry('t', 'text', at('2026-01-02T00:10:00Z')),
    entry('b', 'image', at('2026-01-01T23:30:00Z')),
    entry('b', 'image', at('2026-01-01T23:30:00Z')),
    entry('c', 'image', at('2026-01-01T08:00:00Z')),
    entry('x', 'image', Number.NaN),
    entry('d', 'image', at('2025-12-31T12:00:00Z')),
    entry('m', 'model', at('2026-01-02T00:00:00Z')),
  ];

  it('the chosen type by UTC day, newest day first, list order inside a day, undated last', () => {
    const groups = groupHistoryByDay(filterHistoryByType(list, 'image'));
    expect(groups.map(([day, items]) => [day, items.map((i) => i.id)])).toEqual([
      ['2026-01-02', ['a']],
      ['2026-01-01', ['b', 'b', 'c']],
      ['2025-12-31', ['d']],
      [undatedDayKey, ['x']],
    ]);
  });

  it('counts each of the four types over the whole list; other types are in no count', () => {
    expect(['text', 'image', 'video', 'audio'].map((t) => countHistoryByType(list, t))).toEqual([1, 6, 0, 0]);
    expect(groupHistoryByDay(filterHistoryByType(list, 'video'))).toEqual([]);
  });
});

describe('card texts', () => {
  it.each<[Partial<HistoryEntry>, string]>([
    [{ modelName: 'Seedream', modelId: 'seedream-4' }, 'Seedream'],
    [{ modelId: 'seedream-4' }, 'seedream-4'],
    [{}, '模型未记录'],
  ])('model line of %j is %j', (over, line) => expect(historyModelLine(entry('a', 'image', 0, over))).toBe(line));

  it('action labels name the entry, else 历史素材', () => {
    expect(historyActionLabels(entry('a', 'image', 0, { nodeName: '镜头' }))).toEqual({ add: '将 镜头 加入画布', locate: '定位 镜头 的本地文件' });
    expect(historyActionLabels(entry('a', 'image', 0, { nodeName: '' }))).toEqual({ add: '将 历史素材 加入画布', locate: '定位 历史素材 的本地文件' });
  });
});

// The texts the product's views are documented with, key → Chinese (and English where
// given), checked against both tables so a table edit cannot drift from them.
import { describe, expect, it } from 'vitest';
import expected from './expectedTexts.fixture.json';
import { uiTextEn, uiTextZh } from './uiText';

const rows = Object.entries(expected as Record<string, { zh: string; en?: string }>);

describe('text tables hold the documented texts', () => {
  it('every documented key is in both tables with its texts', () => {
    const wrong = rows.flatMap(([key, { zh, en }]) => [
      ...(uiTextZh[key] === zh ? [] : [`${key} zh: ${String(uiTextZh[key])} ≠ ${zh}`]),
      ...(en === undefined || uiTextEn[key] === en ? [] : [`${key} en: ${String(uiTextEn[key])} ≠ ${en}`]),
    ]);
    expect(wrong).toEqual([]);
  });

  it.each([
    ['group', '打组'],
    ['ungroup', '解组'],
    ['newGroup', '新建组'],
    ['gridSnap', '对齐吸附'],
    ['batchConnect', '拖拽连接所有选中节点'],
    ['openCloseAgent', '打开/关闭Agent'],
    ['focusEdit', '焦点编辑'],
    ['basics', '基础'],
    ['dotOpacityLabel', '背景点 · 透明度'],
  ])('%s is "%s"', (key, zh) => {
    expect(uiTextZh[key]).toBe(zh);
  });
});

import { describe, expect, it } from 'vitest';
import { settingDefaults } from './interfaceSettings';
import { addNodePanelStyles, menuPositionInside, popupBottomLimit, popupPlacement, railGap, railPopupStyles } from './popupPlacement';

const at = (x: number, y: number) => ({ x, y, width: 0, height: 56 });

describe('popupPlacement', () => {
  it.each([
    ['beside its button', at(80, 200), { width: 1280, height: 800 }, { left: 98, top: 200, shellHeight: 340 }],
    ['right edge of a narrow window', at(700, 200), { width: 800, height: 800 }, { left: 504 }],
    ['window narrower than the popup', at(100, 200), { width: 200, height: 800 }, { left: 16 }],
    ['above the top margin', at(80, 4), { width: 1280, height: 800 }, { top: 16 }],
    ['without an anchor', null, { width: 1280, height: 800 }, { left: 96, top: 96 }],
    ['near the bottom it shrinks to the room left', at(80, 700), { width: 1280, height: 800 }, { shellHeight: 84, contentHeight: 96 }],
    ['below the bottom margin it keeps its request, lifted into the window', at(80, 790), { width: 1280, height: 800 }, { shellHeight: 340, top: 444 }],
    ['a window lower than the request cuts it', at(80, 500), { width: 1280, height: 300 }, { shellHeight: 268, top: 16 }],
    ['small window', at(80, 100), { width: 300, height: 300 }, { left: 16, top: 100, shellHeight: 184 }],
  ])('%s', (_name, anchor, win, expected) => {
    expect(popupPlacement(anchor, 280, 340, 1, 18, 180, null, win)).toMatchObject(expected);
  });

  it('is raised to its minimum as far as the room allows', () => {
    expect(popupPlacement(at(0, 100), 280, 50, 1, 18, 180, null, { width: 1280, height: 800 }).shellHeight).toBe(180);
    expect(popupPlacement(at(0, 650), 280, 50, 1, 18, 180, null, { width: 1280, height: 800 }).shellHeight).toBe(134);
  });
});

describe('rail popups', () => {
  const tall = { width: 1280, height: 2000 };

  it('the library takes its 460 px when the product menu ends lower', () => {
    const limit = popupBottomLimit(at(80, 600), { ...settingDefaults }, tall);
    expect(limit).toBe(940);
    const styles = railPopupStyles('library', at(80, 300), { ...settingDefaults }, limit, {}, tall);
    expect(styles.shellStyle).toMatchObject({ position: 'fixed', left: 98, top: 300, width: 280, height: 460, borderRadius: 24 });
  });

  it('every popup ends on the product menu bottom line', () => {
    const limit = popupBottomLimit(at(80, 200), { ...settingDefaults }, tall)!;
    const lib = railPopupStyles('library', at(80, 100), { ...settingDefaults }, limit, {}, tall);
    const hist = railPopupStyles('history', at(80, 150), { ...settingDefaults }, limit, {}, tall);
    expect(100 + Number(lib.shellStyle.height)).toBe(limit);
    expect(150 + Number(hist.shellStyle.height)).toBe(limit);
  });

  it('the expanded product menu asks for 488 px', () => {
    const styles = railPopupStyles('menu', at(80, 100), { ...settingDefaults }, null, { saveStatusExpanded: true }, tall);
    expect(styles.shellStyle.height).toBe(488);
    expect(styles.contentStyle).toEqual({ width: 280, height: 488 });
  });

  it('the add-node panel at the defaults is 160 wide with radius 22 and gap 14', () => {
    const styles = addNodePanelStyles(at(80, 100), { ...settingDefaults }, 344, null, tall);
    expect(styles.shellStyle).toMatchObject({ left: 94, width: 160, height: 344, borderRadius: 22 });
  });

  it.each([28, 40, 56])('rail gap at button size %d is 18', (size) => {
    expect(railGap(size)).toBe(18);
  });
});

describe('menuPositionInside', () => {
  const area = { width: 800, height: 600 };
  it.each([
    ['at its point', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['near the bottom edge it is lifted', { x: 100, y: 590 }, { left: 100, top: 240 }],
    ['near the right edge it moves left', { x: 790, y: 100 }, { left: 584, top: 100 }],
    ['above or left of the area it keeps the margin', { x: -40, y: -40 }, { left: 16, top: 16 }],
  ])('%s', (_name, point, expected) => {
    expect(menuPositionInside(point, 200, 344, area)).toEqual(expected);
  });
});

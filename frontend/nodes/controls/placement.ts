// Where a menu of the prompt bar goes: fixed in the viewport under or over its button,
// kept inside the window, with the editor heights of the bar.

export type PopoverDirection = 'up' | 'down';
export type PopoverAlign = 'left' | 'center' | 'right';

export interface PopoverPlacement {
  position: 'fixed';
  left?: number;
  top?: number;
  bottom?: number;
  width: number;
  maxHeight?: number;
  transformOrigin?: 'top center' | 'bottom center';
}

interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

const margin = 16;
const gap = 8;
const half = (v: number) => Math.round(v * 2) / 2;

/** The box of a menu of `width` × `height` for the anchor, in a viewport of `viewport` px (none: no window). */
export function placePopover(
  anchor: AnchorRect,
  width: number,
  height: number,
  align: PopoverAlign = 'left',
  forced?: PopoverDirection,
  viewport: { width: number; height: number } | null = typeof window === 'undefined' ? null : { width: window.innerWidth, height: window.innerHeight },
): PopoverPlacement {
  if (!viewport) return { position: 'fixed', width };
  const { width: W, height: H } = viewport;
  const w = Math.min(width, Math.max(160, W - 2 * margin));
  const h = Math.min(height, Math.max(80, H - 2 * margin));
  const below = Math.max(0, H - anchor.bottom - gap - margin);
  const above = Math.max(0, anchor.top - gap - margin);
  let left = align === 'center' ? anchor.left + anchor.width / 2 - w / 2 : align === 'right' ? anchor.right - w : anchor.left;
  left = half(Math.min(Math.max(left, margin), Math.max(margin, W - w - margin)));
  const direction: PopoverDirection = forced ?? (h > below && above > below ? 'up' : 'down');
  const space = direction === 'up' ? above : below;
  const maxHeight = Math.round(Math.max(80, Math.min(h, space === 0 ? h : space)));
  if (direction === 'up') return { position: 'fixed', left, bottom: half(Math.max(margin, H - anchor.top + gap)), width: w, maxHeight, transformOrigin: 'bottom center' };
  return { position: 'fixed', left, top: half(Math.max(margin, anchor.bottom + gap)), width: w, maxHeight, transformOrigin: 'top center' };
}

export const directionOf = (p: PopoverPlacement): PopoverDirection => (p.bottom !== undefined ? 'up' : 'down');

export function samePlacement(a: PopoverPlacement | null | undefined, b: PopoverPlacement | null | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.left === b.left && a.top === b.top && a.bottom === b.bottom && a.width === b.width && a.maxHeight === b.maxHeight && a.transformOrigin === b.transformOrigin;
}

export type MenuKey = 'model' | 'size' | 'preset' | 'color' | 'audio';

interface BarFonts {
  /** The bar's font: prompt font minus 1, at least 11. */
  barFont: number;
  /** The controls' font, at least 11. */
  controlFont: number;
  /** The menus' option font: control font minus 3, at least 10. */
  optionFont: number;
  controlRadius: number;
}

export function barFonts(sizes: { promptFontSize?: number; promptBtnFontSize?: number; nodeBorderRadius?: number }): BarFonts {
  const barFont = Math.max(11, (sizes.promptFontSize ?? 13) - 1);
  const controlFont = Math.max(11, sizes.promptBtnFontSize ?? 12);
  return { barFont, controlFont, optionFont: Math.max(10, controlFont - 3), controlRadius: Math.max(6, Math.round(0.65 * (sizes.nodeBorderRadius ?? 16))) };
}

/** The editor's compact and expanded heights for the bar font. */
export function promptEditorHeights(barFont: number): { compact: number; expanded: number } {
  return { compact: Math.round(barFont * 1.5 * 2.6 + 8), expanded: Math.round((300 * barFont) / 15) };
}

/** Requested sizes and alignment of the bar's menus. */
export const menuSizes = {
  model: (offeredCount: number, menuWidth: number, controlFont: number, buttonPadding: number) => ({
    width: menuWidth,
    height: Math.min(244, offeredCount * Math.max(42, controlFont + 2 * Math.max(8, buttonPadding) + 2) + 16),
    align: 'center' as const,
  }),
  imageSize: (ratioCount: number) => ({ width: ratioCount <= 4 ? 252 : ratioCount <= 8 ? 300 : 340, height: 300, align: 'left' as const }),
  videoSettings: () => ({ width: 320, height: 360, align: 'left' as const }),
  color: () => ({ width: 180, height: 184, align: 'center' as const }),
  preset: () => ({ width: 340, height: 244, align: 'right' as const }),
  audio: (kind: 'voice' | 'transform' | 'style' | 'negativeStyle', replaced = false) => ({
    width: 196,
    height: kind === 'transform' && !replaced ? 180 : 260,
    align: 'center' as const,
  }),
};

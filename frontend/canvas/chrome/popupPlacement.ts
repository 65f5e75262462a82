// Placement of the floating popups beside their rail buttons, held inside the window.
import type { CSSProperties } from 'react';
import { roundHalfUp, type InterfaceSettings } from './interfaceSettings';
import type { Rect } from '../../core/geometry';
import { pageRectOf } from '../view/zoomedRect';

interface Placement {
  left: number;
  top: number;
  shellWidth: number;
  shellHeight: number;
  contentHeight: number;
}

interface WindowSize {
  width: number;
  height: number;
}

export interface PopupStyles {
  shellStyle: CSSProperties;
  contentStyle: CSSProperties;
}

export const scrollAreaStyle: CSSProperties = Object.freeze({
  WebkitOverflowScrolling: 'touch',
  overscrollBehaviorY: 'contain',
  touchAction: 'pan-y',
}) as CSSProperties;

const margin = 16;

function rectOf(rect: Pick<DOMRect, 'left' | 'top' | 'width' | 'height'>): Rect {
  return { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
}

/** `rectOf` an element's rectangle in page pixels, whatever zoom it sits under. */
export function rectOfElement(element: Element): Rect {
  return rectOf(pageRectOf(element));
}

function currentWindowSize(): WindowSize | null {
  return typeof window === 'undefined' ? null : { width: window.innerWidth, height: window.innerHeight };
}

function popupHorizontalPlacement(
  anchor: Rect | null | undefined,
  width: number,
  height: number,
  scale: number,
  gap: number,
  win: WindowSize | null = currentWindowSize(),
): { left: number; top: number } {
  const W = win ? win.width : width + 32;
  const scaledWidth = roundHalfUp(width * scale);
  const preferredLeft = anchor ? anchor.x + gap : 96;
  const preferredTop = anchor ? anchor.y : 96;
  // The left margin wins when the window is narrower than the popup.
  const left = Math.max(margin, Math.min(preferredLeft, W - scaledWidth - margin));
  const top = Math.max(margin, preferredTop);
  return { left, top };
}

export function popupPlacement(
  anchor: Rect | null | undefined,
  width: number,
  height: number,
  scale: number,
  gap: number,
  minimumContentHeight: number,
  bottomLimit: number | null | undefined,
  win: WindowSize | null = currentWindowSize(),
): Placement {
  const H = win ? win.height : height + 32;
  const { left, top } = popupHorizontalPlacement(anchor, width, height, scale, gap, win);
  const requested = roundHalfUp(height * scale);
  const minimum = roundHalfUp(minimumContentHeight * scale);
  const limit = Math.min(typeof bottomLimit === 'number' && Number.isFinite(bottomLimit) ? bottomLimit : H - margin, H - margin);
  const available = limit - top;
  // With no room left below its top, the popup keeps its request but is lifted (and
  // cut to the window) so it never reaches past the bottom margin.
  const shellHeight = available > 0 ? Math.min(Math.max(requested, minimum), available) : Math.max(0, Math.min(requested, H - 2 * margin));
  return {
    left,
    top: Math.max(margin, Math.min(top, H - margin - shellHeight)),
    shellWidth: roundHalfUp(width * scale),
    shellHeight,
    contentHeight: Math.max(96, Math.floor(shellHeight / scale)),
  };
}

interface FloatingPopupInput {
  anchor: Rect | null | undefined;
  width: number;
  height: number;
  scale: number;
  gap: number;
  minimumContentHeight: number;
  bottomLimit: number | null | undefined;
  borderRadius: number;
}

function floatingPopupStyles(input: FloatingPopupInput, win: WindowSize | null = currentWindowSize()): PopupStyles {
  const p = popupPlacement(
    input.anchor,
    input.width,
    input.height,
    input.scale,
    input.gap,
    input.minimumContentHeight,
    input.bottomLimit,
    win,
  );
  return {
    shellStyle: {
      position: 'fixed',
      left: p.left,
      top: p.top,
      width: p.shellWidth,
      height: p.shellHeight,
      maxHeight: p.shellHeight,
      borderRadius: input.borderRadius,
    },
    contentStyle: { width: input.width, height: p.contentHeight },
  };
}

/** Gaps between a rail button and its popup. */
export function railGap(toolbarBtnSize: number): number {
  return Math.max(18, roundHalfUp(toolbarBtnSize * 0.22));
}

function addNodeGap(toolbarBtnSize: number): number {
  return Math.max(14, roundHalfUp(toolbarBtnSize * 0.16));
}

/** The live anchor of a mounted button: its right edge and top. */
export function anchorOfElement(element: Element | null | undefined, saved: Rect | null): Rect | null {
  if (!element) return saved;
  const r = pageRectOf(element);
  return { x: r.right, y: r.top, width: 0, height: r.height };
}

type RailPopupKind = 'library' | 'history' | 'template' | 'menu';

/** The common bottom line: the bottom of the product menu placed at its anchor. */
export function popupBottomLimit(
  menuAnchor: Rect | null,
  settings: InterfaceSettings,
  win: WindowSize | null = currentWindowSize(),
): number | null {
  if (!win || !menuAnchor) return null;
  const width = roundHalfUp(280 * settings.asset_panel_scale);
  const p = popupPlacement(menuAnchor, width, 340, 1, railGap(settings.toolbar_btn_size), 180, null, win);
  return p.top + p.shellHeight;
}

/** Styles of one rail popup (library, history, templates, product menu). */
export function railPopupStyles(
  kind: RailPopupKind,
  anchor: Rect | null,
  settings: InterfaceSettings,
  bottomLimit: number | null,
  options: { saveStatusExpanded?: boolean } = {},
  win: WindowSize | null = currentWindowSize(),
): PopupStyles {
  const height =
    kind === 'library'
      ? settings.popup_max_height + 140
      : kind === 'menu'
        ? options.saveStatusExpanded
          ? 488
          : 340
        : settings.popup_max_height + 180;
  const minimumContent = kind === 'menu' ? 84 : 56;
  return floatingPopupStyles(
    {
      anchor,
      width: roundHalfUp(280 * settings.asset_panel_scale),
      height,
      scale: 1,
      gap: railGap(settings.toolbar_btn_size),
      minimumContentHeight: minimumContent + 96,
      bottomLimit,
      borderRadius: Math.max(20, roundHalfUp(settings.popup_border_radius + 8)),
    },
    win,
  );
}

/** Styles of the add-node panel beside its button. */
export function addNodePanelStyles(
  anchor: Rect | null,
  settings: InterfaceSettings,
  menuHeight: number,
  bottomLimit: number | null,
  win: WindowSize | null = currentWindowSize(),
): PopupStyles {
  return floatingPopupStyles(
    {
      anchor,
      width: roundHalfUp(200 * settings.add_node_panel_scale),
      height: menuHeight,
      scale: 1,
      gap: addNodeGap(settings.toolbar_btn_size),
      minimumContentHeight: roundHalfUp(48 * settings.add_node_panel_scale) + 88,
      bottomLimit,
      borderRadius: Math.max(20, roundHalfUp(settings.popup_border_radius + 6)),
    },
    win,
  );
}

/** Where a menu opened at a point of the canvas area is drawn: at the point, moved
 * back inside the area (16 px margin) when it would reach past an edge. An unknown
 * area size falls back to the window. */
export function menuPositionInside(
  point: { x: number; y: number },
  width: number,
  height: number,
  area: WindowSize | null,
): { left: number; top: number } {
  const box = area && area.width > 0 && area.height > 0 ? area : currentWindowSize();
  if (!box) return { left: point.x, top: point.y };
  return {
    left: Math.max(margin, Math.min(point.x, box.width - width - margin)),
    top: Math.max(margin, Math.min(point.y, box.height - height - margin)),
  };
}

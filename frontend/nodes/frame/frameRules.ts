// Pure rules of the node frame: when the toolbar and the prompt bar show, colours of
// the body, the rating ring and the discarded look.
import { nodeKindOf } from '../../core/nodeKinds';
import { ratingColors, readRating } from '../api/fields';

/** Selected alone, not a drawing, and of a kind with a toolbar (not 3d). */
export function shouldShowNodeToolbar(isSelected: boolean, selectedCount: number, isDoodle: boolean, type: string): boolean {
  return isSelected && selectedCount === 1 && !isDoodle && nodeKindOf(type)?.capabilities.toolbar !== false;
}

/** As the toolbar, and the media workbench is closed. */
export function shouldShowPromptBar(isSelected: boolean, selectedCount: number, isDoodle: boolean, type: string, isImageFullscreen: boolean): boolean {
  return shouldShowNodeToolbar(isSelected, selectedCount, isDoodle, type) && !isImageFullscreen;
}

/** A #rrggbb colour is light when its weighted brightness is above 128. */
export function isLightColor(color: string): boolean {
  const m = /^#([0-9a-f]{6})$/i.exec(color.trim());
  if (!m) return false;
  const v = parseInt(m[1], 16);
  const r = (v >> 16) & 255;
  const g = (v >> 8) & 255;
  const b = v & 255;
  return (299 * r + 587 * g + 114 * b) / 1000 > 128;
}

export const defaultNodeBackground = (theme: 'light' | 'dark') => (theme === 'dark' ? '#1c1c1c' : '#ffffff');

const restingShadow = { light: '0 4px 16px rgba(0,0,0,0.08)', dark: '0 4px 16px rgba(0,0,0,0.45)' };
const selectedShadow = { light: '0 10px 32px rgba(0,0,0,0.18)', dark: '0 10px 32px rgba(0,0,0,0.7)' };

// A selected node is outlined: the deeper shadow alone does not show on the dark canvas.
const selectionRing = 'rgba(96,165,250,0.95)';

/** The body box's shadow: resting or selected (with its outline), with the rating's 2 px ring and 18 px glow. */
export function nodeBoxShadow(theme: 'light' | 'dark', isSelected: boolean, rating: unknown): string {
  const base = (isSelected ? selectedShadow : restingShadow)[theme];
  const r = readRating(rating);
  if (r < 1) return isSelected ? `0 0 0 2px ${selectionRing}, ${base}` : base;
  const color = ratingColors[r];
  return isSelected ? `0 0 0 2px ${color}, 0 0 0 4px ${selectionRing}, 0 0 18px ${color}66, ${base}` : `0 0 0 2px ${color}, 0 0 18px ${color}66, ${base}`;
}

/** The discarded look: greyscale at 0.42. */
export const discardedStyle = { filter: 'grayscale(1)', opacity: 0.42 } as const;

/** Sizes derived from the size settings (prompt bar layout and small radii). */
export function derivedNodeSizes(s: { promptFontSize: number; promptBtnFontSize: number; nodeBorderRadius: number; promptBtnPadding: number }) {
  const promptFont = Math.max(11, s.promptFontSize - 1);
  return {
    promptFontSize: promptFont,
    buttonFontSize: Math.max(11, s.promptBtnFontSize),
    smallRadius: Math.round(Math.max(6, s.nodeBorderRadius * 0.65)),
    compactEditorHeight: Math.round(promptFont * 1.5 * 2.6 + 8),
    expandedEditorHeight: Math.round((300 * promptFont) / 15),
    buttonPaddingY: Math.max(8, s.promptBtnPadding),
    buttonPaddingX: Math.max(10, s.promptBtnPadding + 2),
  };
}

/** The opening think tag of a model answer ("<think" at a word boundary, any case). */
export const hasThinkTag = (text: string) => /<think\b/i.test(text);

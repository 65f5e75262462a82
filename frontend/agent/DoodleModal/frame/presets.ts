// The drawing tables the whole board shares: brush presets, history depth and canvas sizes.
export interface BrushPreset {
  id: string;
  label: string;
  color: string;
  size: number;
  opacity: number;
}

export const brushPresets: readonly BrushPreset[] = Object.freeze([
  { id: 'default', label: '默认', color: '#000000', size: 5, opacity: 0.72 },
  { id: 'rough', label: '草稿', color: '#9ca3af', size: 4, opacity: 0.38 },
  { id: 'pencil', label: '铅笔', color: '#111827', size: 5, opacity: 0.72 },
  { id: 'ink', label: '墨线', color: '#000000', size: 7, opacity: 1 },
  { id: 'shade', label: '阴影', color: '#6b7280', size: 18, opacity: 0.24 },
]);

/** Whole-canvas snapshots kept for undo and for redo, each. */
export const storyboardHistoryLimit = 25;

export interface CanvasSizePreset {
  ratio: string;
  label: string;
  w: number;
  h: number;
}

export const canvasSizePresets: readonly CanvasSizePreset[] = Object.freeze([
  { ratio: '16:9', label: '1920 x 1080', w: 1920, h: 1080 },
  { ratio: '2.39:1', label: '2048 x 858', w: 2048, h: 858 },
  { ratio: '1:1', label: '1080 x 1080', w: 1080, h: 1080 },
  { ratio: '9:16', label: '1080 x 1920', w: 1080, h: 1920 },
  { ratio: '4:3', label: '1440 x 1080', w: 1440, h: 1080 },
  { ratio: '3:4', label: '1080 x 1440', w: 1080, h: 1440 },
  { ratio: '3:2', label: '1620 x 1080', w: 1620, h: 1080 },
  { ratio: '2:3', label: '1080 x 1620', w: 1080, h: 1620 },
]);

/** The eraser's own size and opacity, remembered apart from the brush. */
export const initialEraserSettings = Object.freeze({ size: 40, opacity: 1 });
export const minBoardZoom = 0.18;
export const maxBoardZoom = 2.5;
export const openingBoardZoom = 0.55;

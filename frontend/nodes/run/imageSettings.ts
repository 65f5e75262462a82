// Image parameters of a node resolved against its model on every read (stored values
// stay as the user chose them), the ratio choice that resizes the node, and the
// writes of a model change.
import { defaultNodeSize } from '../../core/nodeKinds';
import { getImageModelConfig, type ImageModelConfig } from '../../generation/models/imageModels';
import { fitMediaNodeSize } from '../../store/media/mediaKinds';
import type { NodeRecordLike } from '../api/fields';
import { kindRunOf } from './runSteps';

const ratioList: readonly [string, number][] = [
  ['1:1', 1], ['4:3', 4 / 3], ['3:2', 3 / 2], ['16:9', 16 / 9], ['21:9', 21 / 9], ['9:16', 9 / 16], ['2:3', 2 / 3], ['3:4', 3 / 4],
];

/** The label of the nearest listed ratio within 6 %, else the fallback. */
export function nearestRatioLabel(width: unknown, height: unknown, fallback = '自适应'): string {
  if (typeof width !== 'number' || typeof height !== 'number' || !(width > 0) || !(height > 0)) return fallback;
  const r = width / height;
  let best = ratioList[0];
  for (const entry of ratioList) if (Math.abs(entry[1] - r) < Math.abs(best[1] - r)) best = entry;
  return Math.abs(best[1] - r) / r <= 0.06 ? best[0] : fallback;
}

interface NodeSizes {
  nodeWidth: number;
  nodeHeight: number;
  audioHeight: number;
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);
const heightOf = (node: NodeRecordLike, sizes: NodeSizes) => num(node.height) ?? defaultNodeSize(String(node.type), sizes).height;

/** The node's shape ratio among the options: nearest label, else "16:9", else the first option, else "1:1". */
export function shapeRatioOf(node: NodeRecordLike, options: readonly string[], sizes: NodeSizes): string {
  const width = num(node.width) ?? sizes.nodeWidth;
  const height = heightOf(node, sizes);
  const label = nearestRatioLabel(width, height, '16:9');
  if (options.includes(label)) return label;
  if (options.includes('16:9')) return '16:9';
  return options[0] ?? '1:1';
}

export interface ImageSettings {
  config: ImageModelConfig;
  resolutionOptions: readonly string[];
  resolution: string;
  quality?: string;
  qualityLabel?: string;
  ratioOptions: string[];
  shapeRatio: string;
  aspectRatio: string;
}

export function imageSettingsOf(node: NodeRecordLike, requestModelId: string, sizes: NodeSizes): ImageSettings {
  const config = getImageModelConfig(requestModelId);
  const resolution = config.resolutions.includes(str(node.resolution)) ? str(node.resolution) : config.defaultResolution;
  const qualities = config.qualities ?? [];
  const quality = qualities.some((q) => q.value === node.imageQuality) ? str(node.imageQuality) : config.defaultQuality;
  const ratioOptions = config.ratios.filter((r) => r !== 'auto');
  const shapeRatio = shapeRatioOf(node, ratioOptions, sizes);
  const stored = str(node.aspectRatio);
  const aspectRatio = stored && stored !== 'auto' && ratioOptions.includes(stored) ? stored : shapeRatio;
  const out: ImageSettings = { config, resolutionOptions: config.resolutions, resolution, ratioOptions, shapeRatio, aspectRatio };
  if (quality !== undefined) {
    out.quality = quality;
    const label = qualities.find((q) => q.value === quality)?.label;
    if (label !== undefined) out.qualityLabel = label;
  }
  return out;
}

/** "16:9 · 中 · 1K": the size button's text. */
export const imageSizeSummary = (s: ImageSettings) => [s.aspectRatio, s.qualityLabel, s.resolution].filter(Boolean).join(' · ');

const ratioNumbers = (ratio: string): [number, number] | null => {
  const [w, h] = ratio.split(':').map(Number);
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? [w, h] : null;
};

/** The patch and new centre of a ratio choice: the bottom edge stays, the node grows upwards. */
export function aspectRatioPatch(node: NodeRecordLike & { y?: unknown }, ratio: string, sizes: NodeSizes, busyImage: boolean): Record<string, unknown> | null {
  const oldHeight = heightOf(node, sizes);
  const y = typeof node.y === 'number' ? node.y : 0;
  if (ratio === 'auto') return { aspectRatio: 'auto', width: undefined, height: undefined, y: y + (oldHeight - sizes.nodeHeight) / 2 };
  const parts = ratioNumbers(ratio);
  if (!parts) return null;
  const limit = busyImage ? 180 : Math.min(sizes.nodeWidth, sizes.nodeHeight);
  const size = fitMediaNodeSize(parts[0], parts[1], limit);
  return { aspectRatio: ratio, width: size.width, height: size.height, y: y + (oldHeight - size.height) / 2 };
}

/** What the bar's model menu writes besides the model id: the new model's defaults (the kind's). */
export function modelChangePatch(node: NodeRecordLike, requestModelId: string, currentRequestModelId: string, sizes: NodeSizes): Record<string, unknown> {
  return { generationModelId: requestModelId, ...kindRunOf(String(node.type))?.modelChoice?.modelChange?.(node, requestModelId, currentRequestModelId, sizes) };
}

export interface WorkbenchModelValues {
  aspectRatio: string;
  resolution: string;
  quality?: string;
  duration?: number;
}

/** The workbench's model choice: current values kept where the new model offers them (an image model's unless the kind says). */
export function workbenchModelPatch(node: NodeRecordLike, requestModelId: string, current: WorkbenchModelValues): Record<string, unknown> {
  const own = kindRunOf(String(node.type))?.modelChoice?.workbenchModel?.(requestModelId, current);
  if (own) return own;
  const config = getImageModelConfig(requestModelId);
  const ratios = config.ratios.filter((r) => r !== 'auto');
  return {
    generationModelId: requestModelId,
    resolution: config.resolutions.includes(current.resolution) ? current.resolution : config.defaultResolution,
    aspectRatio: ratios.includes(current.aspectRatio) ? current.aspectRatio : ratios[0] ?? config.defaultRatio,
    imageQuality: config.qualities?.some((q) => q.value === current.quality) ? current.quality : config.defaultQuality,
  };
}

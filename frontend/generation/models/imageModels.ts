// What each image model offers, the logical id its many ids map to, and the plan
// of one image request: request model id per resolution, fallbacks, estimated
// points and pixel size. Also the conversion of provider cost into points that
// every media kind uses.

export interface ImageQuality {
  value: string;
  label: string;
}

export interface ImageModelConfig {
  modelId: string;
  supportsImageEdit: boolean;
  supportsMultiImageReference: boolean;
  resolutions: readonly string[];
  defaultResolution: string;
  ratios: readonly string[];
  defaultRatio: string;
  qualities?: readonly ImageQuality[];
  defaultQuality?: string;
  resolutionModels?: Readonly<Record<string, string>>;
  resolutionFallbackModels?: Readonly<Record<string, readonly string[]>>;
}

export interface ImageRequestPlan {
  logicalModelId: string;
  requestModelId: string;
  fallbackModelIds: string[];
  estimatedCost: number;
  estimatedPoints: number;
  supportsEdit: boolean;
}

export const pointsPerCostUnit = 100;

const fourteenRatios = ['auto', '1:1', '1:2', '2:1', '9:16', '16:9', '3:4', '4:3', '3:2', '2:3', '5:4', '4:5', '21:9', '9:21'];
const elevenRatios = ['auto', '1:1', '9:16', '16:9', '3:4', '4:3', '3:2', '2:3', '4:5', '5:4', '21:9'];
const extendedRatios = [...elevenRatios.filter((r) => r !== '21:9'), '8:1', '1:8', '4:1', '1:4', '21:9'];
const fiveRatios = ['1:1', '16:9', '9:16', '3:2', '2:3'];
const tenRatios = ['1:1', '9:16', '16:9', '3:4', '4:3', '2:3', '3:2', '4:5', '5:4', '21:9'];
const eightRatios = ['1:1', '9:16', '16:9', '3:4', '4:3', '3:2', '2:3', '4:5'];
const allResolutions = ['1K', '2K', '4K'];

const config = (
  modelId: string, edit: boolean, multi: boolean, resolutions: string[], defaultResolution: string,
  ratios: string[], defaultRatio: string, extra: Partial<ImageModelConfig> = {},
): ImageModelConfig => ({
  modelId, supportsImageEdit: edit, supportsMultiImageReference: multi, resolutions, defaultResolution, ratios, defaultRatio, ...extra,
});

const midjourney = (id: string) => config(id, false, false, ['1K'], '1K', tenRatios, '1:1');

export const imageModelConfigs: Readonly<Record<string, ImageModelConfig>> = Object.freeze({
  'gpt-image-2': config('gpt-image-2', true, true, allResolutions, '1K', fourteenRatios, '1:1', {
    qualities: [{ value: 'low', label: '低' }, { value: 'medium', label: '中' }, { value: 'high', label: '高' }],
    defaultQuality: 'medium',
    resolutionModels: { '2K': 'gpt-image-2-2k', '4K': 'gpt-image-2-official-mix' },
    resolutionFallbackModels: { '1K': ['gpt-image-2-all'], '2K': ['gpt-image-2-azure-special'], '4K': ['gpt-image-2-azure-special'] },
  }),
  'grok-image-1.5': config('grok-image-1.5', true, false, ['1K'], '1K', fiveRatios, '1:1'),
  'nano-banana': config('gemini-2.5-flash-image', true, true, ['1K'], '1K', elevenRatios, '16:9'),
  'gemini-3.1-flash-lite-image': config('gemini-3.1-flash-lite-image', true, true, ['1K'], '1K', elevenRatios, '16:9'),
  'nano-banana-pro': config('nano-banana-pro', true, true, allResolutions, '2K', elevenRatios, '16:9', {
    resolutionModels: { '2K': 'nano-banana-pro-2k', '4K': 'nano-banana-pro-4k' },
    resolutionFallbackModels: { '2K': ['nano-banana-pro', 'gemini-3-pro-image-preview-2k'], '4K': ['gemini-3-pro-image-preview-4k'] },
  }),
  'nano-banana-2': config('nano-banana-2', true, true, allResolutions, '2K', extendedRatios, '16:9', {
    resolutionModels: {
      '1K': 'gemini-3.1-flash-image-preview', '2K': 'gemini-3.1-flash-image-preview-2k', '4K': 'gemini-3.1-flash-image-preview-4k',
    },
    resolutionFallbackModels: { '2K': ['gemini-3.1-flash-image-preview'] },
  }),
  'mj-v7': midjourney('mj-v7'),
  'mj-v8.1': midjourney('mj-v8.1'),
  'mj-niji7': midjourney('mj-niji7'),
  'seedream-v5-pro': config('seedream-v5-pro', true, true, ['2K'], '2K', eightRatios, '1:1'),
});

const fallbackConfig = (modelId: string): ImageModelConfig =>
  config(modelId, false, false, ['1K'], '1K', elevenRatios, 'auto');

/** Cost of one image per request model id, in provider cost units. */
export const imageModelCosts: Readonly<Record<string, number>> = Object.freeze({
  'gpt-image-2-all': 0.04, 'gpt-image-2': 0.04, 'gpt-image-2-official-mix': 0.3, 'gpt-image-2-azure-special': 0.3,
  'gpt-image-2-2k': 0.3, 'gpt-image-2-4k': 0.3, 'gemini-3.1-flash-lite-image': 0.1, 'nano-banana': 0.039,
  'gemini-2.5-flash-image': 0.039, 'nano-banana-2': 0.067, 'nano-banana-2-2k': 0.101, 'nano-banana-2-4k': 0.151,
  'gemini-3.1-flash-image-preview': 0.067, 'gemini-3.1-flash-image-preview-2k': 0.101, 'gemini-3.1-flash-image-preview-4k': 0.151,
  'nano-banana-pro': 0.134, 'nano-banana-pro-2k': 0.134, 'nano-banana-pro-4k': 0.24,
  'mj-v7': 0.2, 'mj-v8.1': 0.2, 'mj-niji7': 0.2, 'seedream-v5-pro': 0.09,
});

/** Cost of one image per logical model and resolution, consulted after `imageModelCosts`. */
export const imageResolutionCosts: Readonly<Record<string, Readonly<Record<string, number>>>> = Object.freeze({
  'gpt-image-2': { '1K': 0.04, '2K': 0.3, '4K': 0.3 },
  'gemini-3.1-flash-lite-image': { '1K': 0.1 },
  'nano-banana': { '1K': 0.039 },
  'nano-banana-2': { '1K': 0.067, '2K': 0.101, '4K': 0.151 },
  'nano-banana-pro': { '1K': 0.134, '2K': 0.134, '4K': 0.24 },
  'mj-v7': { '1K': 0.2 },
  'mj-v8.1': { '1K': 0.2 },
  'mj-niji7': { '1K': 0.2 },
  'seedream-v5-pro': { '2K': 0.09 },
});

export const seedreamFixedSizes: Readonly<Record<string, string>> = Object.freeze({
  '1:1': '2048x2048', '9:16': '1530x2720', '16:9': '2720x1530', '3:4': '1728x2304',
  '4:3': '2304x1728', '3:2': '2496x1664', '2:3': '1664x2496', '4:5': '1824x2288',
});

type Rule = (id: string) => boolean;
const is = (...names: string[]): Rule => (id) => names.includes(id);
const startsWith = (...prefixes: string[]): Rule => (id) => prefixes.some((p) => id.startsWith(p));
const either = (...rules: Rule[]): Rule => (id) => rules.some((r) => r(id));

// Order matters: the flash-lite rule must see "nano-banana-2-lite" before the
// "nano-banana-2-" prefix does.
const logicalRules: Array<[Rule, string]> = [
  [is('nano-banana', 'gemini-2.5-flash-image', 'velora-image-nb-flash'), 'nano-banana'],
  [either(is('gpt-image-2', 'velora-image-g-v2-lowprice'), startsWith('gpt-image-2-', 'velora-image-g2-')), 'gpt-image-2'],
  [either(is('grok-image-1.5'), startsWith('velora-image-gk-v15')), 'grok-image-1.5'],
  [is('nano-banana-2-lite', 'gemini-3.1-flash-lite-image', 'velora-image-nb-2-lite'), 'gemini-3.1-flash-lite-image'],
  [either(is('nano-banana-pro', 'velora-image-nb-pro', 'gemini-3-pro-image'), startsWith('nano-banana-pro-', 'gemini-3-pro-image-')), 'nano-banana-pro'],
  [
    either(is('nano-banana-2', 'velora-image-nb-2', 'gemini-3.1-flash-image-preview'), startsWith('nano-banana-2-', 'gemini-3.1-flash-image-preview-')),
    'nano-banana-2',
  ],
  [is('mj-v7', 'midjourney-v7'), 'mj-v7'],
  [is('mj-v8.1', 'midjourney-v8.1'), 'mj-v8.1'],
  [is('mj-niji7', 'niji7', 'niji-7'), 'mj-niji7'],
  [is('seedream-v5-pro'), 'seedream-v5-pro'],
];

/** The logical id; an id no rule knows is kept exactly as passed (blanks and case included). */
export function logicalImageModelId(modelId: string): string {
  const raw = String(modelId ?? '');
  const id = raw.trim().toLowerCase();
  for (const [rule, logical] of logicalRules) if (rule(id)) return logical;
  return raw;
}

export function getImageModelConfig(modelId: string): ImageModelConfig {
  const logical = logicalImageModelId(modelId);
  return imageModelConfigs[logical] ?? fallbackConfig(logical);
}

const own = <T>(table: Readonly<Record<string, T>> | undefined, key: string): T | undefined =>
  table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

/** Non-negative whole points for a provider cost (×100, halves up); undefined
 * when the cost is not a finite number. Blank text counts as 0. */
export function costToPoints(cost: unknown): number | undefined {
  const value = typeof cost === 'number' ? cost : typeof cost === 'string' ? Number(cost) : NaN;
  if (!Number.isFinite(value)) return undefined;
  // Round the product first so that 0.145 × 100 = 14.499999… still counts as a half.
  const scaled = Number((value * pointsPerCostUnit).toFixed(9));
  return Math.max(0, Math.floor(scaled + 0.5));
}

/** The plan of one image request; callers multiply the estimate by their count. */
export function planImageRequest(modelId: string, resolution: string): ImageRequestPlan {
  const logicalModelId = logicalImageModelId(modelId);
  const cfg = getImageModelConfig(modelId);
  const requestModelId = own(cfg.resolutionModels, resolution) ?? logicalModelId;
  const fallbackModelIds = (own(cfg.resolutionFallbackModels, resolution) ?? []).filter((id) => id !== requestModelId);
  const estimatedCost =
    own(imageModelCosts, requestModelId) ?? own(imageModelCosts, logicalModelId) ?? own(own(imageResolutionCosts, logicalModelId), resolution) ?? 0;
  return {
    logicalModelId,
    requestModelId,
    fallbackModelIds,
    estimatedCost,
    estimatedPoints: costToPoints(estimatedCost) ?? 0,
    supportsEdit: cfg.supportsImageEdit,
  };
}

const gptPixelCap = 8_294_400;
const multipleOf16 = (value: number) => Math.max(16, Math.round(value / 16) * 16);

function ratioParts(ratio: string): [number, number] | undefined {
  const [w, h] = String(ratio ?? '').split(':').map(Number);
  return Number.isFinite(w) && Number.isFinite(h) && w > 0 && h > 0 ? [w, h] : undefined;
}

/** The pixel size "<width>x<height>" to ask for. */
export function imageRequestSize(resolution: string, ratio: string, modelId = ''): string {
  const logical = logicalImageModelId(modelId);
  if (logical === 'seedream-v5-pro') return own(seedreamFixedSizes, ratio) ?? '2048x2048';
  const parts = ratio === 'auto' ? undefined : ratioParts(ratio);
  if (logical === 'gpt-image-2') {
    const [square, long] = resolution === '4K' ? [2880, 3840] : resolution === '2K' ? [2048, 2560] : [1024, 1536];
    if (!parts || parts[0] === parts[1]) return `${square}x${square}`;
    const [w, h] = parts;
    let width = w > h ? long : (long * w) / h;
    let height = h > w ? long : (long * h) / w;
    if (width * height > gptPixelCap) {
      const scale = Math.sqrt(gptPixelCap / (width * height));
      width *= scale;
      height *= scale;
    }
    width = Math.min(3840, multipleOf16(width));
    height = Math.min(3840, multipleOf16(height));
    while (width * height > gptPixelCap) {
      if (width >= height) width -= 16;
      else height -= 16;
    }
    return `${width}x${height}`;
  }
  const side = resolution === '4K' ? 4096 : resolution === '2K' ? 2048 : 1024;
  if (!parts) return `${side}x${side}`;
  const [w, h] = parts;
  return `${multipleOf16(Math.sqrt((side * side * w) / h))}x${multipleOf16(Math.sqrt((side * side * h) / w))}`;
}

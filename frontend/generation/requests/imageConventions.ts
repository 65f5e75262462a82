// How image models take size, ratio and style beyond the plain request: size tiers
// for nano-banana, the ratio written into gpt-image-2 prompts, Midjourney flags
// and its shared relay id, and the two error kinds of the async relay image flow.

export const midjourneyVersionFlags: Readonly<Record<string, string>> = Object.freeze({
  'mj-v7': '--v 7',
  'mj-v8.1': '--v 8.1',
  'mj-niji7': '--niji 7',
});

export const ratioPromptLabels: Readonly<Record<string, string>> = Object.freeze({
  '1:1': '正方形 1:1',
  '1:2': '竖屏 1:2',
  '2:1': '横版 2:1',
  '9:16': '竖屏 9:16',
  '16:9': '横版 16:9',
  '3:4': '竖版 3:4',
  '4:3': '横版 4:3',
  '3:2': '横版 3:2',
  '2:3': '竖版 2:3',
  '5:4': '横版 5:4',
  '4:5': '竖版 4:5',
  '21:9': '超宽横版 21:9',
  '9:21': '超长竖屏 9:21',
});

/** The relay answered the async submission with 404 or 405: use its sync endpoint. */
export class AsyncImageUnsupportedError extends Error {
  constructor() {
    super('中转服务不支持异步生图接口');
    this.name = 'AsyncImageUnsupportedError';
  }
}

/** A polled relay image task failed for good; polling stops at once. */
export class ImageTaskFailedError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImageTaskFailedError';
  }
}

const lowerId = (modelId: string) => String(modelId ?? '').trim().toLowerCase();
const hasRatio = (ratio: string | undefined | null): ratio is string => !!ratio && ratio !== 'auto';

export function isNanoBananaModel(modelId: string): boolean {
  return lowerId(modelId).startsWith('nano-banana');
}

/** "4K" from a larger side of 4000, "2K" from 2000, else "1K". */
export function imageSizeTier(size: string): '1K' | '2K' | '4K' {
  const [w, h] = String(size ?? '').toLowerCase().split('x').map(Number);
  const larger = Math.max(Number.isFinite(w) ? w : 0, Number.isFinite(h) ? h : 0);
  if (larger >= 4000) return '4K';
  if (larger >= 2000) return '2K';
  return '1K';
}

/** The ratio to send: nano-banana models get "1:1" in place of an empty or "auto" ratio. */
export function imageAspectRatioFor(modelId: string, ratio: string | undefined | null): string {
  if (hasRatio(ratio)) return ratio;
  return isNanoBananaModel(modelId) ? '1:1' : ratio ?? '';
}

export function relayImageModelId(modelId: string): string {
  return Object.prototype.hasOwnProperty.call(midjourneyVersionFlags, lowerId(modelId)) ? 'mj_fast_imagine' : modelId;
}

const versionFlag = /(^|\s)--(v|niji)\s/i;
const ratioFlag = /(^|\s)--ar\s/i;

export function applyImagePromptConventions(prompt: string, modelId: string, ratio: string | undefined | null): string {
  const id = lowerId(modelId);
  if (id === 'gpt-image-2' || id.startsWith('gpt-image-2-')) {
    if (!hasRatio(ratio)) return prompt;
    const label = Object.prototype.hasOwnProperty.call(ratioPromptLabels, ratio) ? ratioPromptLabels[ratio] : `画幅比例 ${ratio}`;
    return `${label}，最终画布必须保持 ${ratio} 宽高比。${prompt}`;
  }
  const flags = Object.prototype.hasOwnProperty.call(midjourneyVersionFlags, id) ? midjourneyVersionFlags[id] : undefined;
  if (!flags) return prompt;
  let result = prompt;
  if (!versionFlag.test(result)) result = `${result} ${flags}`;
  if (hasRatio(ratio) && !ratioFlag.test(result)) result = `${result} --ar ${ratio}`;
  return result;
}

// The video capability a node works with (the model's, narrowed by its route's sound
// modes) and the reference limits of multi-reference video.
import { getVideoCapability, type VideoCapability } from '../../generation/models/videoCapability';
import type { NodeRouteCapabilities } from '../run/modelChoice';

export function effectiveVideoCapability(requestModelId: string, route: NodeRouteCapabilities | null | undefined): VideoCapability {
  const cap = getVideoCapability(requestModelId);
  const modes = route?.modes;
  if (!modes?.length) return cap;
  const audioModes = cap.audioModes.filter((m) => modes.includes(m));
  if (!audioModes.length) return cap;
  const defaultAudio =
    typeof route?.defaultAudio === 'boolean' && audioModes.includes(route.defaultAudio)
      ? route.defaultAudio
      : audioModes.includes(cap.defaultAudio)
        ? cap.defaultAudio
        : audioModes[0];
  return { ...cap, audioModes, defaultAudio };
}

interface MultiReferenceLimits {
  maxTotal: number;
  maxImages: number;
  maxVideos: number;
  maxAudios: number;
}

export function multiReferenceLimits(cap: VideoCapability): MultiReferenceLimits {
  const r = cap.referenceInputs;
  return r ? { maxTotal: r.maxTotal, maxImages: r.maxImages, maxVideos: r.maxVideos, maxAudios: r.maxAudios } : { maxTotal: 4, maxImages: 4, maxVideos: 0, maxAudios: 0 };
}

export const multiReferenceLimitSummary = (l: MultiReferenceLimits) => `最多${l.maxImages}张图 + 最多${l.maxVideos}个视频 + 最多${l.maxAudios}段音频`;

/** The first limit the node's media references break, else ''. Text references do not count. */
export function multiReferenceLimitError(l: MultiReferenceLimits, referenceTypes: readonly string[]): string {
  const images = referenceTypes.filter((t) => t === 'image' || t === 'doodle').length;
  const videos = referenceTypes.filter((t) => t === 'video').length;
  const audios = referenceTypes.filter((t) => t === 'audio').length;
  if (images > l.maxImages) return `多参最多支持 ${l.maxImages} 张图片。`;
  if (videos > l.maxVideos) return `多参最多支持 ${l.maxVideos} 个视频。`;
  if (audios > l.maxAudios) return `多参最多支持 ${l.maxAudios} 段音频。`;
  if (images + videos + audios > l.maxTotal) return `多参最多支持 ${l.maxTotal} 个媒体素材。`;
  return '';
}

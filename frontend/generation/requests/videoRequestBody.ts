// The JSON body of a video generation request, per target: the official route,
// or a relay speaking openai-v1, zizi-v8 or wetoken-seedance-v3. Pure: checks
// nothing, fills defaults and decides where each reference goes. Member order is
// the serialisation order; absent members are left out, never null.
import type { PreparedReference } from './videoReferences';

/** The settings a video request carries from its caller into the body. */
export interface VideoRequestSettings {
  aspectRatio?: string;
  size?: string;
  resolution?: string;
  duration?: number;
  generateAudio?: boolean;
  moderationStrategy?: string;
}

export interface VideoRequestInput extends VideoRequestSettings {
  useCloudRoute: boolean;
  directProtocol: string;
  requestModel: string;
  prompt: string;
  preparedReferences?: readonly PreparedReference[];
}

export type VideoRequestBody = Record<string, unknown>;

type ContentPart = Record<string, unknown>;

function contentPart(reference: PreparedReference): ContentPart {
  if (reference.type === 'image') {
    const role = reference.role === 'first_frame' || reference.role === 'last_frame' ? reference.role : 'reference_image';
    return { type: 'image_url', image_url: { url: reference.url }, role };
  }
  if (reference.type === 'video') return { type: 'video_url', video_url: { url: reference.url }, role: 'reference_video' };
  return { type: 'audio_url', audio_url: { url: reference.url }, role: 'reference_audio' };
}

const durationOr = (duration: number | undefined, fallback: number) => (duration ? duration : fallback);
const skipModeration = (input: VideoRequestInput) =>
  input.moderationStrategy === 'skip' ? { Moderation: { Strategy: 'Skip' } } : {};

function defaultSizeFor(aspectRatio: string | undefined): string {
  if (aspectRatio === '9:16') return '720x1280';
  if (aspectRatio === '1:1') return '1024x1024';
  return '1280x720';
}

function ziziBody(input: VideoRequestInput): VideoRequestBody {
  return {
    model: input.requestModel,
    prompt: input.prompt,
    resolution: input.resolution ? input.resolution.toUpperCase() : '720P',
    duration: durationOr(input.duration, 5),
    aspect_ratio: input.aspectRatio || '16:9',
    ...(typeof input.generateAudio === 'boolean' ? { generate_audio: input.generateAudio } : {}),
  };
}

function wetokenBody(input: VideoRequestInput, references: readonly PreparedReference[]): VideoRequestBody {
  const content: ContentPart[] = [];
  if (input.prompt.trim()) content.push({ type: 'text', text: input.prompt });
  for (const reference of references) content.push(contentPart(reference));
  const resolution = input.resolution || '720p';
  return {
    model: input.requestModel,
    content,
    duration: durationOr(input.duration, 5),
    ratio: input.aspectRatio || 'adaptive',
    resolution: resolution.toLowerCase() === '4k' ? '4K' : resolution.toLowerCase(),
    watermark: false,
    generate_audio: input.generateAudio ?? true,
    ...skipModeration(input),
  };
}

function generalBody(input: VideoRequestInput, references: readonly PreparedReference[]): VideoRequestBody {
  const urlsOf = (type: PreparedReference['type']) => references.filter((r) => r.type === type).map((r) => r.url);
  const onRelay = !input.useCloudRoute;
  const images = onRelay ? urlsOf('image') : [];
  const videos = onRelay ? urlsOf('video') : [];
  const audios = onRelay ? references.filter((r) => r.type !== 'image' && r.type !== 'video').map((r) => r.url) : [];
  return {
    model: input.requestModel,
    prompt: input.prompt,
    size: input.size || defaultSizeFor(input.aspectRatio),
    duration: durationOr(input.duration, 6),
    aspect_ratio: input.aspectRatio || '16:9',
    ...(input.resolution ? { resolution: input.resolution } : {}),
    ...(input.useCloudRoute && references.length > 0 ? { media_inputs: references.map((r) => ({ ...r })) } : {}),
    ...(images.length > 0 ? { images } : {}),
    ...(videos.length > 0 ? { videos } : {}),
    ...(audios.length > 0 ? { audios } : {}),
    ...(typeof input.generateAudio === 'boolean' ? { generate_audio: input.generateAudio } : {}),
    ...skipModeration(input),
  };
}

export function buildVideoRequestBody(input: VideoRequestInput): VideoRequestBody {
  const references = input.preparedReferences ?? [];
  if (!input.useCloudRoute && input.directProtocol === 'zizi-v8') return ziziBody(input);
  if (!input.useCloudRoute && input.directProtocol === 'wetoken-seedance-v3') return wetokenBody(input, references);
  return generalBody(input, references);
}

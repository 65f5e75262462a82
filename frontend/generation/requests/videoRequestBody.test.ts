import { describe, expect, it } from 'vitest';
import { buildVideoRequestBody, type VideoRequestInput } from './videoRequestBody';
import type { PreparedReference } from './videoReferences';

const image = (url: string, role = 'reference'): PreparedReference => ({ type: 'image', url, role, name: url });
const audio = (url: string): PreparedReference => ({ type: 'audio', url, role: 'reference', name: url });
const video = (url: string): PreparedReference => ({ type: 'video', url, role: 'reference', name: url });

const official = (extra: Partial<VideoRequestInput> = {}): VideoRequestInput => ({
  useCloudRoute: true,
  directProtocol: 'openai-v1',
  requestModel: 'seedance-2.0-standard-6s',
  prompt: 'a cat',
  ...extra,
});
const relay = (directProtocol: string, extra: Partial<VideoRequestInput> = {}): VideoRequestInput => ({
  ...official(extra),
  useCloudRoute: false,
  directProtocol,
});

// Member order is part of the contract: compare the serialised form.
const shape = (value: unknown) => JSON.stringify(value);

describe('buildVideoRequestBody', () => {
  const cases: Array<[string, VideoRequestInput, Record<string, unknown>]> = [
    [
      'official 9:16 without references',
      official({ aspectRatio: '9:16' }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', size: '720x1280', duration: 6, aspect_ratio: '9:16' },
    ],
    [
      'official with references, sound and skip moderation',
      official({ aspectRatio: '1:1', resolution: '1080p', duration: 10, generateAudio: false, moderationStrategy: 'skip', preparedReferences: [{ ...image('asset://a', 'first_frame'), bytes: 3, mimeType: 'image/png' }] }),
      {
        model: 'seedance-2.0-standard-6s', prompt: 'a cat', size: '1024x1024', duration: 10, aspect_ratio: '1:1', resolution: '1080p',
        media_inputs: [{ type: 'image', url: 'asset://a', role: 'first_frame', name: 'asset://a', bytes: 3, mimeType: 'image/png' }],
        generate_audio: false, Moderation: { Strategy: 'Skip' },
      },
    ],
    [
      'openai-v1 relay with two images and an audio',
      relay('openai-v1', { aspectRatio: '9:16', preparedReferences: [image('https://i/1', 'first_frame'), audio('https://a/1'), image('https://i/2')] }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', size: '720x1280', duration: 6, aspect_ratio: '9:16', images: ['https://i/1', 'https://i/2'], audios: ['https://a/1'] },
    ],
    [
      'openai-v1 relay: a given size wins, videos listed, ratio defaulted after the size',
      relay('openai-v1', { size: '640x480', preparedReferences: [video('https://v/1')] }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', size: '640x480', duration: 6, aspect_ratio: '16:9', videos: ['https://v/1'] },
    ],
    [
      'ZiZi 1080p with sound',
      relay('zizi-v8', { resolution: '1080p', generateAudio: true, moderationStrategy: 'skip', preparedReferences: [image('https://i/1')] }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', resolution: '1080P', duration: 5, aspect_ratio: '16:9', generate_audio: true },
    ],
    [
      'ZiZi defaults',
      relay('zizi-v8', { duration: 0 }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', resolution: '720P', duration: 5, aspect_ratio: '16:9' },
    ],
    [
      'WeToken blank prompt with a first frame',
      relay('wetoken-seedance-v3', { prompt: '   ', preparedReferences: [image('data:image/png;base64,AA', 'first_frame')] }),
      {
        model: 'seedance-2.0-standard-6s',
        content: [{ type: 'image_url', image_url: { url: 'data:image/png;base64,AA' }, role: 'first_frame' }],
        duration: 5, ratio: 'adaptive', resolution: '720p', watermark: false, generate_audio: true,
      },
    ],
    [
      'WeToken "4k", every part kind, skip moderation, untrimmed prompt',
      relay('wetoken-seedance-v3', {
        prompt: ' go ', resolution: '4k', aspectRatio: '16:9', generateAudio: false, moderationStrategy: 'skip',
        preparedReferences: [image('https://i/1', 'last_frame'), image('https://i/2'), video('https://v/1'), audio('https://a/1')],
      }),
      {
        model: 'seedance-2.0-standard-6s',
        content: [
          { type: 'text', text: ' go ' },
          { type: 'image_url', image_url: { url: 'https://i/1' }, role: 'last_frame' },
          { type: 'image_url', image_url: { url: 'https://i/2' }, role: 'reference_image' },
          { type: 'video_url', video_url: { url: 'https://v/1' }, role: 'reference_video' },
          { type: 'audio_url', audio_url: { url: 'https://a/1' }, role: 'reference_audio' },
        ],
        duration: 5, ratio: '16:9', resolution: '4K', watermark: false, generate_audio: false, Moderation: { Strategy: 'Skip' },
      },
    ],
    [
      'WeToken "1080P" lower-cased',
      relay('wetoken-seedance-v3', { resolution: '1080P', moderationStrategy: 'default' }),
      {
        model: 'seedance-2.0-standard-6s', content: [{ type: 'text', text: 'a cat' }],
        duration: 5, ratio: 'adaptive', resolution: '1080p', watermark: false, generate_audio: true,
      },
    ],
    [
      'an unknown relay protocol gets the general body',
      relay('other', { moderationStrategy: 'skip' }),
      { model: 'seedance-2.0-standard-6s', prompt: 'a cat', size: '1280x720', duration: 6, aspect_ratio: '16:9', Moderation: { Strategy: 'Skip' } },
    ],
  ];

  it.each(cases)('%s', (_name, input, expected) => {
    const body = buildVideoRequestBody(input);
    expect(shape(body)).toBe(shape(expected));
    expect(Object.values(body)).not.toContain(null);
  });

  it('keeps the official route on the general body whatever protocol is passed', () => {
    const body = buildVideoRequestBody({ ...official({ preparedReferences: [image('asset://a')] }), directProtocol: 'zizi-v8' });
    expect(body.media_inputs).toHaveLength(1);
    expect(body).not.toHaveProperty('images');
  });
});

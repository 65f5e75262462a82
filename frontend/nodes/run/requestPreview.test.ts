import { describe, expect, test } from 'vitest';
import { modelCatalog, type ModelConfig } from '../../generation/models/modelCatalog';
import { getVideoCapability } from '../../generation/models/videoCapability';
import { audioSettingsOf } from '../audio/audioSettings';
import { videoSettingsOf } from '../video/videoSettings';
import { imageSettingsOf } from './imageSettings';
import { quoteRequest, requestPreviewBody, requestPreviewInput, requestPreviewText, routeLineOf, type RequestPreviewContext } from './requestPreview';
import { registerBuiltinNodeKinds } from '../kinds';

registerBuiltinNodeKinds();

const sizes = { nodeWidth: 320, nodeHeight: 180, audioHeight: 144 };
const model = (id: string, extra: Partial<ModelConfig> = {}): ModelConfig => ({ ...(modelCatalog.find((m) => m.id === id) ?? { id, name: id, provider: 'x', category: 'video', apiEndpoint: '', apiKey: '', connectionStatus: 'idle' }), ...extra });
const secret = 'sk-relay-SECRET-123';
const relay = (id: string, protocol = 'openai-v1') =>
  model(id, { customRelayEnabled: true, customRelayProtocol: protocol, customRelayModelId: 'relay-model-x', apiEndpoint: 'https://relay.example.com', apiKey: secret });

const dataUrl = `data:image/png;base64,${'A'.repeat(5000)}`;
const upstreamImage = { id: 'img', type: 'image', x: 0, y: 0, content: dataUrl, name: '参考图' };
const upstreamText = { id: 'txt', type: 'text', x: 0, y: 0, content: '  晨雾中的城市  ' };

function videoCtx(node: Record<string, unknown>, m: ModelConfig, upstream = [upstreamText, upstreamImage]): RequestPreviewContext {
  const target = { id: 'v', type: 'video', x: 0, y: 0, promptText: '镜头缓慢推进', ...node };
  const id = m.modelId || m.id;
  return {
    node: target,
    nodes: [target, ...upstream],
    edges: upstream.map((u) => ({ source: u.id, target: 'v' })),
    model: m,
    promptSegments: [],
    referenceTypes: upstream.map((u) => u.type),
    frames: { firstFrameNodeId: 'img' },
    video: videoSettingsOf({ node: target, requestModelId: id, capability: getVideoCapability(id), shapeRatio: '16:9' }),
  };
}

function audioCtx(node: Record<string, unknown>, m: ModelConfig): RequestPreviewContext {
  const target = { id: 'a', type: 'audio', x: 0, y: 0, promptText: '欢快的早晨', ...node };
  return { node: target, nodes: [target], edges: [], model: m, promptSegments: [], referenceTypes: [], audio: audioSettingsOf(target, m.modelId || m.id) };
}

describe('video preview', () => {
  test('an inline upstream image shows its omission marker, never the data', () => {
    const text = requestPreviewText(videoCtx({}, model('seedance-2.0')));
    expect(text).toContain('[inline data omitted: 5,022 characters]');
    expect(text).not.toContain('AAAA');
    const body = JSON.parse(text);
    expect(body.prompt).toBe('晨雾中的城市\n\n镜头缓慢推进');
    expect(body.media_inputs).toEqual([{ type: 'image', url: '[inline data omitted: 5,022 characters]', role: 'reference', sourceNodeId: 'img', mimeType: 'image/png' }]);
    expect(text.startsWith('{\n  "model"')).toBe(true);
  });

  test('first-last-frame mode gives the frame role; settings are the effective ones', () => {
    const body = requestPreviewBody(videoCtx({ videoGenerationMode: 'first-last-frame', videoDuration: 20, videoGenerateAudio: false }, model('seedance-2.0-fast'))) as Record<string, unknown>;
    expect((body.media_inputs as { role: string }[])[0].role).toBe('first_frame');
    expect(body.duration).toBe(15);
    expect(body.generate_audio).toBe(true);
  });

  test('relay models name the relay model and protocol, and hold no key or address', () => {
    for (const protocol of ['openai-v1', 'zizi-v8', 'wetoken-seedance-v3']) {
      const ctx = videoCtx({}, relay('seedance-2.0', protocol));
      const text = requestPreviewText(ctx);
      expect(JSON.parse(text).model).toBe('relay-model-x');
      expect(text).not.toContain(secret);
      expect(text).not.toMatch(/authorization|bearer|relay\.example/i);
      expect(quoteRequest(ctx, text, '', false)).toBeNull();
    }
  });

  test('the generation input carries the moderation strategy and the request model', () => {
    const input = requestPreviewInput(videoCtx({ videoDuration: 10 }, model('grok-1.5-video')));
    expect(input.target.model).toBe('grok-1.5-video-10s');
    expect(input.target.mode).toBe('multi-reference');
    expect(input.parameters).toMatchObject({ moderationStrategy: 'default', duration: 10, count: 1 });
  });
});

describe('audio preview', () => {
  test('speech: the request voice and the clamped speed', () => {
    const body = requestPreviewBody(audioCtx({ audioSpeed: 3, audioCustomVoiceId: ' clone-01 ' }, model('minimax-speech-2.6-hd')));
    expect(body).toEqual({ model: 'speech-2.6-hd', input: '欢快的早晨', voice: 'clone-01', output_format: 'url', speed: 2 });
  });

  test('Suno: title, tags and the toggles from the node', () => {
    const body = requestPreviewBody(audioCtx({ audioTitle: ' 晨光 ', audioStyle: '流行, 电子', audioCustomMode: true, audioInstrumental: false }, model('suno-5.5'))) as Record<string, unknown>;
    expect(body).toMatchObject({ title: '晨光', tags: '流行, 电子', custom_mode: true, instrumental: false, prompt: '欢快的早晨' });
  });
});

describe('quote request', () => {
  test.each([
    ['video', () => videoCtx({}, model('seedance-2.0')), 'video'],
    ['speech', () => audioCtx({}, model('minimax-speech-2.6-hd')), 'audioSpeech'],
    ['suno', () => audioCtx({}, model('suno-5.5')), 'sunoMusic'],
  ])('%s quotes its preview body', (_, make, kind) => {
    const ctx = make();
    const text = requestPreviewText(ctx);
    expect(quoteRequest(ctx, text, 'x', false)).toEqual({ endpointKind: kind, request: JSON.parse(text) });
  });

  test('image and text nodes', () => {
    const image = { id: 'i', type: 'image', x: 0, y: 0 };
    const m = model('gpt-image-2');
    const ctx: RequestPreviewContext = { node: image, nodes: [image], edges: [], model: m, promptSegments: [], referenceTypes: [], image: imageSettingsOf(image, m.modelId || m.id, sizes) };
    const q = quoteRequest(ctx, '', '', true);
    expect(q?.endpointKind).toBe('imageEdit');
    expect(q?.request).toMatchObject({ model: m.modelId || m.id, n: 1, image_size: ctx.image!.resolution });
    const text = { id: 't', type: 'text', x: 0, y: 0 };
    const chat = quoteRequest({ node: text, nodes: [text], edges: [], model: model('gpt-5.4'), promptSegments: [], referenceTypes: [] }, '', '你好', false);
    expect(chat?.endpointKind).toBe('chat');
    expect(chat?.request.messages).toEqual([{ role: 'user', content: '你好' }]);
  });
});

test.each([
  [{ routeMode: 'custom' as const, actualRouteId: 'r1' }, '自有中转固定线路'],
  [{ routeMode: 'official' as const, actualRouteId: 'r1' }, 'MivoAI 官方通道（已锁定）'],
  [{ routeMode: 'official' as const }, 'MivoAI 官方智能路由'],
  [undefined, 'MivoAI 官方智能路由'],
])('route line of %o', (task, line) => {
  expect(routeLineOf(task)).toBe(line);
});

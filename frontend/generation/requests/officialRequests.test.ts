import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetchGenerationQuote, fetchModelRoutes, pinModelRoute, selectedRoute, listedRoutes } from '../models/modelRoutes';
import {
  fetchTrustedAssetStatus,
  referenceImageDataUrl,
  referenceImageMimeType,
  uploadImageReferences,
  uploadTrustedAsset,
} from './trustedAssets';
import { chatCompletion, stripThinkTags, visionChatCompletion, type ChatMessage } from './chat';
import { fetchModelList } from '../models/modelList';

// Every request of these tests is answered in process; nothing leaves the page.
interface Seen {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
}
let seen: Seen[] = [];
let answer: (req: Seen) => Response | Promise<Response>;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const pngDataUrl = 'data:image/png;base64,iVBORw0KGgo=';

async function readBody(body: BodyInit | null | undefined): Promise<unknown> {
  if (body === undefined || body === null) return undefined;
  if (typeof body === 'string') return JSON.parse(body);
  if (body instanceof Blob) return { blob: body.type, size: body.size };
  return body;
}

beforeEach(() => {
  seen = [];
  answer = () => json({});
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init: RequestInit = {}) => {
    const url = new URL(String(input));
    const req: Seen = { method: init.method ?? 'GET', path: url.pathname + url.search, headers: new Headers(init.headers), body: await readBody(init.body) };
    seen.push(req);
    return answer(req);
  });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('route directory and quote', () => {
  const routesAnswer = {
    routes: [
      { id: 'r1', name: 'A', selectable: true, capabilities: { generationModerationStrategies: [' Skip ', 'DEFAULT', 'other', 'skip'], generateAudioModes: [true, 'x', true, false], assetCertification: true } },
      { id: 'r2', selectable: false },
    ],
    preference: { mode: 'pinned', routeId: 'r2', source: 'user' },
  };

  it('encodes the model id and kind and normalises capabilities', async () => {
    answer = () => json(routesAnswer);
    const result = await fetchModelRoutes('suno music/1?', 'image Edit');
    expect(seen[0].path).toBe('/api/ai/model-routes/suno%20music%2F1%3F?endpointKind=image%20Edit');
    expect(result.routes[0].capabilities).toEqual({ generationModerationStrategies: ['skip', 'default'], generateAudioModes: [true, false], assetCertification: true });
    expect(selectedRoute(result)?.id).toBe('r2');
    expect(listedRoutes(result.routes).map((r) => r.id)).toEqual(['r1']);
  });

  it('has no selected route when the preference names none of the routes', async () => {
    answer = () => json({ ...routesAnswer, preference: { mode: 'default', routeId: 'gone', source: 'default' } });
    expect(selectedRoute(await fetchModelRoutes('m', 'video'))).toBeUndefined();
    answer = () => json({});
    const empty = await fetchModelRoutes('m', 'video');
    expect(empty).toEqual({ routes: [], preference: { mode: 'default', routeId: null, source: 'default' } });
  });

  it('pins a route and returns the new preference; quotes answer estimated points', async () => {
    answer = (req) => (req.method === 'PUT' ? json({ preference: { mode: 'pinned', routeId: 'r1', source: 'user' } }) : json({ estimatedPoints: 12, other: 1 }));
    expect(await pinModelRoute({ productModelId: 'a/b', endpointKind: 'video', routeId: 'r1' })).toEqual({ mode: 'pinned', routeId: 'r1', source: 'user' });
    expect(seen[0]).toMatchObject({ method: 'PUT', path: '/api/ai/model-routes/a%2Fb/preference', body: { endpointKind: 'video', mode: 'pinned', routeId: 'r1' } });
    const quote = await fetchGenerationQuote('image', { model: 'gpt-image-2', n: 1 });
    expect(quote.estimatedPoints).toBe(12);
    expect(seen[1]).toMatchObject({ method: 'POST', path: '/api/ai/quote', body: { endpointKind: 'image', request: { model: 'gpt-image-2', n: 1 } } });
  });
});

describe('trusted assets', () => {
  const routes = json({ routes: [{ id: 'cert-route' }], preference: { mode: 'default', routeId: 'cert-route', source: 'default' } });
  const upload = () => uploadTrustedAsset({ source: pngDataUrl, mimeType: 'image/png', fileName: '图 1.png', model: 'seedance-2.0' });

  function serve(statuses: string[]) {
    let queries = 0;
    answer = (req) => {
      if (req.path.startsWith('/api/ai/model-routes/')) return routes.clone();
      if (req.path === '/api/ai/assets/upload') return json({ status: statuses[0], assetId: 'a1' });
      queries += 1;
      return json({ status: statuses[Math.min(queries, statuses.length - 1)], assetId: 'a1', message: 'why' });
    };
    return () => queries;
  }

  it('answers "ready" at once without a status query', async () => {
    const queries = serve(['ready']);
    expect(await upload()).toMatchObject({ status: 'ready', assetId: 'a1', routeId: 'cert-route', moderationStrategy: 'default' });
    expect(queries()).toBe(0);
    const up = seen.find((r) => r.path === '/api/ai/assets/upload')!;
    expect(Object.fromEntries(['content-type', 'x-mivo-model', 'x-mivo-route-id', 'x-mivo-file-name', 'x-mivo-asset-moderation'].map((h) => [h, up.headers.get(h)]))).toEqual({
      'content-type': 'image/png', 'x-mivo-model': 'seedance-2.0', 'x-mivo-route-id': 'cert-route',
      'x-mivo-file-name': encodeURIComponent('图 1.png'), 'x-mivo-asset-moderation': 'default',
    });
    expect(seen[0].path).toBe('/api/ai/model-routes/seedance-2.0?endpointKind=video');
  });

  it('queries at most 15 times, 2 s apart, and returns a pending asset as pending', async () => {
    vi.useFakeTimers();
    const queries = serve(['pending']);
    const done = upload();
    await vi.advanceTimersByTimeAsync(15 * 2_000 - 1);
    expect(queries()).toBe(14);
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toMatchObject({ status: 'pending', routeId: 'cert-route' });
    expect(queries()).toBe(15);
    const query = seen.find((r) => r.path === '/api/ai/assets/get')!;
    expect(query.body).toEqual({ model: 'seedance-2.0', assetId: 'a1' });
    expect(query.headers.get('x-mivo-route-id')).toBe('cert-route');
  });

  it('ends the wait at the first status other than pending', async () => {
    vi.useFakeTimers();
    const queries = serve(['pending', 'pending', 'rejected']);
    const done = upload();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(await done).toMatchObject({ status: 'rejected', message: 'why' });
    expect(queries()).toBe(2);
  });

  it('fails without a selected route or a route to query', async () => {
    answer = () => json({ routes: [{ id: 'x' }], preference: { mode: 'default', routeId: null, source: 'default' } });
    await expect(upload()).rejects.toThrow('当前模型没有可用的已选线路，请先在线路设置中选择支持素材审核的线路。');
    await expect(fetchTrustedAssetStatus({ model: 'm', assetId: 'a', routeId: '' })).rejects.toThrow('查询可信素材需要明确的审核线路。');
    expect(seen).toHaveLength(1);
  });

  it('uploads edit references one by one as reference-<n>; the first failure stops the rest', async () => {
    answer = (req) => json({ url: `https://cdn/${req.headers.get('x-mivo-file-name')}` });
    expect(await uploadImageReferences('gpt-image-2', [pngDataUrl, pngDataUrl])).toEqual(['https://cdn/reference-1', 'https://cdn/reference-2']);
    expect(seen[0].headers.get('x-mivo-media-kind')).toBe('image');
    expect(seen[0].headers.get('x-mivo-media-role')).toBe('reference');
    expect(seen[0].headers.get('content-type')).toBe('image/png');
    seen = [];
    await expect(uploadImageReferences('gpt-image-2', [pngDataUrl, 'assets/images/a.png', pngDataUrl])).rejects.toThrow(
      '读取参考图片失败：缺少项目标识，无法读取本地素材',
    );
    expect(seen).toHaveLength(1);
  });

  it.each([
    ['https://x/a.JPG?sig=1', 'image/jpeg'],
    ['https://x/a.webp#frag', 'image/webp'],
    ['/tmp/a.svg', 'image/svg+xml'],
    ['data:image/jpeg;base64,AAAA', 'image/png'],
    ['https://x/a', 'image/png'],
  ])('types %s as %s', (ref, type) => {
    expect(referenceImageMimeType(new Blob([]), ref)).toBe(type);
  });

  it('keeps data URLs as they are', async () => {
    expect(await referenceImageDataUrl(pngDataUrl)).toBe(pngDataUrl);
    expect(referenceImageMimeType(new Blob([], { type: 'image/gif' }), 'a.png')).toBe('image/gif');
  });
});

describe('chat and model list', () => {
  it.each([
    ['<think>reasoning</think>\n答案', '答案'],
    ['  <think>only this</think>  ', '<think>only this</think>'],
    ['<think>unclosed start 答案', 'unclosed start 答案'],
    ['<think class="x">a</think>b<THINK>c</THINK>d', 'bd'],
    ['<Think>\nmulti\nline\n</Think> ok </think>', 'ok'],
    ['plain', 'plain'],
  ])('stripThinkTags(%j) is %j', (text, expected) => {
    expect(stripThinkTags(text)).toBe(expected);
  });

  it('sends tools only for web search and reads the official answer', async () => {
    answer = () => json({ content: '<think>x</think>OK' });
    const messages: ChatMessage[] = [{ role: 'user', content: 'hi' }];
    expect(await chatCompletion('', '', 'glm-5', messages)).toBe('OK');
    expect(seen[0].body).toEqual({ model: 'glm-5', messages, stream: false });
    await chatCompletion(' ', '', 'glm-5', messages, { webSearch: true });
    expect(seen[1].body).toMatchObject({ tools: [{ type: 'web_search' }] });
    expect(seen[1].path).toBe('/api/ai/chat/completions');
    answer = () => json({ choices: [] });
    await expect(chatCompletion('', '', 'glm-5', messages)).rejects.toThrow('chatCompletion: no content in cloud response');
  });

  it('chats on a relay without doubling /v1 and maps its failures', async () => {
    answer = () => json({ choices: [{ message: { content: '<think>t</think> 你好 ' } }] });
    expect(await chatCompletion('https://relay.example/v1', 'sk-1', 'r-model', [{ role: 'user', content: 'hi' }])).toBe('你好');
    expect(seen[0].path).toBe('/v1/chat/completions');
    expect(seen[0].headers.get('authorization')).toBe('Bearer sk-1');
    answer = () => json({ choices: [{ message: {} }] });
    await expect(chatCompletion('https://relay.example', 'k', 'm', [])).rejects.toThrow('chatCompletion: no content in response');
    answer = () => new Response(JSON.stringify({ error: { message: 'bad key' } }), { status: 401, statusText: 'Unauthorized' });
    await expect(chatCompletion('https://relay.example', 'k', 'm', [])).rejects.toThrow(/^文字生成失败：401 Unauthorized。.* 接口返回：bad key$/);
    answer = () => Promise.reject(new TypeError('Failed to fetch'));
    await expect(chatCompletion('https://relay.example', 'k', 'm', [])).rejects.toThrow('文字生成失败：网络或中转连接中断，请检查 API 地址、网络状态或稍后重试。');
  });

  it('appends images to the last user message, keeping list content', async () => {
    answer = () => json({ content: 'seen' });
    const messages: ChatMessage[] = [
      { role: 'user', content: 'first' },
      { role: 'user', content: [{ type: 'text', text: 'describe' }] },
      { role: 'assistant', content: 'ok' },
    ];
    await visionChatCompletion('', '', 'glm-5v-turbo', messages, [pngDataUrl, pngDataUrl]);
    const sent = (seen[0].body as { messages: ChatMessage[] }).messages;
    expect(sent[0]).toEqual(messages[0]);
    expect(sent[1].content).toEqual([
      { type: 'text', text: 'describe' },
      { type: 'image_url', image_url: { url: pngDataUrl } },
      { type: 'image_url', image_url: { url: pngDataUrl } },
    ]);
    expect(messages[1].content).toHaveLength(1);
    seen = [];
    await visionChatCompletion('', '', 'm', [{ role: 'user', content: 'look' }], [pngDataUrl]);
    expect((seen[0].body as { messages: ChatMessage[] }).messages[0].content).toEqual([
      { type: 'text', text: 'look' },
      { type: 'image_url', image_url: { url: pngDataUrl } },
    ]);
  });

  it('reads a relay model list and refuses one that is not OK; the official list never fails', async () => {
    answer = () => json({ data: [{ id: 'a' }, { id: 'b' }] });
    expect(await fetchModelList('https://relay.example/v1', 'k')).toEqual([{ id: 'a' }, { id: 'b' }]);
    expect(seen[0].path).toBe('/v1/models');
    answer = () => new Response('nope', { status: 404, statusText: 'Not Found' });
    await expect(fetchModelList('https://relay.example', 'k')).rejects.toThrow(
      '获取模型列表失败：404 Not Found。接口地址不存在，请检查 Base URL 是否正确，尤其不要重复填写 /v1。 接口返回：nope',
    );
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    answer = () => new Response('down', { status: 503 });
    expect(await fetchModelList('', '')).toEqual([]);
    expect(warn).toHaveBeenCalledWith('Cloud model list unavailable:', expect.anything());
    warn.mockRestore();
  });
});

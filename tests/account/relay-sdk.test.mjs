// The OpenAI-compatible relay driven by the official `openai` package: what a real
// relay answers is what the SDK accepts (models, chat plain and streamed, images
// generated and edited as URLs and as base64, speech in the format asked).
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const { OpenAI, toFile, NotFoundError, AuthenticationError } = createRequire(new URL('../../frontend/package.json', import.meta.url))('openai');

let svc;
let client;
before(async () => {
  svc = await startAccountService();
  client = new OpenAI({ apiKey: svc.relayKey, baseURL: `${svc.relayBase('openai')}/v1`, maxRetries: 0, timeout: E2E_TIMEOUT_MS });
});
after(async () => svc?.stop());

const isPng = (buf) => buf.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));

test('models: list and retrieve; an unknown model and a wrong key are the SDK errors', { timeout: E2E_TIMEOUT_MS }, async () => {
  const page = await client.models.list();
  assert.ok(page.data.length > 40);
  assert.ok(page.data.every((m) => m.object === 'model' && typeof m.created === 'number' && m.owned_by));
  const model = await client.models.retrieve('gpt-5.4');
  assert.equal(model.id, 'gpt-5.4');
  await assert.rejects(client.models.retrieve('no-such-model'), NotFoundError);
  const stranger = new OpenAI({ apiKey: 'wrong-key', baseURL: client.baseURL, maxRetries: 0 });
  await assert.rejects(stranger.models.list(), AuthenticationError);
});

test('chat: a plain answer with created and usage; streamed, the same text in chunks with usage last', { timeout: E2E_TIMEOUT_MS }, async () => {
  const messages = [{ role: 'user', content: '请只回复 OK' }];
  const plain = await client.chat.completions.create({ model: 'gpt-5.4', messages });
  assert.equal(plain.object, 'chat.completion');
  assert.equal(plain.choices[0].message.content, 'OK');
  assert.equal(plain.choices[0].finish_reason, 'stop');
  assert.ok(Math.abs(plain.created - Date.now() / 1000) < 60);
  assert.equal(plain.usage.total_tokens, plain.usage.prompt_tokens + plain.usage.completion_tokens);

  const long = [{ role: 'user', content: '写一段关于海边日落的长句子，越长越好。' }];
  for (const [ask, expect] of [[messages, 'OK'], [long, null]]) {
    const stream = await client.chat.completions.create({ model: 'gpt-5.4', messages: ask, stream: true, stream_options: { include_usage: true } });
    const chunks = [];
    for await (const chunk of stream) chunks.push(chunk);
    const text = chunks.map((c) => c.choices[0]?.delta?.content ?? '').join('');
    if (expect) assert.equal(text, expect);
    else assert.ok(chunks.length > 4 && text.includes('海边日落'), `${chunks.length} chunks: ${text}`);
    assert.ok(chunks.every((c) => c.object === 'chat.completion.chunk'));
    assert.equal(chunks.at(-2).choices[0].finish_reason, 'stop');
    assert.ok(chunks.at(-1).usage.total_tokens > 0);
  }
  // The SDK's own helper reads the stream into one completion.
  const final = await client.chat.completions.stream({ model: 'gpt-5.4', messages }).finalChatCompletion();
  assert.equal(final.choices[0].message.content, 'OK');
});

test('images: generated and edited, as a URL and as base64', { timeout: E2E_TIMEOUT_MS }, async () => {
  const made = await client.images.generate({ model: 'gpt-image-2', prompt: '山间小屋', size: '64x64', response_format: 'url' });
  assert.ok(made.created > 0);
  const png = Buffer.from(await (await fetch(made.data[0].url)).arrayBuffer());
  assert.ok(isPng(png));
  const b64 = await client.images.generate({ model: 'gpt-image-2', prompt: '山间小屋', size: '64x64', n: 2, response_format: 'b64_json' });
  assert.equal(b64.data.length, 2);
  assert.ok(b64.data.every((d) => !d.url && isPng(Buffer.from(d.b64_json, 'base64'))));
  for (const format of ['url', 'b64_json']) {
    const edited = await client.images.edit({ model: 'gpt-image-2', prompt: '改成雪景', size: '64x64', response_format: format,
      image: await toFile(png, 'cabin.png', { type: 'image/png' }) });
    const item = edited.data[0];
    const bytes = format === 'url' ? Buffer.from(await (await fetch(item.url)).arrayBuffer()) : Buffer.from(item.b64_json, 'base64');
    assert.ok(isPng(bytes), format);
  }
});

test('speech: MP3 by default, WAV and FLAC when asked', { timeout: E2E_TIMEOUT_MS }, async () => {
  const magic = { mp3: (b) => b.subarray(0, 3).toString() === 'ID3' || (b[0] === 0xff && (b[1] & 0xe0) === 0xe0),
    wav: (b) => b.subarray(0, 4).toString() === 'RIFF' && b.subarray(8, 12).toString() === 'WAVE',
    flac: (b) => b.subarray(0, 4).toString() === 'fLaC' };
  for (const format of [undefined, 'wav', 'flac']) {
    const res = await client.audio.speech.create({ model: 'speech-2.6-hd', voice: 'alloy', input: 'hello there', ...(format ? { response_format: format } : {}) });
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.ok(magic[format ?? 'mp3'](bytes), `${format}: ${bytes.subarray(0, 12).toString('hex')}`);
    assert.equal(res.headers.get('content-type'), { mp3: 'audio/mpeg', wav: 'audio/wav', flac: 'audio/flac' }[format ?? 'mp3']);
  }
});

test('one model set: every catalog id is listed, retrieved as itself (blanks trimmed) and taken only by its own kind\'s route', { timeout: E2E_TIMEOUT_MS }, async () => {
  const a = await svc.register();
  const catalog = (await svc.request('GET', '/api/ai/models', { token: a.token })).body.data;
  assert.ok(catalog.length > 50);
  const listed = new Set((await client.models.list()).data.map((m) => m.id));
  const auth = { Authorization: `Bearer ${svc.relayKey}`, 'Content-Type': 'application/json' };
  const routes = {
    chat: ['/v1/chat/completions', { messages: [{ role: 'user', content: 'hi' }] }],
    image: ['/v1/images/generations?async=true', { prompt: '山', size: '64x64' }],
    video: ['/v1/videos/generations', { prompt: '河', size: '160x120', duration: 1 }],
    speech: ['/v1/audio/speech', { input: 'hi' }],
    music: ['/suno/submit/music', { prompt: 'rain', make_instrumental: true }],
  };
  const routeOf = ({ id, category }) => ({ llm: 'chat', image: 'image', video: 'video' })[category]
    ?? (id.startsWith('suno') ? 'music' : 'speech');
  const post = async (route, model) => {
    const [path, body] = routes[route];
    const r = await fetch(`${svc.relayBase('openai')}${path}`, { method: 'POST', headers: auth, body: JSON.stringify({ model, ...body }) });
    return { status: r.status, code: r.ok ? null : (await r.json()).error?.code };
  };
  for (const model of catalog) {
    assert.ok(listed.has(model.id), `${model.id} listed`);
    assert.equal((await client.models.retrieve(model.id)).id, model.id);
    assert.equal((await client.models.retrieve(` ${model.id} `)).id, model.id);
    for (const route of Object.keys(routes)) {
      const r = await post(route, ` ${model.id} `);
      if (route === routeOf(model)) assert.equal(r.status, 200, `${model.id} on ${route}: ${JSON.stringify(r)}`);
      else assert.deepEqual(r, { status: 404, code: 'model_not_found' }, `${model.id} on ${route}`);
    }
  }
});

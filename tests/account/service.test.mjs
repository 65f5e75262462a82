// The account service binary: the client's paths with the members it reads, CORS,
// relays, real media and restart survival. Each test file starts private instances.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const run = promisify(execFile);
let svc;
before(async () => {
  svc = await startAccountService();
});
after(async () => svc?.stop());

const rid = () => `mivo-media-${crypto.randomUUID()}`;
async function ffprobe(url) {
  const dir = mkdtempSync(join(tmpdir(), 'probe-'));
  const file = join(dir, 'media');
  writeFileSync(file, Buffer.from(await (await fetch(url)).arrayBuffer()));
  const { stdout } = await run('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]);
  return JSON.parse(stdout);
}
// Reads again until `done` holds, however long a loaded machine takes: the test's own time-out bounds it.
async function poll(fn, done) {
  for (;;) {
    const r = await fn();
    if (done(r)) return r;
    await new Promise((ok) => setTimeout(ok, 150));
  }
}

describe('accounts and points', () => {
  test('register, sign in, me, balance and transactions; bad inputs are JSON errors', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    assert.match(a.token, /^[0-9a-f]{64}$/);
    assert.equal(a.starBalance, 1000);
    assert.equal(a.user.account, a.account);
    const me = await svc.request('GET', '/api/auth/me', { token: a.token });
    assert.equal(me.status, 200);
    assert.equal(me.body.user.id, a.user.id);
    assert.equal(me.body.token, undefined);
    const again = await svc.login(a.account, a.password);
    assert.notEqual(again.token, a.token);
    const cases = [
      ['/api/auth/register', { account: 'nobody', password: '123456' }, 400, 'account_must_be_phone_or_email'],
      ['/api/auth/register', { account: a.account, password: '123456' }, 409, 'account_exists'],
      ['/api/auth/register', { account: 'x@y.cn', password: '12345' }, 400, 'password_too_short'],
      ['/api/auth/login', { account: a.account, password: 'wrong-one' }, 401, 'invalid_credentials'],
      ['/api/auth/login', { account: 42, password: [] }, 400, 'invalid_request_body'],
    ];
    for (const [path, body, status, code] of cases) {
      const r = await svc.request('POST', path, { body });
      assert.equal(r.status, status, path);
      assert.equal(r.body.error.code, code);
      assert.equal(typeof r.body.error.message, 'string');
    }
    const bad = await fetch(`${svc.origin}/api/auth/login`, { method: 'POST', body: '{not json',
      headers: { 'Content-Type': 'application/json' } });
    assert.equal(bad.status, 400);
    assert.equal((await bad.json()).error.code, 'invalid_request_body');
    const tx = await svc.request('GET', '/api/stars/transactions?limit=500', { token: a.token });
    assert.deepEqual(tx.body.items.map((i) => [i.type, i.stars, i.balanceAfter]), [['grant', 1000, 1000]]);
    assert.ok(!Number.isNaN(Date.parse(tx.body.items[0].createdAt)));
    assert.equal((await svc.request('GET', '/api/stars/balance', { token: a.token })).body.starBalance, 1000);
    assert.equal((await svc.request('GET', '/api/stars/balance', { token: 'nope' })).status, 401);
  });

  test('password reset: the code is only in the log, then every token is revoked', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const r = await svc.request('POST', '/api/auth/password/reset/request', { body: { account: a.account } });
    assert.equal(r.status, 200);
    assert.ok(!JSON.stringify(r.body).match(/\d{8}/));
    const code = await svc.resetCode(a.account);
    assert.ok(svc.log().includes(code));
    assert.ok(!svc.log().includes(a.password) && !svc.log().includes(a.token));
    const done = await svc.request('POST', '/api/auth/password/reset/complete', {
      body: { account: a.account, code, newPassword: 'brand-new-1' },
    });
    assert.equal(done.status, 200);
    assert.equal((await svc.request('GET', '/api/auth/me', { token: a.token })).status, 401);
    await svc.login(a.account, 'brand-new-1');
    const reuse = await svc.request('POST', '/api/auth/password/reset/complete', {
      body: { account: a.account, code, newPassword: 'another-1' },
    });
    assert.equal(reuse.body.error.code, 'invalid_or_expired_reset_code');
  });
});

describe('the client paths', () => {
  test('CORS preflight from mivo://app and answers readable across origins', { timeout: E2E_TIMEOUT_MS }, async () => {
    const pre = await fetch(`${svc.origin}/api/ai/images/generations`, {
      method: 'OPTIONS',
      headers: { Origin: 'mivo://app', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Headers': 'authorization,content-type,x-mivo-request-id' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'mivo://app');
    assert.match(pre.headers.get('access-control-allow-methods'), /PUT/);
    for (const h of ['Authorization', 'Content-Type', 'Idempotency-Key', 'X-Mivo-Request-Id', 'X-Mivo-File-Name'])
      assert.ok(pre.headers.get('access-control-allow-headers').includes(h), h);
    const foreign = await fetch(`${svc.origin}/api/health`, { method: 'OPTIONS', headers: { Origin: 'https://evil.example' } });
    assert.equal(foreign.status, 403);
    const get = await fetch(`${svc.origin}/api/health`, { headers: { Origin: 'http://127.0.0.1:5173' } });
    assert.equal(get.headers.get('access-control-allow-origin'), 'http://127.0.0.1:5173');
    assert.match(get.headers.get('access-control-expose-headers'), /x-mivo-retry-after-ms/);
  });

  test('models, routes, pinning and quote', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const catalog = readFileSync(new URL('../../frontend/generation/models/modelCatalog.ts', import.meta.url), 'utf8');
    const ids = [...catalog.matchAll(/^\s*\['([^']+)', '[^']+', '[^']+', '(?:llm|image|video|music)'(?:, '([^']+)')?\]/gm)]
      .flatMap((m) => [m[1], m[2]]).filter(Boolean);
    const models = await svc.request('GET', '/api/ai/models', { token });
    const listed = new Set(models.body.data.map((m) => m.id));
    assert.ok(ids.length > 40);
    for (const id of ids) assert.ok(listed.has(id), id);
    const routes = await svc.request('GET', '/api/ai/model-routes/seedance-2.0?endpointKind=video', { token });
    assert.equal(routes.body.routes.length, 3);
    assert.equal(routes.body.routes.filter((r) => r.selectable === false).length, 1);
    assert.deepEqual(routes.body.preference, { mode: 'default', routeId: 'mivo-primary', source: 'default' });
    assert.deepEqual(routes.body.routes[0].capabilities.assetModerationStrategies, ['default', 'skip']);
    assert.equal(routes.body.routes[0].capabilities.audioReference, false);
    const suno = await svc.request('GET', '/api/ai/model-routes/suno_music?endpointKind=sunoMusic', { token });
    assert.deepEqual(suno.body.routes[0].capabilities.advancedActions, ['extend', 'cover', 'stems']);
    assert.equal((await svc.request('GET', '/api/ai/model-routes/unknown-model?endpointKind=video', { token })).status, 404);
    const pin = await svc.request('PUT', '/api/ai/model-routes/seedance-2.0/preference', {
      token, body: { endpointKind: 'video', mode: 'pinned', routeId: 'mivo-backup' } });
    assert.equal(pin.body.preference.routeId, 'mivo-backup');
    assert.equal(pin.body.preference.mode, 'pinned');
    const hidden = await svc.request('PUT', '/api/ai/model-routes/seedance-2.0/preference', {
      token, body: { endpointKind: 'video', mode: 'pinned', routeId: 'mivo-reserve' } });
    assert.equal(hidden.status, 400);
    const quote = await svc.request('POST', '/api/ai/quote', {
      token, body: { endpointKind: 'image', request: { model: 'gpt-image-2', n: 2, size: '1024x1024' } } });
    assert.equal(quote.body.estimatedPoints, 12);
  });

  test('derived model ids find their catalog routes, and a pin under the catalog id steers their billed requests', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const cases = [
      ['gpt-image-2', 'gpt-image-2-2k', 'image', '/api/ai/images/generations', { prompt: 'x', n: 1, size: '64x64' }],
      ['grok-1.5-video', 'grok-1.5-video-10s', 'video', '/api/ai/videos/generations', { prompt: 'x', duration: 2, resolution: '480p', aspect_ratio: '16:9' }],
      ['nano-banana-pro', 'nano-banana-pro-4k', 'image', '/api/ai/images/generations', { prompt: 'x', n: 1, size: '64x64' }],
    ];
    for (const [catalogId, derived, kind, path, body] of cases) {
      const pin = await svc.request('PUT', `/api/ai/model-routes/${catalogId}/preference`, { token, body: { endpointKind: kind, mode: 'pinned', routeId: 'mivo-backup' } });
      assert.equal(pin.status, 200, catalogId);
      const routes = await svc.request('GET', `/api/ai/model-routes/${derived}?endpointKind=${kind}`, { token });
      assert.equal(routes.status, 200, derived);
      assert.deepEqual(routes.body.preference, { mode: 'pinned', routeId: 'mivo-backup', source: 'user' }, derived);
      const billed = await svc.request('POST', path, { token, headers: { 'X-Mivo-Request-Id': rid() }, body: { model: derived, ...body } });
      assert.equal(billed.status, 200, derived);
      assert.equal(billed.body.mivoBilling.routeId, 'mivo-backup', derived);
    }
    const unknown = await svc.request('GET', '/api/ai/model-routes/gpt-image-2x?endpointKind=image', { token });
    assert.equal(unknown.status, 404);
  });

  test('chat: deterministic OK, billing members, 26 chats at once', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const ask = (model) => svc.request('POST', '/api/ai/chat/completions', {
      token, body: { model, messages: [{ role: 'user', content: '请只回复 OK' }], stream: false } });
    const answers = await Promise.all(Array.from({ length: 26 }, (_, i) => ask(i % 2 ? 'gpt-5.4' : 'deepseek-v4-pro')));
    for (const a of answers) {
      assert.equal(a.status, 200);
      const text = a.body.choices[0].message.content;
      assert.equal(text.replace(/<think>[\s\S]*?<\/think>/, '').trim(), 'OK');
      assert.equal(a.body.mivoBilling.pointsConsumed, 1);
      assert.equal(a.body.cost, 0.01);
    }
    assert.equal((await svc.request('GET', '/api/stars/balance', { token })).body.starBalance, 1000 - 26);
  });

  test('images: real PNGs at the requested size; one request id is one task and one charge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const id = rid();
    const body = { model: 'gpt-image-2', prompt: '一只猫在屋顶', n: 2, size: '640x360', response_format: 'url' };
    const headers = { 'X-Mivo-Request-Id': id };
    const [a, b] = await Promise.all([1, 2].map(() => svc.request('POST', '/api/ai/images/generations', { token, body, headers })));
    assert.equal(a.status, 200);
    assert.deepEqual(a.body.data.map((d) => d.url), b.body.data.map((d) => d.url));
    assert.equal(a.body.mivoBilling.pointsConsumed, 12);
    const c = await svc.counters(id);
    assert.deepEqual([c.submissions, c.repeats, c.charges], [1, 1, 1]);
    const png = await fetch(a.body.data[0].url);
    assert.equal(png.headers.get('content-type'), 'image/png');
    const buf = Buffer.from(await png.arrayBuffer());
    assert.equal(buf.readUInt32BE(16), 640);
    assert.equal(buf.readUInt32BE(20), 360);
    const range = await fetch(a.body.data[0].url, { headers: { Range: 'bytes=0-7' } });
    assert.equal(range.status, 206);
    assert.equal((await range.arrayBuffer()).byteLength, 8);
    const rec = await svc.request('GET', `/api/ai/images/requests/${encodeURIComponent(id)}`, { token });
    assert.equal(rec.body.status, 'succeeded');
    assert.equal(rec.body.data.data.length, 2);
    // Midjourney runs as a server task found again by the request id.
    const mjId = rid();
    const mj = await svc.request('POST', '/api/ai/images/generations', {
      token, body: { ...body, model: 'mj-v7', n: 1 }, headers: { 'X-Mivo-Request-Id': mjId } });
    assert.ok(mj.body.task_id);
    const done = await poll(() => svc.request('GET', `/api/ai/images/requests/${mjId}`, { token }), (r) => r.body.status === 'succeeded');
    assert.match(done.body.data.data[0].url, /\/media\//);
  });

  test('a failed task is refunded once; 402 when points run short', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    await svc.fault({ token: a.token }, { action: 'fail', code: 'upstream_failed', message: '上游失败' });
    const id = rid();
    const sub = await svc.request('POST', '/api/ai/videos/generations', {
      token: a.token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'doubao-seedance-2-0-260128', prompt: '海边', duration: 2, resolution: '480p', aspect_ratio: '16:9' } });
    assert.equal(sub.status, 200);
    const first = await poll(() => svc.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token: a.token }), (r) => r.body.status === 'failed');
    // Reported once: with the submit answer when the task failed before it was sent, else in the poll.
    const reported = sub.body.mivoRefund ? sub.body : first.body;
    assert.ok(!(sub.body.mivoRefund && first.body.mivoRefund));
    const txs = (await svc.request('GET', '/api/stars/transactions', { token: a.token })).body.items;
    const charged = txs.find((t) => t.type === 'consume' && t.taskId === sub.body.task_id);
    assert.ok(Math.abs(charged.stars) > 0);
    assert.equal(reported.mivoRefund.points, Math.abs(charged.stars));
    const second = await svc.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token: a.token });
    assert.equal(second.body.mivoRefund, undefined);
    // The refunded task's records read as the ledger: nothing consumed, the balance after the refund.
    const record = await svc.request('GET', `/api/ai/requests/${id}`, { token: a.token });
    for (const body of [second.body, record.body]) {
      assert.equal(body.mivoBilling.pointsConsumed, 0);
      assert.equal(body.mivoBilling.pointsBalance, 1000);
    }
    assert.equal(second.body.cost, 0);
    const c = await svc.counters(id);
    assert.deepEqual([c.charges, c.refunds], [1, 1]);
    assert.equal(await svc.balance(a.account), 1000);
    await svc.setBalance(a.account, 3);
    const short = await svc.request('POST', '/api/ai/images/generations', {
      token: a.token, body: { model: 'gpt-image-2', prompt: 'x', n: 1, size: '64x64' } });
    assert.equal(short.status, 402);
    assert.equal(short.body.pointsBalance, 3);
    assert.equal(short.body.error.code, 'insufficient_star_balance');
  });

  test('video per ffprobe: H.264 at the size and the charged duration, AAC only when asked', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    // [sound, seconds, size]: a long one is as long as it was charged for.
    for (const [sound, seconds, size] of [[false, 2, '640x360'], [true, 2, '640x360'], [false, 24, '160x90']]) {
      const sub = await svc.request('POST', '/api/ai/videos/generations', {
        token, headers: { 'X-Mivo-Request-Id': rid() },
        body: { model: 'seedance', prompt: '城市夜景', size, duration: seconds, generate_audio: sound } });
      const done = await poll(() => svc.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token }), (r) => r.body.status === 'succeeded');
      assert.equal(done.body.status, 'succeeded');
      assert.equal(done.body.duration, seconds);
      assert.equal(done.body.mivoBilling.pointsConsumed, seconds * (sound ? 12 : 10));
      const info = await ffprobe(done.body.video_url);
      const video = info.streams.find((s) => s.codec_type === 'video');
      assert.equal(video.codec_name, 'h264');
      assert.equal(`${video.width}x${video.height}`, size);
      assert.ok(Math.abs(Number(info.format.duration) - seconds) < 0.3, `${info.format.duration}`);
      assert.equal(info.streams.some((s) => s.codec_type === 'audio' && s.codec_name === 'aac'), sound);
    }
  });

  test('speech is an MP3 with a duration; music tracks, stems and the operation record', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const sp = await svc.request('POST', '/api/ai/audio/speech', {
      token, body: { model: 'speech-2.6-hd', input: '你好，欢迎使用 Mivo。', output_format: 'url', speed: 1 } });
    assert.equal(sp.status, 200);
    const probe = await ffprobe(sp.body.data[0].url);
    assert.equal(probe.streams[0].codec_name, 'mp3');
    assert.ok(Number(probe.format.duration) > 0);
    const id = rid();
    const sub = await svc.request('POST', '/api/ai/suno/submit/music', {
      token, headers: { 'X-Mivo-Request-Id': id }, body: { model: 'suno_music', prompt: '夏天的海', tags: 'pop', make_instrumental: true } });
    assert.ok(sub.body.task_id);
    const done = await poll(() => svc.request('GET', `/api/ai/suno/fetch/${sub.body.task_id}`, { token }), (r) => r.body.status === 'completed');
    assert.equal(done.body.clips.length, 2);
    assert.ok(done.body.mivoBilling.pointsConsumed > 0);
    const stems = await svc.request('POST', '/api/ai/suno/submit/music', {
      token, body: { model: 'suno_music', action: 'stems', source_task_id: sub.body.task_id, task_id: sub.body.task_id, audio_index: 1, stem_type: 'lead_vocal' } });
    const st = await poll(() => svc.request('GET', `/api/ai/suno/fetch/${stems.body.task_id}`, { token }), (r) => r.body.status === 'completed');
    assert.equal(st.body.clips[0].stem_type, 'lead_vocal');
    const rec = await svc.request('GET', `/api/ai/requests/${id}`, { token });
    assert.equal(rec.body.status, 'succeeded');
    assert.equal(rec.body.data.clips.length, 2);
    const bad = await svc.request('POST', '/api/ai/suno/submit/music', {
      token, body: { model: 'suno_music', action: 'extend', source_task_id: 'task_nope' } });
    assert.equal(bad.body.error.code, 'source_task_not_found');
  });

  test('uploads: references, trusted assets pending then ready, undecodable file names refused', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const up = await fetch(`${svc.origin}/api/ai/media/references`, {
      method: 'POST', body: Buffer.from('fake-image'),
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'image/png', 'X-Mivo-Model': 'seedance',
        'X-Mivo-Media-Kind': 'image', 'X-Mivo-Media-Role': 'first_frame', 'X-Mivo-File-Name': encodeURIComponent('参考 1.png') } });
    const ref = await up.json();
    assert.deepEqual([ref.type, ref.role, ref.sizeBytes, ref.mimeType], ['image', 'first_frame', 10, 'image/png']);
    assert.ok(!ref.url.includes('参考'));
    const badName = await fetch(`${svc.origin}/api/ai/media/references`, {
      method: 'POST', body: 'x', headers: { Authorization: `Bearer ${token}`, 'X-Mivo-File-Name': '%E4%B8' } });
    assert.equal(badName.status, 400);
    const asset = await (await fetch(`${svc.origin}/api/ai/assets/upload`, {
      method: 'POST', body: Buffer.from('fake-video'),
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'video/mp4', 'X-Mivo-Model': 'seedance-2.0',
        'X-Mivo-Route-Id': 'mivo-primary', 'X-Mivo-File-Name': 'a.mp4', 'X-Mivo-Asset-Moderation': 'default' } })).json();
    assert.equal(asset.status, 'pending');
    const ready = await poll(() => svc.request('POST', '/api/ai/assets/get', { token, body: { model: 'seedance-2.0', assetId: asset.assetId },
      headers: { 'X-Mivo-Route-Id': 'mivo-primary' } }), (r) => r.body.status === 'ready', 10000);
    assert.equal(ready.body.status, 'ready');
    const preview = await svc.request('POST', '/api/ai/media/preview-tokens', { token, body: { url: ref.url } });
    assert.equal(preview.body.previewUrl, ref.url);
    // A picture shown in <img> and then read by the page: both answers vary by origin.
    const plain = await fetch(ref.url);
    assert.equal(plain.headers.get('vary'), 'Origin');
    assert.equal(plain.headers.get('access-control-allow-origin'), null);
    const cors = await fetch(ref.url, { headers: { Origin: 'mivo://app' } });
    assert.deepEqual([cors.status, cors.headers.get('vary'), cors.headers.get('access-control-allow-origin')], [200, 'Origin', 'mivo://app']);
    const foreign = await svc.request('POST', '/api/ai/media/download', { token, body: { url: 'https://example.com/a.png' } });
    assert.equal(foreign.status, 404);
  });

  test('faults per token: 429 with retry-after, 401 while me stays valid, oversized bodies 413', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const b = await svc.register();
    await svc.fault({ token: a.token }, { path: '/api/ai/images/generations', status: 429, code: 'ai_capacity_busy', retryAfterMs: 300 });
    await svc.fault({ token: a.token }, { path: '/api/ai/chat/completions', status: 401, code: 'unauthorized' });
    const img = { model: 'gpt-image-2', prompt: 'x', n: 1, size: '64x64' };
    const busy = await svc.request('POST', '/api/ai/images/generations', { token: a.token, body: img });
    assert.equal(busy.status, 429);
    assert.equal(busy.body.retryAfterMs, 300);
    assert.equal(busy.headers.get('x-mivo-retry-after-ms'), '300');
    assert.equal((await svc.request('POST', '/api/ai/images/generations', { token: b.token, body: img })).status, 200);
    const chat = await svc.request('POST', '/api/ai/chat/completions', { token: a.token, body: { model: 'gpt-5.4', messages: [{ role: 'user', content: 'hi' }] } });
    assert.equal(chat.status, 401);
    assert.equal((await svc.request('GET', '/api/auth/me', { token: a.token })).status, 200);
    const big = await fetch(`${svc.origin}/api/ai/quote`, { method: 'POST', body: 'x'.repeat(2 * 1024 * 1024),
      headers: { Authorization: `Bearer ${a.token}`, 'Content-Type': 'application/json' } });
    assert.equal(big.status, 413);
    assert.equal((await big.json()).error.code, 'payload_too_large');
    assert.equal((await fetch(`${svc.origin}/api/health`)).status, 200);
    const { request } = await import('node:http');
    const status = await new Promise((ok, fail) => {
      const req = request(`${svc.origin.replace('localhost', '127.0.0.1')}/api/health`, { headers: { Host: 'example.com' } },
        (res) => { res.resume(); ok(res.statusCode); });
      req.on('error', fail);
      req.end();
    });
    assert.equal(status, 421);
  });

  test('media ranges: one, the last bytes, one past the end, several, none that can be met, one that cannot be read (ignored); HEAD and the download alike', { timeout: 120_000 }, async () => {
    const { token } = await svc.register();
    const bytes = Buffer.from(Array.from({ length: 1000 }, (_, i) => i % 251));
    const { url } = await (await fetch(`${svc.origin}/api/beta/assets`, { method: 'POST', body: bytes,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'image/png', 'X-Mivo-File-Name': 'r.png' } })).json();
    const part = (a, b) => bytes.subarray(a, b + 1).toString('latin1');
    // [Range, status, Content-Range, body]
    const cases = [
      ['bytes=0-7', 206, 'bytes 0-7/1000', part(0, 7)],
      ['bytes=-10', 206, 'bytes 990-999/1000', part(990, 999)],
      ['bytes=995-2000', 206, 'bytes 995-999/1000', part(995, 999)],
      ['bytes=1000-', 416, 'bytes */1000', null],
      // Not a set of byte ranges: the whole body, as if none was asked for.
      ...['bytes=5-2', 'bytes=abc', 'items=0-1', 'bytes=-', 'bytes=0-1,x'].map((range) => [range, 200, null, part(0, 999)]),
    ];
    for (const [range, status, contentRange, body] of cases) {
      const res = await fetch(url, { headers: { Range: range } });
      const text = Buffer.from(await res.arrayBuffer()).toString('latin1');
      assert.deepEqual([res.status, res.headers.get('content-range')], [status, contentRange], range);
      if (body !== null) assert.equal(text, body, range);
    }
    const several = await fetch(url, { headers: { Range: 'bytes=0-0,5-9' } });
    const boundary = /boundary=(\S+)/.exec(several.headers.get('content-type'))[1];
    assert.equal(Buffer.from(await several.arrayBuffer()).toString('latin1'),
      `--${boundary}\r\nContent-Type: image/png\r\nContent-Range: bytes 0-0/1000\r\n\r\n${part(0, 0)}\r\n` +
      `--${boundary}\r\nContent-Type: image/png\r\nContent-Range: bytes 5-9/1000\r\n\r\n${part(5, 9)}\r\n--${boundary}--\r\n`);
    const head = await fetch(url, { method: 'HEAD', headers: { Range: 'bytes=0-7' } });
    assert.deepEqual([head.status, head.headers.get('content-length'), (await head.arrayBuffer()).byteLength], [206, '8', 0]);
    const download = await fetch(`${svc.origin}/api/ai/media/download`, { method: 'POST', body: JSON.stringify({ url }),
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Range: 'bytes=-3' } });
    assert.deepEqual([download.status, Buffer.from(await download.arrayBuffer()).toString('latin1')], [206, part(997, 999)]);
  });
});

describe('relays', () => {
  test('connection test paths pass on 404 with the key and answer 401 without', { timeout: E2E_TIMEOUT_MS }, async () => {
    for (const path of ['/relay/openai/v1/videos/__mivo_connection_test__', '/relay/zizi/v8/videos/generations/__mivo_connection_test__',
      '/relay/wetoken/api/v3/contents/generations/tasks/__mivo_connection_test__']) {
      assert.equal((await fetch(`${svc.origin}${path}`)).status, 401, path);
      assert.equal((await fetch(`${svc.origin}${path}`, { headers: { Authorization: `Bearer ${svc.relayKey}` } })).status, 404, path);
    }
  });

  test('openai relay: chat, models, async images with polls, raw speech, Suno on the base without /v1; no billing', { timeout: E2E_TIMEOUT_MS }, async () => {
    const auth = { Authorization: `Bearer ${svc.relayKey}`, 'Content-Type': 'application/json' };
    const base = svc.relayBase('openai');
    const chat = await (await fetch(`${base}/v1/chat/completions`, { method: 'POST', headers: auth,
      body: JSON.stringify({ model: 'gpt-5.4', messages: [{ role: 'user', content: '请只回复 OK' }] }) })).json();
    assert.equal(chat.choices[0].message.content, 'OK');
    assert.equal(chat.mivoBilling, undefined);
    assert.ok((await (await fetch(`${base}/v1/models`, { headers: auth })).json()).data.length > 40);
    const key = `idem-${crypto.randomUUID()}`;
    const body = JSON.stringify({ model: 'gpt-image-2', prompt: '山', n: 1, size: '128x128', response_format: 'url' });
    const sub1 = await (await fetch(`${base}/v1/images/generations?async=true`, { method: 'POST', headers: { ...auth, 'Idempotency-Key': key }, body })).json();
    const sub2 = await (await fetch(`${base}/v1/images/generations?async=true`, { method: 'POST', headers: { ...auth, 'Idempotency-Key': key }, body })).json();
    assert.equal(sub1.task_id, sub2.task_id);
    assert.equal((await svc.counters(key)).submissions, 1);
    const task = await poll(async () => (await fetch(`${base}/v1/images/tasks/${sub1.task_id}`, { headers: auth })).json(),
      (r) => r.data.status === 'SUCCESS');
    assert.match(task.data.data.data[0].url, /\/media\//);
    const speech = await fetch(`${base}/v1/audio/speech`, { method: 'POST', headers: auth, body: JSON.stringify({ model: 'speech-2.6-hd', input: 'hello', output_format: 'url' }) });
    assert.equal(speech.headers.get('content-type'), 'audio/mpeg');
    assert.ok((await speech.arrayBuffer()).byteLength > 100);
    const music = await (await fetch(`${base}/suno/submit/music`, { method: 'POST', headers: auth, body: JSON.stringify({ model: 'suno_music', prompt: 'rain' }) })).json();
    const fetched = await poll(async () => (await fetch(`${base}/suno/fetch/${music.task_id}`, { headers: auth })).json(), (r) => r.status === 'completed');
    assert.equal(fetched.clips.length, 2);
    // A variant refuses the async image endpoint.
    await svc.variants({ relayKey: svc.relayKey }, { asyncImages: 405 });
    assert.equal((await fetch(`${base}/v1/images/generations?async=true`, { method: 'POST', headers: auth, body })).status, 405);
    await svc.clear({ relayKey: svc.relayKey });
  });

  test('the openai relay takes the models it lists: each listed id is retrieved; an unlisted one is refused until the key offers it', { timeout: E2E_TIMEOUT_MS }, async () => {
    const key = `relay-${crypto.randomUUID()}`;
    await svc.addRelayKey(key);
    const auth = { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' };
    const base = svc.relayBase('openai');
    const get = async (path) => { const r = await fetch(`${base}${path}`, { headers: auth }); return { status: r.status, body: await r.json() }; };
    const listed = async () => (await get('/v1/models')).body.data;
    const models = await listed();
    for (const m of models) assert.deepEqual(await get(`/v1/models/${encodeURIComponent(m.id)}`), { status: 200, body: m });
    // A catalog id whose relay id differs is listed and retrieved under each of the two.
    for (const id of ['nano-banana', 'gemini-2.5-flash-image']) assert.equal((await get(`/v1/models/${id}`)).body.id, id);

    const own = 'my-relay-model';
    const submissions = [
      ['/v1/chat/completions', { messages: [{ role: 'user', content: 'hi' }] }],
      ['/v1/images/generations?async=true', { prompt: '山', size: '64x64' }],
      ['/v1/audio/speech', { input: 'hello' }],
      ['/v1/videos/generations', { prompt: '河', duration: 1, resolution: '480p' }],
      ['/suno/submit/music', { prompt: 'rain' }],
    ];
    const post = async (path, body) => {
      const r = await fetch(`${base}${path}`, { method: 'POST', headers: auth, body: JSON.stringify({ model: own, ...body }) });
      return { status: r.status, code: r.status === 200 ? null : (await r.json()).error?.code };
    };
    assert.equal((await get(`/v1/models/${own}`)).status, 404);
    for (const [path, body] of submissions) assert.deepEqual(await post(path, body), { status: 404, code: 'model_not_found' }, path);

    await svc.variants({ relayKey: key }, { relayModels: [own] });
    assert.ok((await listed()).some((m) => m.id === own));
    assert.equal((await get(`/v1/models/${own}`)).body.id, own);
    for (const [path, body] of submissions) assert.deepEqual(await post(path, body), { status: 200, code: null }, path);
    await svc.clear({ relayKey: key });
  });

  test('zizi and wetoken video tasks', { timeout: E2E_TIMEOUT_MS }, async () => {
    const auth = { Authorization: `Bearer ${svc.relayKey}`, 'Content-Type': 'application/json' };
    const z = await (await fetch(`${svc.relayBase('zizi')}/v8/videos/generations`, { method: 'POST', headers: auth,
      body: JSON.stringify({ model: 'doubao-seedance-2-优惠版-720p', prompt: '森林', duration: 1, resolution: '480P', aspect_ratio: '1:1' }) })).json();
    const zd = await poll(async () => (await fetch(`${svc.relayBase('zizi')}/v8/videos/generations/${z.task_id}`, { headers: auth })).json(), (r) => r.status === 'succeeded');
    assert.match(zd.video_url, /\.mp4$/);
    const w = await (await fetch(`${svc.relayBase('wetoken')}/api/v3/contents/generations/tasks`, { method: 'POST', headers: auth,
      body: JSON.stringify({ model: 'doubao-seedance-2-0', content: [{ type: 'text', text: '河流' }], duration: 1, ratio: '16:9', resolution: '480p' }) })).json();
    const wd = await poll(async () => (await fetch(`${svc.relayBase('wetoken')}/api/v3/contents/generations/tasks/${w.id}`, { headers: auth })).json(), (r) => r.status === 'succeeded');
    assert.match(wd.content.video_url, /\.mp4$/);
  });
});

test('a second instance on a taken port refuses to start instead of sharing it', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const port = Number(new URL(own.origin).port);
    await assert.rejects(startAccountService({ port }), /exited/);
    assert.equal((await own.request('GET', '/api/health')).status, 200);
  } finally {
    await own.stop();
  }
});

test('a task in flight survives a restart and completes once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    await own.variants({ token: a.token }, { taskDelayMs: 1500 });
    const id = rid();
    const sub = await own.request('POST', '/api/ai/videos/generations', { token: a.token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'seedance', prompt: '雪', size: '320x240', duration: 1 } });
    await new Promise((ok) => setTimeout(ok, 400));
    await own.restart({ kill: true });
    const done = await poll(() => own.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token: a.token }), (r) => r.body.status === 'succeeded');
    assert.equal(done.body.status, 'succeeded');
    const c = await own.counters(id);
    assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0]);
    const again = await own.request('POST', '/api/ai/videos/generations', { token: a.token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'seedance', prompt: '雪', size: '320x240', duration: 1 } });
    assert.equal(again.body.task_id, sub.body.task_id);
    assert.equal((await own.counters(id)).charges, 1);
  } finally {
    await own.stop();
  }
});

test('held answers wait for release; a cut-off answer was still recorded and is found by its request id', { timeout: E2E_TIMEOUT_MS }, async () => {
  const a = await svc.register();
  await svc.fault({ token: a.token }, { action: 'hold', path: '/api/stars/balance', holdMs: 20000 });
  let settled = false;
  const held = svc.request('GET', '/api/stars/balance', { token: a.token }).then((r) => ((settled = true), r));
  await new Promise((ok) => setTimeout(ok, 300));
  assert.equal(settled, false);
  await svc.release({ token: a.token });
  assert.equal((await held).body.starBalance, 1000);

  await svc.fault({ token: a.token }, { action: 'cutoff', path: '/api/ai/audio/speech' });
  const id = rid();
  await assert.rejects(svc.request('POST', '/api/ai/audio/speech', { token: a.token, headers: { 'X-Mivo-Request-Id': id },
    body: { model: 'speech-2.6-hd', input: '断线测试', output_format: 'url', speed: 1 } }));
  const rec = await poll(() => svc.request('GET', `/api/ai/requests/${id}`, { token: a.token }), (r) => r.body.status === 'succeeded');
  assert.match(rec.body.data.url, /\/media\/.*\.mp3$/);
  assert.equal(rec.body.mivoBilling.pointsConsumed, 2);
  assert.deepEqual([(await svc.counters(id)).submissions, (await svc.counters(id)).charges], [1, 1]);
});

test('stuck tasks stay processing until released; scripted chat replies come first', { timeout: E2E_TIMEOUT_MS }, async () => {
  const a = await svc.register();
  await svc.variants({ token: a.token }, { stickTasks: true });
  const sub = await svc.request('POST', '/api/ai/videos/generations', { token: a.token, headers: { 'X-Mivo-Request-Id': rid() },
    body: { model: 'seedance', prompt: '停住', size: '160x120', duration: 1 } });
  await new Promise((ok) => setTimeout(ok, 500));
  assert.equal((await svc.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token: a.token })).body.status, 'queued');
  await svc.release({ token: a.token });
  const done = await poll(() => svc.request('GET', `/api/ai/videos/${sub.body.task_id}`, { token: a.token }), (r) => r.body.status === 'succeeded');
  assert.equal(done.body.status, 'succeeded');
  await svc.chatReplies({ token: a.token }, ['[{"type":"node.create"}]', 'second']);
  const say = async () => (await svc.request('POST', '/api/ai/chat/completions', { token: a.token,
    body: { model: 'gpt-5.4', messages: [{ role: 'user', content: '请只回复 OK' }] } })).body.choices[0].message.content;
  assert.deepEqual([await say(), await say(), await say()], ['[{"type":"node.create"}]', 'second', 'OK']);
});

test('voice clone: sample upload, then a billed voice with a preview', { timeout: E2E_TIMEOUT_MS }, async () => {
  const { token } = await svc.register();
  const up = await (await fetch(`${svc.origin}/api/ai/voice-clone/upload?model=speech-2.6-hd`, {
    method: 'POST', body: Buffer.from('RIFF....WAVE'),
    headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'audio/wav', 'X-Mivo-File-Name': encodeURIComponent('我的声音.wav') } })).json();
  assert.match(up.file_id, /^file_/);
  assert.equal(up.mivoRoute.routeId, 'mivo-primary');
  const clone = await svc.request('POST', '/api/ai/voice-clone', { token, headers: { 'X-Mivo-Request-Id': `mivo-voice-clone-${crypto.randomUUID()}` },
    body: { model: 'speech-2.6-hd', file_id: up.file_id, voice_id: 'MyVoice_001', need_noise_reduction: true, need_volume_normalization: true } });
  assert.equal(clone.status, 200);
  assert.equal(clone.body.base_resp.status_code, 0);
  assert.match(clone.body.demo_audio, /\.mp3$/);
  assert.equal(clone.body.mivoBilling.pointsConsumed, 50);
});

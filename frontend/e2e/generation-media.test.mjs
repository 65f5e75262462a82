// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Video, image, speech and music generation in Chromium on the generation
// harness page: official routes against the local account service, relays through
// the stand-in bridge. The page's clock is installed, so every wait of the
// request flows is driven from here while the service does its real work.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { createServer, request as httpRequest } from 'node:http';
import { launchBrowser } from './support/browser.mjs';
import { installStandinBridge } from './support/standin-bridge.mjs';
import { accountService } from './support/accountService.mjs';
import { startGenerationHarness } from './fixtures/generation-harness/server.mjs';

let service;
let harness;
let cutHarness;
let cutter;
let browser;

/** A pass-through proxy to the service that breaks off the body of the next
 * answer to an armed path after its status line and half its body: the request
 * reached the service, its answer never arrives whole. (An answer dropped before
 * its status line is sent again by Chromium on a reused connection.) */
async function startCutter(target) {
  const armed = new Set();
  const server = createServer((req, res) => {
    const cut = req.method === 'POST' && armed.delete(req.url);
    const upstream = httpRequest(`${target}${req.url}`, { method: req.method, headers: { ...req.headers, host: new URL(target).host } }, (answer) => {
      const chunks = [];
      answer.on('data', (c) => chunks.push(c));
      answer.on('end', () => {
        const body = Buffer.concat(chunks);
        res.writeHead(answer.statusCode, { ...answer.headers, 'content-length': String(body.length) });
        if (!cut) return res.end(body);
        res.write(body.subarray(0, Math.floor(body.length / 2)));
        setTimeout(() => res.socket?.destroy(), 20);
      });
    });
    upstream.on('error', () => res.destroy());
    req.pipe(upstream);
  });
  const origin = await new Promise((ok) => server.listen(0, '127.0.0.1', () => ok(`http://localhost:${server.address().port}`)));
  return { origin, arm: (path) => armed.add(path), close: () => new Promise((ok) => server.close(ok)) };
}

before(async () => {
  service = await accountService();
  harness = await startGenerationHarness();
  cutter = await startCutter(service.origin);
  cutHarness = await startGenerationHarness({ serviceUrl: cutter.origin });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await harness?.close();
  await cutHarness?.close();
  await cutter?.close();
});

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const opId = () => `mivo-media-${randomUUID()}`;

async function open({ desktop = false, token, clock = true, page: url = harness.url } = {}) {
  const context = await browser.newContext();
  const bridge = desktop ? await installStandinBridge(context) : null;
  const http = bridge ? { requests: bridge.httpRequests } : null;
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  if (clock) await page.clock.install();
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
  if (token) await page.evaluate((t) => window.generation.setAccountToken(t), token);
  return { context, page, http, errors };
}

/** Starts `call(generation, arg)` in the page and runs the page's clock until it
 * settles; answers {value} or {error: {name, message, taskId}}. */
async function drive(page, call, arg, { stepMs = 1_000, limitMs = 1_200_000 } = {}) {
  await page.evaluate(
    ([source, arg]) => {
      const fn = (0, eval)(`(${source})`);
      window.__outcome = null;
      window.__events = window.__events ?? [];
      Promise.resolve(fn(window.generation, arg)).then(
        (value) => (window.__outcome = { value }),
        (e) => (window.__outcome = { error: { name: e?.name, message: e?.message ?? String(e), taskId: e?.taskId } }),
      );
    },
    [call.toString(), arg],
  );
  for (let ran = 0; ran <= limitMs; ran += stepMs) {
    const outcome = await page.evaluate(() => window.__outcome);
    if (outcome) return outcome;
    await page.clock.runFor(stepMs);
    await pause(15);
  }
  throw new Error('the call did not settle within the driven time');
}

const submissions = async (key) => (await service.counters(key)).submissions;

describe('official video', () => {
  test('submit, poll and a playable result; one submission per operation id', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    const { context, page, errors } = await open({ token: user.token });
    try {
      const op = opId();
      const sent = [];
      page.on('request', (r) => r.url().endsWith('/api/ai/videos/generations') && sent.push(r.headers()['x-mivo-request-id']));
      const outcome = await drive(page, (g, op) => {
        const events = [];
        return g.generateVideo('', '', 'seedance-2.0', '一只在草地上奔跑的猫', {
          operationId: op, aspectRatio: '16:9', size: '640x360', resolution: '480p', duration: 4,
          onTaskSubmitted: (id) => events.push(`task:${id}`),
        }).then((r) => ({ ...r, events }));
      }, op);
      assert.ok(outcome.value, JSON.stringify(outcome.error));
      assert.match(outcome.value.url, /^http:\/\/localhost:8787\//);
      assert.deepEqual(outcome.value.events, [`task:${outcome.value.taskId}`]);
      assert.ok(outcome.value.billing?.pointsConsumed > 0);
      assert.deepEqual(sent, [op]);
      assert.equal(await submissions(op), 1);
      assert.deepEqual(errors, []);

      // The MP4 plays in Chromium at the requested size.
      const player = await open({ clock: false });
      try {
        const size = await player.page.evaluate(async (url) => {
          const v = document.createElement('video');
          v.muted = true;
          v.src = url;
          document.body.append(v);
          await v.play();
          await new Promise((r) => (v.videoWidth > 0 ? r() : v.addEventListener('resize', r, { once: true })));
          return [v.videoWidth, v.videoHeight];
        }, outcome.value.url);
        assert.deepEqual(size, [640, 360]);
      } finally {
        await player.context.close();
      }
    } finally {
      await context.close();
    }
  });

  test('capacity busy is waited out with one request id', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    await service.fault({ token: user.token }, { path: '/api/ai/videos/generations', status: 429, code: 'ai_capacity_busy', retryAfterMs: 100, times: 2 });
    const { context, page } = await open({ token: user.token });
    try {
      const op = opId();
      const sent = [];
      page.on('request', (r) => r.url().endsWith('/api/ai/videos/generations') && r.method() === 'POST' && sent.push(r.headers()['x-mivo-request-id']));
      const outcome = await drive(page, (g, op) => g.generateVideo('', '', 'seedance-2.0', '海边日落', { operationId: op, size: '640x360', duration: 4 }), op, { stepMs: 250 });
      assert.ok(outcome.value, JSON.stringify(outcome.error));
      assert.deepEqual(sent, [op, op, op]);
      assert.equal(await submissions(op), 1);
    } finally {
      await context.close();
    }
  });

  test('a submission answer cut off is maybe-submitted; the lookup and resume end it without a second submission', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    cutter.arm('/api/ai/videos/generations');
    const { context, page } = await open({ token: user.token, page: cutHarness.url });
    try {
      const op = opId();
      const lost = await drive(page, (g, op) => g.generateVideo('', '', 'seedance-2.0', '雨夜街道', { operationId: op, size: '640x360', duration: 4 }), op);
      assert.equal(lost.error?.name, 'MediaTaskStillProcessingError');
      assert.equal(lost.error.taskId, undefined);
      assert.equal(lost.error.message, `视频生成请求可能已到达服务器，已保存操作 ID：${op}。客户端将恢复原请求，不会重新提交或重复扣点。`);
      const found = await drive(page, (g, op) => g.findVideoTaskByOperation(op), op);
      assert.ok(found.value?.taskId, JSON.stringify(found.error));
      const resumed = await drive(page, (g, id) => g.resumeVideoTask('', '', 'seedance-2.0', id), found.value.taskId);
      assert.equal(resumed.value?.taskId, found.value.taskId, JSON.stringify(resumed.error));
      assert.equal(await submissions(op), 1);
    } finally {
      await context.close();
    }
  });

  test('a task failing on the service names its reason and task id, and its refund arrives', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    await service.fault({ token: user.token }, { path: '/api/ai/videos/generations', action: 'fail', times: 1 });
    const { context, page } = await open({ token: user.token });
    try {
      await page.evaluate(() => {
        window.__refunds = [];
        window.addEventListener('mivo:star-refund', (e) => window.__refunds.push(e.detail));
      });
      const op = opId();
      const outcome = await drive(page, (g, op) => g.generateVideo('', '', 'seedance-2.0', '森林', { operationId: op, size: '640x360', duration: 4 }), op);
      assert.match(outcome.error?.message ?? '', /^视频生成失败：.+（任务 ID：[^）]+）$/);
      const refunds = await page.evaluate(() => window.__refunds);
      assert.ok(refunds.length >= 1 && refunds[0].points >= 1, JSON.stringify(refunds));
      assert.equal(await submissions(op), 1);
    } finally {
      await context.close();
    }
  });

  test('a stuck task survives a reload: resumed by its stored task id, released, one submission', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    await service.variants({ token: user.token }, { stickTasks: true });
    const first = await open({ token: user.token });
    const op = opId();
    try {
      await first.page.evaluate(
        (op) => {
          window.generation.generateVideo('', '', 'seedance-2.0', '城市夜景', {
            operationId: op, size: '640x360', duration: 4,
            onTaskSubmitted: (id) => localStorage.setItem('stored-task', id),
          }).catch(() => undefined);
        },
        op,
      );
      let stored = null;
      for (let i = 0; i < 1200 && !stored; i++) {
        await pause(50);
        stored = await first.page.evaluate(() => localStorage.getItem('stored-task'));
      }
      assert.ok(stored, 'no task id was reported');
      await first.page.reload();
      await first.page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
      const taskId = await first.page.evaluate(() => localStorage.getItem('stored-task'));
      await service.release({ token: user.token });
      const resumed = await drive(first.page, (g, id) => g.resumeVideoTask('', '', 'seedance-2.0', id), taskId);
      assert.equal(resumed.value?.taskId, taskId, JSON.stringify(resumed.error));
      assert.equal(await submissions(op), 1);
    } finally {
      await service.variants({ token: user.token }, { stickTasks: false });
      await first.context.close();
    }
  });
});

describe('video relays through the stand-in bridge', () => {
  for (const [personality, protocol, root] of [
    ['openai', 'openai-v1', '/v1'],
    ['zizi', 'zizi-v8', '/v8'],
    ['wetoken', 'wetoken-seedance-v3', '/api/v3'],
  ]) {
    test(`${personality}: submit, poll and test paths, one submission per idempotency key`, { timeout: E2E_TIMEOUT_MS }, async () => {
      const { context, page, http } = await open({ desktop: true });
      try {
        const op = opId();
        const base = `${service.relayBase(personality)}${root}`;
        const outcome = await drive(page, (g, [base, key, protocol, op]) =>
          g.generateVideo(base, key, 'seedance-2.0', '桥上的火车', { operationId: op, directApi: { protocol }, size: '640x360', duration: 4 }),
        [base, service.relayKey, protocol, op]);
        assert.ok(outcome.value?.url, JSON.stringify(outcome.error));
        assert.equal(http.requests[0].headers['idempotency-key'], op);
        assert.equal(await submissions(op), 1);
        const tested = await page.evaluate(([base, key, protocol]) => window.generation.testVideoRelay(base, key, protocol).then(() => 'ok', (e) => e.message), [base, service.relayKey, protocol]);
        assert.equal(tested, 'ok');
        const refused = await page.evaluate(([base, protocol]) => window.generation.testVideoRelay(base, 'wrong-key', protocol).then(() => 'ok', (e) => e.message), [base, protocol]);
        assert.match(refused, /^测试视频中转失败：401 /);
      } finally {
        await context.close();
      }
    });
  }

  test('503 polls are counted and named when the window ends; a 404 poll is fatal; 503 fails the relay test', { timeout: E2E_TIMEOUT_MS }, async () => {
    const key = `relay-${randomUUID()}`;
    await service.addRelayKey(key);
    await service.variants({ relayKey: key }, { stickTasks: true });
    await service.fault({ relayKey: key }, { path: '/relay/openai/v1/videos/', method: 'GET', status: 503, times: 10 });
    const { context, page } = await open({ desktop: true });
    try {
      const base = `${service.relayBase('openai')}/v1`;
      const outcome = await drive(page, (g, [base, key]) => g.generateVideo(base, key, 'seedance-2.0', '灯塔', { size: '640x360', duration: 4 }), [base, key], { stepMs: 5_000 });
      assert.equal(outcome.error?.name, 'MediaTaskStillProcessingError');
      assert.ok(outcome.error.taskId);
      // A poll that times out on a loaded machine counts too: at least the ten 503s.
      const interrupted = /期间网络连接中断 (\d+) 次，已持续查询原任务，未重复提交。$/.exec(outcome.error.message);
      assert.ok(interrupted && Number(interrupted[1]) >= 10, outcome.error.message);
      const missing = await drive(page, (g, [base, key]) => g.resumeVideoTask(base, key, 'seedance-2.0', 'no-such-task'), [base, key]);
      assert.match(missing.error?.message ?? '', /^查询视频任务失败：404 /);
      await service.fault({ relayKey: key }, { path: '/relay/zizi/v8/videos/generations/__mivo', status: 503, times: 1 });
      const tested = await page.evaluate(([base, key]) => window.generation.testVideoRelay(base, key, 'zizi-v8').then(() => 'ok', (e) => e.message), [service.relayBase('zizi'), key]);
      assert.match(tested, /^测试视频中转失败：503 /);
    } finally {
      await service.clear({ relayKey: key });
      await context.close();
    }
  });

  test('a first frame on ZiZi is refused before any request', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page, http } = await open({ desktop: true });
    try {
      const outcome = await drive(page, (g, [base, key]) =>
        g.generateVideo(base, key, 'seedance-2.0', '花', {
          directApi: { protocol: 'zizi-v8' },
          referenceMedia: [{ type: 'image', url: 'https://cdn.example/a.png', role: 'first_frame', name: 'a' }],
        }), [service.relayBase('zizi'), service.relayKey]);
      assert.equal(outcome.error?.message, '当前 ZiZi /v8 文档没有公开多参素材字段，请先断开图片、视频或音频引用后使用文生视频。');
      assert.equal(http.requests.length, 0);
    } finally {
      await context.close();
    }
  });
});

describe('official images, speech and music', () => {
  test('an image, a speech and a song decode and play; each submitted once', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    const { context, page } = await open({ token: user.token, clock: false });
    try {
      const ops = [opId(), opId(), opId()];
      const result = await page.evaluate(async (ops) => {
        const g = window.generation;
        const image = await g.generateImages('', '', 'gpt-image-2', '红色的苹果', '512x384', 1, { operationId: ops[0] });
        const img = new Image();
        img.crossOrigin = 'anonymous';
        img.src = image.urls[0];
        await img.decode();
        const duration = async (url) => {
          const a = new Audio();
          a.crossOrigin = 'anonymous';
          a.src = url;
          await new Promise((ok, fail) => {
            a.onloadedmetadata = ok;
            a.onerror = () => fail(new Error(`audio failed: ${url}`));
          });
          return a.duration;
        };
        const speech = await g.generateSpeech('', '', 'speech-2.6-hd', '你好，世界', { operationId: ops[1] });
        return { size: [img.naturalWidth, img.naturalHeight], speech: await duration(speech.url) };
      }, ops);
      assert.deepEqual(result.size, [512, 384]);
      assert.ok(result.speech > 0);
      const song = await page.evaluate(async (op) => {
        const r = await window.generation.generateMusic('', '', 'suno_music', '轻快的钢琴', { operationId: op });
        const a = new Audio();
        a.crossOrigin = 'anonymous';
        a.src = r.url;
        await new Promise((ok, fail) => {
          a.onloadedmetadata = ok;
          a.onerror = () => fail(new Error('song failed'));
        });
        return { duration: a.duration, tracks: r.tracks?.length ?? 0 };
      }, ops[2]);
      assert.ok(song.duration > 0 && song.tracks >= 1, JSON.stringify(song));
      for (const op of ops) assert.equal(await submissions(op), 1, op);
    } finally {
      await context.close();
    }
  });

  test('an mj task is still processing, then recovered by operation id; a cut-off answer recovers with no second submission', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    const { context, page } = await open({ token: user.token, page: cutHarness.url });
    try {
      const op = opId();
      const handed = await drive(page, (g, op) => {
        const ids = [];
        return g.generateImages('', '', 'mj-v7', '山水', '1024x1024', 1, { operationId: op, onTaskSubmitted: (id) => ids.push(id) })
          .catch((e) => Promise.reject(Object.assign(e, { message: `${e.message}|${ids.join(',')}` })));
      }, op);
      assert.equal(handed.error?.name, 'MediaTaskStillProcessingError');
      assert.ok(handed.error.taskId);
      const recovered = await drive(page, (g, op) => g.recoverImageRequest('mj-v7', op, 60_000), op, { stepMs: 500 });
      assert.ok(recovered.value?.urls?.length >= 1, JSON.stringify(recovered.error));
      assert.equal(await submissions(op), 1);

      cutter.arm('/api/ai/images/generations');
      const cut = opId();
      const lost = await drive(page, (g, op) => g.generateImages('', '', 'gpt-image-2', '小船', '512x512', 1, { operationId: op }), cut);
      assert.equal(lost.error?.message, `图像生成请求可能已到达服务器，已保存操作 ID：${cut}。客户端将恢复原请求，不会重新提交或重复扣点。`);
      const again = await drive(page, (g, op) => g.recoverImageRequest('gpt-image-2', op), cut, { stepMs: 500 });
      assert.ok(again.value?.urls?.length >= 1, JSON.stringify(again.error));
      assert.equal(await submissions(cut), 1);
    } finally {
      await context.close();
    }
  });

  test('a stuck image survives a reload: recovered by its stored operation id after release, one submission', { timeout: E2E_TIMEOUT_MS }, async () => {
    const user = await service.register();
    await service.variants({ token: user.token }, { stickTasks: true, imageAnswer: 'task' });
    const { context, page } = await open({ token: user.token });
    const op = opId();
    try {
      const handed = await drive(page, (g, op) => {
        localStorage.setItem('stored-op', op);
        return g.generateImages('', '', 'gpt-image-2', '星空', '512x512', 1, { operationId: op });
      }, op);
      assert.equal(handed.error?.name, 'MediaTaskStillProcessingError');
      await page.reload();
      await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
      const stored = await page.evaluate(() => localStorage.getItem('stored-op'));
      const waiting = await drive(page, (g, op) => g.recoverImageRequest('gpt-image-2', op, 0), stored);
      assert.equal(waiting.error?.message, `图像请求仍在服务器执行，已保存操作 ID：${op}。`);
      await service.release({ token: user.token });
      const recovered = await drive(page, (g, op) => g.recoverImageRequest('gpt-image-2', op, 60_000), stored, { stepMs: 500 });
      assert.ok(recovered.value?.urls?.length >= 1, JSON.stringify(recovered.error));
      assert.equal(await submissions(op), 1);
    } finally {
      await service.variants({ token: user.token }, { stickTasks: false, imageAnswer: 'url' });
      await context.close();
    }
  });
});

describe('image and speech relays through the stand-in bridge', () => {
  test('405 on async gives the sync result without Idempotency-Key', { timeout: E2E_TIMEOUT_MS }, async () => {
    const key = `relay-${randomUUID()}`;
    await service.addRelayKey(key);
    await service.variants({ relayKey: key }, { asyncImages: 405 });
    const { context, page, http } = await open({ desktop: true });
    try {
      const op = opId();
      const outcome = await drive(page, (g, [base, key, op]) => g.generateImages(base, key, 'gpt-image-2', '云', '512x512', 1, { operationId: op }), [`${service.relayBase('openai')}/v1`, key, op]);
      assert.equal(outcome.value?.executionMode, 'sync', JSON.stringify(outcome.error));
      assert.equal(http.requests.length, 2);
      assert.match(http.requests[0].url, /\?async=true$/);
      assert.equal(http.requests[1].headers['idempotency-key'], undefined);
    } finally {
      await context.close();
    }
  });

  test('candidates a, b get the keys op and op-1; a stuck task stops the candidates', { timeout: E2E_TIMEOUT_MS }, async () => {
    const key = `relay-${randomUUID()}`;
    await service.addRelayKey(key);
    await service.fault({ relayKey: key }, { path: '/relay/openai/v1/images/generations', method: 'POST', status: 500, times: 1 });
    const { context, page, http } = await open({ desktop: true });
    try {
      const op = opId();
      const base = `${service.relayBase('openai')}/v1`;
      const outcome = await drive(page, (g, [base, key, op]) =>
        g.generateImages(base, key, 'gpt-image-2', '树', '512x512', 1, { operationId: op, fallbackModels: ['', 'nano-banana-2', 'gpt-image-2'] }), [base, key, op]);
      assert.equal(outcome.value?.requestedModel, 'nano-banana-2', JSON.stringify(outcome.error));
      const keys = http.requests.filter((r) => r.method === 'POST').map((r) => r.headers['idempotency-key']);
      assert.deepEqual(keys, [op, `${op}-1`]);
      assert.equal(await submissions(`${op}-1`), 1);

      await service.variants({ relayKey: key }, { stickTasks: true });
      http.requests.length = 0;
      const stuck = await drive(page, (g, [base, key, op]) =>
        g.generateImages(base, key, 'gpt-image-2', '树', '512x512', 1, { operationId: op, fallbackModels: ['nano-banana-2'] }), [base, key, opId()], { stepMs: 2_000 });
      assert.equal(stuck.error?.name, 'MediaTaskStillProcessingError');
      assert.ok(stuck.error.taskId);
      assert.equal(http.requests.filter((r) => r.method === 'POST').length, 1);
    } finally {
      await service.variants({ relayKey: key }, { stickTasks: false });
      await context.close();
    }
  });

  test('raw-audio speech on a relay becomes a blob: address that plays', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { context, page } = await open({ desktop: true, clock: false });
    try {
      const duration = await page.evaluate(async ([base, key]) => {
        const r = await window.generation.generateSpeech(base, key, 'speech-2.6-hd', '你好');
        if (!r.url.startsWith('blob:')) return `not a blob: ${r.url}`;
        const a = new Audio(r.url);
        await new Promise((ok, fail) => {
          a.onloadedmetadata = ok;
          a.onerror = () => fail(new Error('speech failed'));
        });
        return a.duration;
      }, [`${service.relayBase('openai')}/v1`, service.relayKey]);
      assert.ok(typeof duration === 'number' && duration > 0, String(duration));
    } finally {
      await context.close();
    }
  });
});

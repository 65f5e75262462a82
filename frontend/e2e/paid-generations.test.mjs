// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// Paid generations in the full app against the local account service, kind by fault: each
// run ends in its node with one submission and one charge, read from the service's task
// records and ledger; no node is left showing the run's placeholder.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import { rm } from 'node:fs/promises';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';
import { openBar, openCanvas, openServiceCanvas, storedProject, until } from './support/canvas.mjs';
import { startGenerationHarness } from './fixtures/generation-harness/server.mjs';
import { openBoard, projectOf } from './support/storyboard.mjs';
import { buildAgentHarness } from './agent-harness/build.mjs';

const kinds = {
  image: {
    node: { type: 'image', generationModelId: 'gpt-image-2', promptText: '一只橘猫' },
    submit: '/api/ai/images/generations',
    query: '/api/ai/images/requests/',
  },
  video: {
    node: { type: 'video', generationModelId: 'seedance-2.0', promptText: '海上日出' },
    submit: '/api/ai/videos/generations',
    query: '/api/ai/videos/',
  },
  speech: {
    node: { type: 'audio', generationModelId: 'minimax-speech-2.6-hd', promptText: '你好，欢迎来到 Mivo。', content: 'https://example.invalid/earlier.mp3' },
    submit: '/api/ai/audio/speech',
    query: '/api/ai/requests/',
  },
  music: {
    node: { type: 'audio', generationModelId: 'suno_music', promptText: '雨夜的钢琴曲', content: 'https://example.invalid/earlier-song.mp3' },
    submit: '/api/ai/suno/submit/music',
    query: '/api/ai/suno/fetch/',
  },
};

// Each fault: what is armed before the run, and what happens while the task runs.
const faults = {
  'the submit answer is dropped': {
    arm: (k) => [{ path: k.submit, method: 'POST', action: 'cutoff', times: 1 }],
    variants: { taskDelayMs: 1500 },
  },
  'two task queries are dropped': {
    arm: (k) => [{ path: k.query, method: 'GET', action: 'cutoff', times: 2 }],
    variants: { taskDelayMs: 4000, syncWaitMs: 300 },
  },
  'two task queries answer 503': {
    arm: (k) => [{ path: k.query, method: 'GET', status: 503, code: 'ai_proxy_unreachable', message: '上游暂时不可用', times: 2 }],
    variants: { taskDelayMs: 4000, syncWaitMs: 300 },
  },
  'the service answers "processing" after its long wait': {
    arm: () => [],
    variants: { taskDelayMs: 3000, syncWaitMs: 300 },
  },
  'the app is reloaded mid-task': {
    arm: () => [],
    variants: { taskDelayMs: 7000, syncWaitMs: 300 },
    reload: true,
  },
};

const stored = async (page, id) => (await storedProject(page)).nodes.find((n) => n.id === id);
const isPlaceholder = (content) => typeof content === 'string' && /^\[(正在生成中|Generating)/.test(content.trim());

async function runCase(kindName, faultName) {
  const kind = kinds[kindName];
  const fault = faults[faultName];
  const app = await openServiceCanvas([{ id: 'n', x: 0, y: 0, name: kindName, ...kind.node }]);
  const { page, service, subject } = app;
  try {
    await service.variants(subject, fault.variants);
    for (const f of fault.arm(kind)) await service.fault(subject, f);
    // The app's own submissions, as the page sends them.
    let sent = 0;
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().includes(kind.submit)) sent += 1;
    });
    await openBar(page, 'n');
    await page.getByTestId('canvas-node-generate').click();
    const started = await until(async () => {
      const n = await stored(page, 'n');
      return n?.mediaTask?.operationId ? n : null;
    }, `the ${kindName} task stored`);
    const operationId = started.mediaTask.operationId;
    if (fault.reload) {
      await until(async () => ((await service.counters(operationId)).submissions ? true : null), 'the submission');
      await page.reload();
      await page.waitForSelector('[data-testid="canvas-stage"]');
    }
    const done = await until(async () => {
      const n = await stored(page, 'n');
      assert.notEqual(n?.generationStatus, 'failed', `${kindName} / ${faultName}: ${n?.generationError}`);
      assert.ok(!(n?.generationStatus !== 'pending' && n?.generationStatus !== 'processing' && isPlaceholder(n?.content)), `placeholder left: ${n?.content}`);
      return n?.generationStatus === 'success' ? n : null;
    }, `the ${kindName} result`, 90_000);

    assert.ok(done.content && !isPlaceholder(done.content), done.content);
    assert.equal(done.mediaTask.operationId, operationId);
    assert.equal(done.mediaTask.phase, 'success');
    const counters = await service.counters(operationId);
    assert.equal(counters.submissions, 1, 'one task');
    assert.equal(sent, 1, 'the app never submits again');
    // A dropped answer may be sent once more by the browser's network stack itself; the
    // service knows it by its request id and answers the same task.
    assert.ok(counters.repeats <= (faultName === 'the submit answer is dropped' ? 1 : 0), `${counters.repeats} repeats`);
    assert.deepEqual([counters.charges, counters.refunds], [1, 0]);
    // The ledger holds the one charge, and the node shows what was charged.
    const ledger = (await service.request('GET', '/api/stars/transactions', { token: app.account.token })).body.items;
    const charge = ledger.find((t) => t.type === 'consume' && t.taskId === counters.tasks[0].taskId);
    assert.ok(charge, 'the charge in the ledger');
    assert.equal(done.generationActualPoints, Math.abs(charge.stars));
    const history = (await storedProject(page)).historyItems.filter((h) => h.content === done.content);
    assert.ok(history.length >= 1, 'the result in the history');
  } finally {
    await service.clear(subject);
    await app.done();
  }
}

for (const kindName of Object.keys(kinds)) {
  describe(`${kindName} run`, () => {
    for (const faultName of Object.keys(faults)) test(`${faultName}: one charge, its result in the node`, { timeout: E2E_TIMEOUT_MS }, () => runCase(kindName, faultName));
  });
}

// A voice clone is made by the workbench's two requests; here they run in the request
// layer itself against the same service, under the faults that apply to one billed call.
describe('voice clone', () => {
  const cases = {
    'the create answer is dropped': { fault: { path: '/api/ai/voice-clone', method: 'POST', action: 'cutoff', times: 1 }, variants: { taskDelayMs: 1500 } },
    'the service answers "processing" after its long wait': { variants: { taskDelayMs: 3000, syncWaitMs: 300 } },
    'the long wait, then two dropped queries': { fault: { path: '/api/ai/requests/', method: 'GET', action: 'cutoff', times: 2 }, variants: { taskDelayMs: 3000, syncWaitMs: 300 } },
  };
  for (const [name, c] of Object.entries(cases)) {
    test(`${name}: ready only with the service's voice, charged once`, { timeout: E2E_TIMEOUT_MS }, async () => {
      const service = await accountService();
      const harness = await startGenerationHarness();
      const browser = await launchBrowser();
      const user = await service.register();
      const subject = { token: user.token };
      try {
        const page = await (await browser.newContext()).newPage();
        await page.goto(harness.url);
        await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
        await page.evaluate((t) => window.generation.setAccountToken(t), user.token);
        await service.variants(subject, c.variants);
        if (c.fault) await service.fault(subject, c.fault);
        const operationId = `mivo-voice-clone-${crypto.randomUUID()}`;
        const result = await page.evaluate(async (op) => {
          const g = window.generation;
          const sample = new File([new Uint8Array(2048).fill(7)], '我的声音.mp3', { type: 'audio/mpeg' });
          const upload = await g.uploadVoiceCloneSample('', '', 'speech-2.6-hd', sample);
          try {
            return await g.createVoiceClone('', '', 'speech-2.6-hd', upload.fileId, { voiceId: 'MivoVoice001', routeId: upload.routeId, operationId: op });
          } catch (e) {
            return { error: e.message };
          }
        }, operationId);
        assert.equal(result.error, undefined);
        assert.equal(result.voiceId, 'MivoVoice001');
        assert.match(result.previewUrl ?? '', /^http/);
        const counters = await service.counters(operationId);
        assert.equal(counters.submissions, 1);
        assert.deepEqual([counters.charges, counters.refunds], [1, 0]);
        assert.equal(counters.tasks[0].status, 'succeeded');
      } finally {
        await service.clear(subject);
        await browser.close();
        await harness.close();
      }
    });
  }
});

describe('board image', () => {
  const doodle = { id: 'd', type: 'doodle', x: 0, y: 0, width: 320, height: 180, name: '涂鸦', content: '', doodleData: { version: 3, activeBoardId: 'b1', boards: [{ id: 'b1', name: '画板 1' }] } };

  /** Opens the board, asks for one image and answers its operation id. */
  async function generate(app) {
    const { page } = app;
    const ids = [];
    page.on('request', (r) => {
      if (r.method() === 'POST' && r.url().endsWith('/api/ai/images/generations')) ids.push(r.headers()['x-mivo-request-id']);
    });
    await openBoard(page);
    // Out of the drawing tool, so the panel takes the clicks.
    await page.keyboard.press('d');
    await page.getByTestId('storyboard-generation-prompt').fill('一只猫');
    await page.getByTestId('storyboard-generate').click();
    await until(async () => ids.length === 1, 'the board request');
    assert.match(ids[0] ?? '', /^mivo-media-/);
    return ids[0];
  }

  async function assertChargedOnce(service, operationId) {
    const counters = await service.counters(operationId);
    assert.equal(counters.submissions, 1);
    assert.deepEqual([counters.charges, counters.refunds], [1, 0]);
  }

  test('a task that outlives its request lands in the board without a failure text, charged once', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle]) });
    const service = await accountService();
    const subject = { token: app.account.token };
    try {
      await service.variants(subject, { imageAnswer: 'task', taskDelayMs: 3000 });
      const operationId = await generate(app);
      const layer = app.page.locator('[data-testid="storyboard-board-card"][data-board-id="b1"] [data-testid="storyboard-layer-entry"]');
      await until(async () => (await layer.getAttribute('title')) === '图层入口 · 当前 1 层', 'the followed result in the board', 60_000);
      assert.equal(await app.page.getByText(/^生成失败/).count(), 0);
      await assertChargedOnce(service, operationId);
    } finally {
      await service.clear(subject);
      await app.done();
    }
  });

  test('a result that arrives after Save & Close goes to the history and the asset library', { timeout: E2E_TIMEOUT_MS }, async () => {
    const app = await openCanvas({ project: projectOf([doodle]) });
    const service = await accountService();
    const subject = { token: app.account.token };
    try {
      await service.fault(subject, { path: '/api/ai/images/generations', method: 'POST', action: 'hold', holdMs: 3000, times: 1 });
      const operationId = await generate(app);
      await app.page.getByTestId('storyboard-save-close').click();
      await app.page.getByTestId('storyboard-board').waitFor({ state: 'detached' });
      const kept = await until(async () => {
        const history = (await storedProject(app.page))?.historyItems ?? [];
        return history.find((h) => h.type === 'image' && h.nodeName === 'AI 生成层') ?? null;
      }, 'the result in the history', 60_000);
      const assets = await app.page.evaluate(() => JSON.parse(localStorage.getItem(mivoKey('assets')) || '[]'));
      assert.ok(assets.some((a) => a.data === kept.content || a.url === kept.content || JSON.stringify(a).includes(kept.content)), 'the result in the asset library');
      await assertChargedOnce(service, operationId);
    } finally {
      await service.clear(subject);
      await app.done();
    }
  });
});

describe('agent image', () => {
  let root;
  before(async () => {
    root = await buildAgentHarness();
  });
  after(async () => {
    if (root) await rm(root, { recursive: true, force: true });
  });
  const cases = {
    'the service answers "processing" after its long wait': { variants: { taskDelayMs: 3000, syncWaitMs: 300 } },
    'the long wait, then two dropped recovery queries': { variants: { taskDelayMs: 4000, syncWaitMs: 300 }, fault: { path: '/api/ai/images/requests/', method: 'GET', action: 'cutoff', times: 2 } },
  };
  for (const [name, c] of Object.entries(cases)) {
    test(`${name}: the node finishes it, one charge`, { timeout: E2E_TIMEOUT_MS }, async () => {
      const app = await openServiceCanvas([{ id: 'i', type: 'image', x: 0, y: 0, name: '猫', promptText: 'a cat', generationModelId: 'gpt-image-2' }], [], { root });
      const { page, service, subject } = app;
      try {
        await page.waitForFunction(() => !!window.__agent, null, { timeout: 30_000 });
        await service.variants(subject, c.variants);
        if (c.fault) await service.fault(subject, c.fault);
        const [result] = await page.evaluate((text) => window.__agent.run(text), JSON.stringify([{ action: 'node.run', node: '猫' }]));
        assert.equal(result.ok, true, result.message);
        const done = await until(async () => {
          const n = (await storedProject(page))?.nodes[0];
          assert.notEqual(n?.generationStatus, 'failed', n?.generationError);
          return n?.generationStatus === 'success' ? n : null;
        }, 'the agent image', 60_000);
        assert.ok(done.content);
        const counters = await service.counters(done.mediaTask.operationId);
        assert.equal(counters.submissions, 1);
        assert.deepEqual([counters.charges, counters.refunds], [1, 0]);
        assert.ok((await storedProject(page)).historyItems.some((h) => h.content === done.content));
      } finally {
        await service.clear(subject);
        await app.done();
      }
    });
  }
});

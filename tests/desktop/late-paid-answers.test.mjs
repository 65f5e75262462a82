// data-safety: guards billing and recovery; a failure fails the run and is never run again.
// Paid runs whose submit answer never comes in time, in the real window against the local
// service's own ledger. For a picture, a speech, a song and a video at once: a submit the
// service holds past the app's time-out ends in its node, submitted and charged once; a
// submit cut before the service reads it ends saying no points were taken, and the ledger
// agrees; a submit still on its way when the app asks for it is refused when it arrives,
// charged nothing, and the node says so.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { clickUntil, makeProfile, startDesktop, until } from './support/desktop.mjs';
import { seedProject } from './support/oneNode.mjs';

// The app runs with its request time-outs cut to a tenth, so each case waits one out quickly.
const timeScale = 0.1;

// Each kind's node, its submit path and the app's own time-out for that submit.
const kinds = [
  { id: 'pic00001', path: '/api/ai/images/generations', timeoutMs: 300_000 * timeScale, node: { type: 'image', x: -400, y: -260, name: '晚霞', promptText: '海边的晚霞', generationModelId: 'gpt-image-2' } },
  { id: 'spc00001', path: '/api/ai/audio/speech', timeoutMs: 120_000 * timeScale, node: { type: 'audio', x: 40, y: -260, name: '旁白', promptText: '你好，欢迎来到 Mivo。', generationModelId: 'minimax-speech-2.6-hd' } },
  { id: 'mus00001', path: '/api/ai/suno/submit/music', timeoutMs: 30_000 * timeScale, node: { type: 'audio', x: -400, y: 60, name: '海风', promptText: '轻快的海风吉他', generationModelId: 'suno-5.5' } },
  { id: 'vid00001', path: '/api/ai/videos/generations', timeoutMs: 30_000 * timeScale, node: { type: 'video', x: 40, y: 60, name: '浪花', promptText: '浪花拍打礁石', generationModelId: 'seedance-2.0-fast' } },
];

const notReceived = /请求没有送达服务，本次没有扣点|本次没有再次提交或扣点/;

/** Selects the node (again while its bar has not come) and presses its run button; answers its task once stored. */
async function run(app, saved, id) {
  const node = `[data-testid="canvas-node"][data-node-id="${id}"]`;
  await clickUntil(app, `${node} [data-testid="canvas-node-box"]`, () => app.script(`return document.querySelector(arguments[0])?.dataset.selected === 'true' && !!document.querySelector('[data-testid="canvas-node-generate"]')`, [node]), `${id} selected with its prompt bar`);
  await until(() => app.click('[data-testid="canvas-node-generate"]'), `a click on the run button of ${id}`);
  return until(() => saved()?.[id]?.mediaTask?.operationId ?? null, `the task of ${id} on disk`, 60000);
}

/** The four nodes run with one fault armed per submit; answers each node's end and the ledger of its operation. */
async function scenario(fault, ends) {
  const service = await accountService();
  const profile = await makeProfile();
  const { saved } = seedProject(profile, kinds.map((k) => ({ id: k.id, width: 320, height: 180, ...k.node })));
  const app = await startDesktop({ profile, env: { MIVO_TEST_TIME_SCALE: String(timeScale) } });
  try {
    const subject = { token: app.account.token };
    const before = await service.balance(app.account.account);
    for (const k of kinds) await service.fault(subject, { path: k.path, method: 'POST', times: 1, ...fault(k) });
    const operations = {};
    for (const k of kinds) operations[k.id] = await run(app, saved, k.id);
    const results = {};
    for (const k of kinds) {
      const node = await until(() => {
        const n = saved()?.[k.id];
        return n && ends(n) ? n : null;
      }, `the end of ${k.id}`, k.timeoutMs * 2 + 180000);
      results[k.id] = { node, counters: await service.counters(operations[k.id]) };
    }
    return { results, spent: before - (await service.balance(app.account.account)) };
  } finally {
    await app.close().catch(() => undefined);
  }
}

/** Each node ended saying the request never reached the service; nothing was submitted or charged. */
function assertNothingTaken(results, spent) {
  for (const k of kinds) {
    const { node, counters } = results[k.id];
    assert.equal(node.generationStatus, 'failed', k.id);
    assert.match(node.generationError, notReceived, k.id);
    assert.deepEqual([counters.submissions, counters.charges], [0, 0], k.id);
  }
  assert.equal(spent, 0);
}

describe('a paid submit whose answer comes late', { concurrency: true }, () => {
  test('held past the app\'s time-out: the result in its node, one submission, one charge, no refund', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { results } = await scenario((k) => ({ action: 'hold', holdMs: k.timeoutMs + 5000 }), (n) => n.generationStatus === 'success' || n.generationStatus === 'failed');
    for (const k of kinds) {
      const { node, counters } = results[k.id];
      assert.equal(node.generationStatus, 'success', `${k.id}: ${node.generationError}`);
      assert.match(node.content, /^http:\/\/localhost:\d+\/media\//, k.id);
      assert.deepEqual([counters.submissions, counters.charges, counters.refunds], [1, 1, 0], k.id);
    }
  });

  test('cut before the service read it: the node says no points were taken, and the ledger agrees', { timeout: E2E_TIMEOUT_MS }, async () => {
    // Twice: an engine that sends a reset request again meets the same cut.
    const { results, spent } = await scenario(() => ({ action: 'drop', times: 2 }), (n) => n.generationStatus === 'failed' || n.generationStatus === 'success');
    assertNothingTaken(results, spent);
  });

  test('still on its way when the app asked for it: refused when it arrives, charged nothing, and the node says so', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { results, spent } = await scenario((k) => ({ action: 'delay', holdMs: k.timeoutMs + 5000 }), (n) => n.generationStatus === 'failed' || n.generationStatus === 'success');
    assertNothingTaken(results, spent);
  });
});

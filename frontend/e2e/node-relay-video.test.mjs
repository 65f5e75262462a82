// Video runs of a node on the user's own relay in the desktop app (stand-in bridge, the
// account service's OpenAI-style relay under a relay key of the test's own): a lower
// resolution than asked is named in a toast; a task taken up again on changed relay
// settings stays in flight and locked until they are back; a task that never got its id
// fails. Each ends with one submission of its operation id and no points.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { accountService } from './support/accountService.mjs';
import { desktopProject, openBar, openServiceCanvas, reopenProject, setRelay, until } from './support/canvas.mjs';

const videoNode = { id: 'v', type: 'video', x: 0, y: 0, name: '日出', promptText: '海上日出', generationModelId: 'seedance-2.0' };
const seedance = { category: '视频', modelId: 'seedance-2.0', name: 'Seedance 2.0' };

// Every points event, in order.
const chargesScript = `(() => {
  window.__charges = [];
  window.addEventListener('mivo:star-charge', (e) => window.__charges.push(e.detail ?? null));
})()`;

/** The desktop app on `node`, its model set up in the drawer on a fresh relay key; `variants` script that key only. */
async function openOnRelay(node, variants) {
  const key = `relay-${randomUUID()}`;
  const service = await accountService();
  await service.addRelayKey(key);
  // The relay offers the request models the tests set.
  await service.variants({ relayKey: key }, { relayModels: ['seedance-relay', 'seedance-relay-b'], ...variants });
  const app = await openServiceCanvas([node], [], { desktop: true, initScripts: [chargesScript] });
  const base = service.relayBase('openai');
  await setRelay(app.page, { ...seedance, enable: true, base, requestModel: 'seedance-relay', key });
  return {
    ...app,
    key,
    relay: { relayKey: key },
    saved: () => desktopProject(app.bridge)?.nodes.find((n) => n.id === node.id) ?? null,
    submits: () => app.bridge.httpRequests.filter((r) => r.method === 'POST' && r.url === `${base}/v1/videos/generations`),
  };
}

/** Waits for the stored node to pass `check`. */
const savedWhen = (app, check, what, ms) => until(() => (check(app.saved() ?? {}) ? app.saved() : null), what, ms);

const restart = async (page) => {
  await page.reload();
  await page.getByTestId('canvas-stage').waitFor();
};

const runVideo = async (page) => {
  await openBar(page, 'v');
  await page.getByTestId('canvas-node-generate').click();
};

const noCharge = async (app, operationId) => {
  const counters = await app.service.counters(operationId);
  assert.deepEqual([counters.submissions, counters.charges ?? 0], [1, 0]);
  assert.equal(app.submits().length, 1);
  assert.deepEqual(await app.page.evaluate(() => window.__charges), []);
};

test('a relay answer at 720P for 1080P succeeds with a toast naming both, sends the relay model and charges nothing', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openOnRelay({ ...videoNode, videoResolution: '1080P' }, { videoResolution: '720p' });
  const { page, service } = app;
  try {
    await openBar(page, 'v');
    assert.equal(await page.getByTestId('canvas-node-point-estimate').textContent(), '自有');
    await page.getByTestId('canvas-node-generate').click();
    const done = await savedWhen(app, (n) => n.generationStatus === 'success', 'the relay video', 60_000);
    await page.locator('[data-testid="toast"]', { hasText: '中转实际返回 720P，低于请求的 1080P。' }).waitFor();
    assert.equal(done.mediaTask.routeMode, 'custom');
    assert.equal(done.generationActualPoints, 0);
    assert.equal(JSON.parse(app.submits()[0].body).model, 'seedance-relay');
    await noCharge(app, done.mediaTask.operationId);
    assert.deepEqual(app.errors, []);
  } finally {
    await service.clear(app.relay);
    await app.done();
  }
});

test('after a restart on changed relay settings the task keeps its phase with the route text and the run is refused; restored, it finishes once', { timeout: E2E_TIMEOUT_MS }, async () => {
  // The task waits on the service until released.
  const app = await openOnRelay(videoNode, { stickTasks: true });
  const { page, service } = app;
  try {
    await runVideo(page);
    const processing = await savedWhen(app, (n) => n.mediaTask?.taskId, 'the submitted relay task');
    // The relay's key lives as long as the page: after the restart the node has none yet.
    await restart(page);
    const keyless = await savedWhen(app, (n) => n.generationStatus === 'failed', 'the task without its key');
    // The key typed before the restart was never stored, so the sentence says it is gone.
    assert.equal(keyless.generationError, '当前模型已启用自有中转，请先填写 API Key。页面重新载入后，未存入钥匙串的 API Key 不会保留（密钥不会以明文保存），请在模型设置中重新填写 API Key，或填写后点击“存入钥匙串”。');
    assert.equal(keyless.mediaTask.phase, 'processing');

    await setRelay(page, { ...seedance, requestModel: 'seedance-relay-b', key: app.key });
    await reopenProject(page);
    const stopped = await savedWhen(app, (n) => /^原任务锁定为/.test(n.generationError ?? ''), 'the route mismatch');
    assert.equal(stopped.generationError, '原任务锁定为 local / seedance-relay，当前配置是 local / seedance-relay-b。为避免查询其他中转，本次已停止恢复；任务不会重新提交，也不会重复扣点。');
    assert.deepEqual([stopped.generationStatus, stopped.mediaTask.phase, stopped.mediaTask.taskId], ['failed', 'processing', processing.mediaTask.taskId]);
    // The node stays locked: its run button, pressable, starts nothing (pressed without the
    // pointer's scroll into view, which could shift the main column under the bar's entry).
    await openBar(page, 'v');
    const run = page.getByTestId('canvas-node-generate');
    assert.equal(await run.getAttribute('data-generation-state'), 'idle');
    await run.dispatchEvent('click');
    await page.waitForTimeout(1500);
    assert.equal(app.submits().length, 1);
    assert.equal(app.saved().mediaTask.operationId, processing.mediaTask.operationId);

    await setRelay(page, { ...seedance, requestModel: 'seedance-relay' });
    await reopenProject(page);
    await service.release(app.relay);
    const done = await savedWhen(app, (n) => n.generationStatus === 'success', 'the resumed relay video', 60_000);
    assert.equal(done.mediaTask.taskId, processing.mediaTask.taskId);
    assert.equal(done.generationActualPoints, 0);
    await noCharge(app, processing.mediaTask.operationId);
  } finally {
    await service.clear(app.relay);
    await service.release(app.relay);
    await app.done();
  }
});

test('a relay task reopened before its submission answered fails with the no-task-id text and is not sent again', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openOnRelay(videoNode);
  const { page, service } = app;
  try {
    await service.fault(app.relay, { path: '/relay/openai/v1/videos/generations', method: 'POST', action: 'hold', holdMs: 30_000, times: 1 });
    await runVideo(page);
    const pending = await savedWhen(app, (n) => n.mediaTask?.phase === 'pending', 'the stored relay task');
    assert.equal(pending.mediaTask.relayProtocol, 'openai-v1');
    assert.equal(pending.mediaTask.taskId, undefined);
    await restart(page);
    const failed = await savedWhen(app, (n) => n.generationStatus === 'failed', 'the failed relay task');
    assert.equal(failed.generationError, '自有中转没有返回可恢复的视频任务 ID，本次不会自动重新提交。');
    assert.equal(failed.mediaTask.phase, 'failed');
    assert.equal(failed.mediaTask.operationId, pending.mediaTask.operationId);
    // The held submission goes through at last; nothing sends it again.
    await service.release(app.relay);
    await until(async () => (await service.counters(pending.mediaTask.operationId)).submissions === 1, 'the held submission');
    await page.waitForTimeout(1500);
    assert.equal(app.saved().generationStatus, 'failed');
    await noCharge(app, pending.mediaTask.operationId);
  } finally {
    await service.clear(app.relay);
    await app.done();
  }
});

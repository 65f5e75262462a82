// Video and audio runs of a node in the full app against the local account service:
// a task outlives a reload or a cut answer and is continued, never submitted twice;
// music tracks reach the history; a failed music run gives back the earlier content.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { openBar, openServiceCanvas, sleep, storedProject, until } from './support/canvas.mjs';
const stored = async (page, id) => (await storedProject(page)).nodes.find((n) => n.id === id);

async function run(page, id) {
  await openBar(page, id);
  await page.getByTestId('canvas-node-generate').click();
}

const videoNode = { id: 'v', type: 'video', x: 0, y: 0, name: '日出', promptText: '海上日出', generationModelId: 'seedance-2.0' };

test('a video reloaded while processing is resumed by its task id and submitted once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const app = await openServiceCanvas([videoNode]);
  const { page, service } = app;
  try {
    await service.variants(app.subject, { taskDelayMs: 9000 });
    await run(page, 'v');
    const processing = await until(async () => {
      const v = await stored(page, 'v');
      return v?.mediaTask?.taskId && v.generationStatus === 'processing' ? v : null;
    }, 'the submitted video task');
    await page.reload();
    await page.waitForSelector('[data-testid="canvas-stage"]');
    const done = await until(async () => {
      const v = await stored(page, 'v');
      return v?.generationStatus === 'success' ? v : null;
    }, 'the resumed video', 60_000);
    assert.equal(done.mediaTask.taskId, processing.mediaTask.taskId);
    assert.equal(done.mediaTask.billingReported, true);
    assert.ok(done.content && !done.content.startsWith('['));
    const history = (await storedProject(page)).historyItems.filter((h) => h.type === 'video');
    assert.equal(history.length, 1);
    const counters = await service.counters(processing.mediaTask.operationId);
    assert.equal(counters.submissions, 1);
    assert.equal(counters.charges, 1);
  } finally {
    await app.done();
  }
});

/** Submits a video for the app's account as a run would, then stores the node as a
 * program closed before the answer would have left it: task pending, no task id. */
async function reopenWithPendingVideo(app, service, operationId, beforeReload = async () => {}) {
  const submitted = await service.request('POST', '/api/ai/videos/generations', {
    token: app.account.token,
    headers: { 'X-Mivo-Request-Id': operationId },
    body: { model: 'doubao-seedance-2-0-260128', prompt: '海上日出', duration: 5, resolution: '720p' },
  });
  assert.equal(submitted.status, 200, JSON.stringify(submitted.body));
  const now = Date.now();
  const task = { kind: 'video', phase: 'pending', operationId, requestModel: 'doubao-seedance-2-0-260128', routeMode: 'official', fallbackAllowed: true, createdAt: now, updatedAt: now };
  // Applied before the app reads the project on the next load (the app saves its own copy on unload).
  await app.context.addInitScript((t) => {
    if (sessionStorage.getItem('__pendingVideo')) return;
    sessionStorage.setItem('__pendingVideo', '1');
    const all = JSON.parse(localStorage.getItem(mivoKey('project_data')));
    const v = all['1'].nodes.find((n) => n.id === 'v');
    Object.assign(v, { generationStatus: 'pending', generationRequestId: t.operationId, mediaTask: t });
    localStorage.setItem(mivoKey('project_data'), JSON.stringify(all));
  }, task);
  await beforeReload();
  await app.page.reload();
  await app.page.waitForSelector('[data-testid="canvas-stage"]');
}

/** The addresses of the page's video lookups by operation id, as they are sent. */
function recordLookups(page) {
  const lookups = [];
  page.on('request', (r) => {
    if (r.method() === 'GET' && r.url().includes('/api/ai/videos/requests/')) lookups.push(r.url());
  });
  return lookups;
}

/** A canvas with the video node, the test's account service and a fresh operation id. */
async function withVideoCanvas(body) {
  const app = await openServiceCanvas([videoNode]);
  try {
    await body(app, app.page, app.service, `mivo-media-${crypto.randomUUID()}`);
  } finally {
    await app.done();
  }
}

/** The video node once it has the status, else null. */
const videoWithStatus = (page, status) => async () => {
  const v = await stored(page, 'v');
  return v?.generationStatus === status ? v : null;
};

async function assertSubmittedOnce(service, operationId) {
  const counters = await service.counters(operationId);
  assert.equal(counters.submissions, 1);
  assert.equal(counters.repeats, 0);
}

/** Runs the page's installed clock a second at a time for up to `ms`, until `check` answers. */
async function runClock(page, ms, check = async () => null) {
  for (let ran = 0; ran < ms; ran += 1_000) {
    await page.clock.runFor(1_000);
    await sleep(50);
    const found = await check();
    if (found) return found;
  }
  return null;
}

test('a reopened official video task without task id is found by its operation id and finishes; nothing is submitted again', { timeout: E2E_TIMEOUT_MS }, () =>
  withVideoCanvas(async (app, page, service, operationId) => {
    const lookups = recordLookups(page);
    await reopenWithPendingVideo(app, service, operationId);
    const done = await until(videoWithStatus(page, 'success'), 'the video found by its operation id', 60_000);
    assert.ok(lookups.length >= 1);
    assert.ok(done.mediaTask.taskId);
    await assertSubmittedOnce(service, operationId);
  }));

test('six missed lookups fail the video with the not-found text and submit nothing', { timeout: E2E_TIMEOUT_MS }, () =>
  withVideoCanvas(async (app, page, service, operationId) => {
    await service.fault(app.subject, { path: '/api/ai/videos/requests/', method: 'GET', status: 404, code: 'not_found', message: '没有找到', times: 0 });
    await reopenWithPendingVideo(app, service, operationId);
    const missed = await until(videoWithStatus(page, 'failed'), 'six missed lookups', 60_000);
    assert.equal(missed.generationError, '没有找到已提交的视频任务，本次没有再次提交或扣点，可以重新生成。');
    assert.equal(missed.mediaTask.phase, 'failed');
    await assertSubmittedOnce(service, operationId);
  }));

test('lookups refused while the sign-in is expired keep the video pending past six tries; signed in again, it is found and finishes', { timeout: E2E_TIMEOUT_MS }, () =>
  withVideoCanvas(async (app, page, service, operationId) => {
    const lookups = recordLookups(page);
    // The page's clock runs the 10 s re-arms; the service answers in real time.
    await page.clock.install();
    await reopenWithPendingVideo(app, service, operationId, () => service.expireToken(app.account.token));
    await page.getByTestId('session-recovery-overlay').waitFor();
    await runClock(page, 45_000);
    const held = await stored(page, 'v');
    assert.equal(held.generationStatus, 'pending');
    assert.equal(held.mediaTask.phase, 'pending');
    assert.ok(lookups.length >= 2, `${lookups.length} lookups`);

    await page.getByTestId('account-field-password').fill(app.account.password);
    await page.getByTestId('session-recovery-primary').click();
    await page.getByTestId('session-recovery-overlay').waitFor({ state: 'detached' });
    const done = await runClock(page, 300_000, videoWithStatus(page, 'success'));
    assert.ok(done, 'the video found after signing in again');
    assert.ok(done.mediaTask.taskId);
    await assertSubmittedOnce(service, operationId);
  }));

test('a Suno run with two tracks names both in the history; a failed one gives back the earlier song', { timeout: E2E_TIMEOUT_MS }, async () => {
  const song = { id: 'a', type: 'audio', x: 0, y: 0, name: '雨', promptText: '雨夜的钢琴曲', generationModelId: 'suno_music' };
  const app = await openServiceCanvas([song]);
  const { page, service } = app;
  try {
    await run(page, 'a');
    const first = await until(async () => {
      const a = await stored(page, 'a');
      return a?.generationStatus === 'success' ? a : null;
    }, 'the song', 60_000);
    assert.equal(first.generationCount, 2);
    assert.equal(first.audioTracks.length, 2);
    const names = (await storedProject(page)).historyItems.filter((h) => h.type === 'audio').map((h) => h.nodeName).sort();
    assert.deepEqual(names, ['雨 · 第1首', '雨 · 第2首']);
    assert.equal((await service.counters(first.mediaTask.operationId)).submissions, 1);

    await service.fault(app.subject, { path: '/api/ai/suno/submit/music', action: 'fail', times: 1 });
    await page.waitForTimeout(900);
    await page.getByTestId('canvas-node-generate').click();
    const failed = await until(async () => {
      const a = await stored(page, 'a');
      return a?.generationStatus === 'failed' ? a : null;
    }, 'the failed song', 60_000);
    assert.equal(failed.content, first.content);
    assert.deepEqual(failed.audioTracks, first.audioTracks);
    assert.equal(failed.mediaTask.phase, 'failed');
    assert.equal((await service.counters(failed.mediaTask.operationId)).submissions, 1);
  } finally {
    await app.done();
  }
});

// The real binary: a video node run against the local account service. The app is
// quit while the task is unfinished at the service (held there until the app is back)
// and started again on the same profile: the task is continued by its id, the video
// plays in its node, and the service has seen one submission.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';
import { runNode, seedOneNode } from './support/oneNode.mjs';

test('a video run survives quitting the app and plays in its node after the restart', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  const { saved } = seedOneNode(profile, { id: 'video0001', type: 'video', x: 0, y: 0, width: 320, height: 180, name: '日出', promptText: '海上日出', generationModelId: 'seedance-2.0' });

  let app = await startDesktop({ profile });
  try {
    await service.variants({ token: app.account.token }, { stickTasks: true, taskDelayMs: 3000 });
    await runNode(app, 'video0001');
    const submitted = await until(() => {
      const v = saved();
      return v?.mediaTask?.taskId && v.generationStatus === 'processing' ? v : null;
    }, 'the submitted task on disk', 60000);
    assert.equal(await app.close(), 0);
    app = null;

    app = await startDesktop({ profile });
    await service.release({ token: app.account.token });
    const video = await until(() => app.script(`const v = document.querySelector('[data-testid="canvas-node"][data-node-id="video0001"] video');
      return v && v.readyState >= 2 ? { width: v.videoWidth } : null`), 'the resumed video to reach ready state 2', 120000);
    assert.ok(video.width > 0);
    const done = await until(() => (saved()?.generationStatus === 'success' ? saved() : null), 'the result on disk', 30000);
    assert.equal(done.mediaTask.taskId, submitted.mediaTask.taskId);
    const counters = await service.counters(submitted.mediaTask.operationId);
    assert.equal(counters.submissions, 1);
    assert.equal(counters.charges, 1);
    assert.equal(await app.close(), 0);
    app = null;
  } finally {
    if (app) await app.close().catch(() => undefined);
  }
});

// data-safety: guards saved data, recovery or billing; a failure fails the run and is never run again.
// The real binary: a speech run that outlives the service's long wait ("processing") is
// quit mid-task and started again on the same profile: the node holds its earlier audio
// while it waits, the task is followed by its operation id to its result, and the service
// has seen one submission and one charge.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { makeProfile, startDesktop, until } from './support/desktop.mjs';
import { runNode, seedOneNode } from './support/oneNode.mjs';

const earlier = 'https://example.invalid/earlier.mp3';

test('a speech run answered "processing" survives quitting the app and ends in its node, charged once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const profile = await makeProfile();
  const { saved } = seedOneNode(profile, { id: 'audio0001', type: 'audio', x: 0, y: 0, width: 320, height: 180, name: '旁白', promptText: '你好，欢迎来到 Mivo。', generationModelId: 'minimax-speech-2.6-hd', content: earlier });

  let app = await startDesktop({ profile });
  try {
    // The task stays unfinished at the service until the app has been quit and started again.
    await service.variants({ token: app.account.token }, { stickTasks: true, taskDelayMs: 3000, syncWaitMs: 500 });
    await runNode(app, 'audio0001');
    // Past the "processing" answer the node waits with its earlier audio, not the placeholder.
    const waiting = await until(() => {
      const a = saved();
      return a?.mediaTask?.operationId && a.generationStatus === 'processing' && a.content === earlier ? a : null;
    }, 'the waiting task on disk with the earlier audio', 60000);
    assert.equal(await app.close(), 0);
    app = null;

    app = await startDesktop({ profile });
    await service.release({ token: app.account.token });
    const done = await until(() => (saved()?.generationStatus === 'success' ? saved() : null), 'the result on disk', 120000);
    assert.equal(done.mediaTask.operationId, waiting.mediaTask.operationId);
    assert.notEqual(done.content, earlier);
    assert.ok(!done.content.startsWith('['), done.content);
    const counters = await service.counters(waiting.mediaTask.operationId);
    assert.equal(counters.submissions, 1);
    assert.deepEqual([counters.charges, counters.refunds], [1, 0]);
    assert.equal(await app.close(), 0);
    app = null;
  } finally {
    if (app) await app.close().catch(() => undefined);
  }
});

// A video made by the local account service plays in a <video> of the real app
// window: the page's media-src admits the service's http address.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { accountService } from '../../frontend/e2e/support/accountService.mjs';
import { sleep, startDesktop, until } from './support/desktop.mjs';

async function finishedVideo(service) {
  const user = await service.register();
  const submitted = await service.request('POST', '/api/ai/videos/generations', {
    token: user.token,
    body: { model: 'seedance-2.0', prompt: '一只在草地上奔跑的猫', size: '640x360', duration: 4 },
  });
  assert.equal(submitted.status, 200, JSON.stringify(submitted.body));
  const taskId = submitted.body.task_id ?? submitted.body.id;
  for (let i = 0; i < 600; i++) {
    const polled = await service.request('GET', `/api/ai/videos/${encodeURIComponent(taskId)}`, { token: user.token });
    if (polled.body?.video_url) return polled.body.video_url;
    assert.notEqual(polled.body?.status, 'failed', JSON.stringify(polled.body));
    await sleep(100);
  }
  throw new Error('the service did not finish the video');
}

test('a generated MP4 plays in the app window at its size', { timeout: E2E_TIMEOUT_MS }, async () => {
  const service = await accountService();
  const url = await finishedVideo(service);
  const app = await startDesktop();
  try {
    await app.script(`const v = document.createElement('video');
      v.id = 'generated-video'; v.muted = true; v.src = arguments[0];
      document.body.append(v); v.play().catch(() => undefined); return true;`, [url]);
    const size = await until(
      () => app.script(`const v = document.getElementById('generated-video');
        return v && v.videoWidth > 0 ? [v.videoWidth, v.videoHeight] : (v && v.error ? 'error ' + v.error.code : null);`),
      'the generated video to decode',
      60000,
    );
    assert.deepEqual(size, [640, 360]);
  } finally {
    await app.close();
  }
});

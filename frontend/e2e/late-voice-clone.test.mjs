// data-safety: guards billing; a failure fails the run and is never run again.
// A voice clone whose create answer never comes in time, made by the request layer in a
// browser against the local service's ledger: held past its time-out it is followed to the
// service's voice, charged once; cut before the service reads it, or still on its way when
// it is asked for, it ends saying no points were taken, and nothing is charged.
import { describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from './support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { accountService } from './support/accountService.mjs';
import { startGenerationHarness } from './fixtures/generation-harness/server.mjs';

// The page's request time-outs are cut to a tenth, so each case waits one out quickly.
const timeScale = 0.1;
const createTimeoutMs = 120_000 * timeScale;
const notReceived = '创建克隆音色请求没有送达服务，本次没有扣点，可以重新生成。';

async function cloneWith(fault) {
  const service = await accountService();
  const harness = await startGenerationHarness();
  const browser = await launchBrowser();
  const user = await service.register();
  const subject = { token: user.token };
  try {
    const context = await browser.newContext();
    await context.addInitScript(`globalThis.__mivoTimeScale = ${timeScale};`);
    const page = await context.newPage();
    await page.goto(harness.url);
    await page.waitForSelector('body[data-ready="1"]', { state: 'attached' });
    await page.evaluate((t) => window.generation.setAccountToken(t), user.token);
    const upload = await page.evaluate(async () => {
      const sample = new File([new Uint8Array(2048).fill(7)], '我的声音.mp3', { type: 'audio/mpeg' });
      return window.generation.uploadVoiceCloneSample('', '', 'speech-2.6-hd', sample);
    });
    // Armed after the upload: the fault's path is a prefix of the upload's.
    await service.fault(subject, { path: '/api/ai/voice-clone', method: 'POST', times: 1, ...fault });
    const operationId = `mivo-voice-clone-${crypto.randomUUID()}`;
    const result = await page.evaluate(
      async ([up, op]) => {
        try {
          return await window.generation.createVoiceClone('', '', 'speech-2.6-hd', up.fileId, { voiceId: 'MivoVoice002', routeId: up.routeId, operationId: op });
        } catch (e) {
          return { error: e.message };
        }
      },
      [upload, operationId],
    );
    return { result, counters: await service.counters(operationId), balance: await service.balance(user.account) };
  } finally {
    await service.clear(subject);
    await browser.close();
    await harness.close();
  }
}

describe('a voice clone whose create answer comes late', { concurrency: true }, () => {
  test('held past its time-out: the service\'s voice, one submission, one charge', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { result, counters } = await cloneWith({ action: 'hold', holdMs: createTimeoutMs + 15000 });
    assert.equal(result.error, undefined);
    assert.equal(result.voiceId, 'MivoVoice002');
    assert.deepEqual([counters.submissions, counters.charges, counters.refunds], [1, 1, 0]);
  });

  test('cut before the service read it: no points taken, and the ledger agrees', { timeout: E2E_TIMEOUT_MS }, async () => {
    // Twice: an engine that sends a reset request again meets the same cut.
    const { result, counters, balance } = await cloneWith({ action: 'drop', times: 2 });
    assert.equal(result.error, notReceived);
    assert.deepEqual([counters.submissions, counters.charges, balance], [0, 0, 1000]);
  });

  test('still on its way when it was asked for: refused when it arrives, nothing charged', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { result, counters, balance } = await cloneWith({ action: 'delay', holdMs: createTimeoutMs + 5000 });
    assert.equal(result.error, notReceived);
    assert.deepEqual([counters.submissions, counters.charges, balance], [0, 0, 1000]);
  });
});

// data-safety: a refused or cut-off generation is never charged; the ledger is checked at the end of each test.
// What one request may ask of the workers: a text too long for one speech is refused before
// it is charged, long speeches and large pictures leave the owner's small picture a place of its
// own, an idle worker takes work of any kind and the owner's large picture goes before larger
// ones, speech is encoded as it is made, a render past its time limit is ended and refunded, and
// one caller's batch of videos holds another caller's video up by one task at most.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readdirSync, watch } from 'node:fs';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';
import { poll } from './poll.mjs';

const LINE = '这是一个测试句子，我们用它来看语音合成有多快。';
const textOf = (chars) => LINE.repeat(Math.ceil(chars / LINE.length)).slice(0, chars);
const LONGEST = 5000;  // characters one speech takes

const rid = () => `mivo-media-${randomUUID()}`;
const speech = (svc, token, input, id = rid()) => svc.request('POST', '/api/ai/audio/speech', {
  token, headers: { 'X-Mivo-Request-Id': id }, body: { model: 'minimax-speech-2.6-hd', input, output_format: 'url', speed: 1 } });

// The account's record agrees with its balance: the grant less what its answers said they charged.
async function assertLedger(svc, account, charged) {
  const items = (await svc.request('GET', '/api/stars/transactions?limit=200', { token: account.token })).body.items;
  const net = items.reduce((sum, t) => sum + t.stars, 0);
  const balance = await svc.balance(account.account);
  assert.equal(balance, 1000 - charged, `${account.account}: ${JSON.stringify(items)}`);
  assert.equal(net, balance, `${account.account}: ${JSON.stringify(items)}`);
}

test('a text too long for one speech is refused before anything is charged or made, on every road that speaks', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const a = await svc.register();
    const up = await (await fetch(`${svc.origin}/api/ai/voice-clone/upload?model=speech-2.6-hd`, {
      method: 'POST', body: Buffer.from('RIFF....WAVE'),
      headers: { Authorization: `Bearer ${a.token}`, 'Content-Type': 'audio/wav', 'X-Mivo-File-Name': 'me.wav' } })).json();
    const media = () => readdirSync(join(svc.dataDir, 'media')).length;
    const files = media();
    const over = textOf(LONGEST + 1);
    const cases = [
      ['speech one character over', (id) => speech(svc, a.token, over, id), 'input_too_long'],
      ['voice clone preview one character over', (id) => svc.request('POST', '/api/ai/voice-clone', {
        token: a.token, headers: { 'X-Mivo-Request-Id': id },
        body: { model: 'speech-2.6-hd', file_id: up.file_id, voice_id: 'MyVoice_001', text: over } }), 'input_too_long'],
      ['relay speech one character over', () => svc.request('POST', '/relay/openai/v1/audio/speech', {
        headers: { Authorization: `Bearer ${svc.relayKey}` }, body: { model: 'speech-2.6-hd', input: over } }),
      'string_above_max_length'],
      // The case: 292 KB, about the whole free grant.
      ['speech of 292 KB', (id) => speech(svc, a.token, textOf(Math.floor(292 * 1024 / 3)), id), 'input_too_long'],
    ];
    for (const [what, send, code] of cases) {
      const id = rid();
      const r = await send(id);
      assert.equal(r.status, 400, `${what}: ${JSON.stringify(r.body).slice(0, 300)}`);
      assert.equal(r.body.error.code, code, what);
      if (code === 'input_too_long') assert.match(r.body.error.message, /^文本过长：一次语音最多 5000 字，本次 \d+ 字。请分段生成$/, what);
      assert.equal((await svc.counters(id)).submissions, 0, what);
    }
    assert.equal(media(), files);
    await assertLedger(svc, a, 0);
  } finally {
    await svc.stop();
  }
});

test('four of the longest speeches at once: the picture beside them is answered first, no WAV is written, each is charged once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  const written = new Set();
  const watcher = watch(join(svc.dataDir, 'media'), (event, name) => name && written.add(name));
  try {
    const owner = await svc.register();
    const users = await Promise.all(Array.from({ length: 4 }, () => svc.register()));
    const ids = users.map(() => rid());
    const speeches = users.map((u, i) => speech(svc, u.token, textOf(LONGEST), ids[i]));
    // The workers have taken them up (the fourth may wait for a worker of long work). Read
    // through the test control: a lookup before a request arrives would give its id up.
    const stateOf = async (i) => (await svc.counters(ids[i])).tasks[0]?.status;
    await poll(() => Promise.all(ids.map((_, i) => stateOf(i))), (s) => s.filter((x) => x === 'processing').length >= 3,
      'three speeches running');

    const pic = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, body: { model: 'gpt-image-2', prompt: '湖边', n: 1, size: '64x64' } });
    assert.equal(pic.status, 200);
    assert.equal(pic.body.data?.length, 1, JSON.stringify(pic.body));
    const states = await Promise.all(ids.map((_, i) => stateOf(i)));
    assert.ok(!states.includes('succeeded'), `the picture waited for a speech: ${states.join(' ')}`);

    const done = await Promise.all(speeches);
    for (const r of done) {
      assert.equal(r.status, 200, JSON.stringify(r.body));
      const audio = await fetch(r.body.url);
      assert.equal(audio.headers.get('content-type'), 'audio/mpeg');
      assert.ok(Number(audio.headers.get('content-length')) > 1e6);
      await audio.body.cancel();
    }
    assert.deepEqual([...written].filter((n) => n.endsWith('.wav')), []);
    await assertLedger(svc, owner, pic.body.mivoBilling.pointsConsumed);
    for (const [i, u] of users.entries()) {
      await assertLedger(svc, u, done[i].body.mivoBilling.pointsConsumed);
      assert.deepEqual([(await svc.counters(ids[i])).charges, (await svc.counters(ids[i])).refunds], [1, 0]);
    }
  } finally {
    watcher.close();
    await svc.stop();
  }
});

test('a render past its time limit is ended, speech or pictures: the task fails with a Chinese reason, is refunded once and leaves no file', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const a = await svc.register();
    await svc.variants({ token: a.token }, { renderLimitMs: 1 });
    const files = readdirSync(join(svc.dataDir, 'media')).length;
    const cases = [
      ['speech', (id) => speech(svc, a.token, textOf(200), id)],
      ['pictures', (id) => svc.request('POST', '/api/ai/images/generations', {
        token: a.token, headers: { 'X-Mivo-Request-Id': id }, body: { model: 'gpt-image-2', prompt: '湖边', n: 2, size: '4096x4096' } })],
    ];
    for (const [what, send] of cases) {
      const id = rid();
      const r = await send(id);
      assert.equal(r.status, 502, `${what}: ${JSON.stringify(r.body)}`);
      // One sentence that follows the app's own "图像生成失败：".
      assert.equal(r.body.error.message, '生成超过 1 秒仍未完成，已停止并退还点数', what);
      assert.equal(r.body.mivoBilling.pointsConsumed, 0, what);
      assert.ok(r.body.mivoRefund?.points > 0, `${what}: ${JSON.stringify(r.body)}`);
      const c = await svc.counters(id);
      assert.deepEqual([c.charges, c.refunds], [1, 1], what);
    }
    assert.equal(readdirSync(join(svc.dataDir, 'media')).length, files);
    await assertLedger(svc, a, 0);
  } finally {
    await svc.stop();
  }
});

test('with every worker held by large pictures of sign-ups, the owner\'s small picture is answered at once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const owner = await svc.register();
    const users = await Promise.all(Array.from({ length: 5 }, () => svc.register()));
    // Held at work far longer than this test runs, as long renders on a slow machine would be.
    await Promise.all(users.map((u) => svc.variants({ token: u.token }, { taskDelayMs: 600_000, syncWaitMs: 50 })));
    const ids = users.map(() => rid());
    for (const [i, u] of users.entries()) {
      const r = await svc.request('POST', '/api/ai/images/generations', { token: u.token, headers: { 'X-Mivo-Request-Id': ids[i] },
        body: { model: 'gpt-image-2', prompt: `雪山 ${i}`, n: 4, size: '4096x4096' } });
      assert.equal(r.body.status, 'processing', JSON.stringify(r.body));
    }
    const states = () => Promise.all(ids.map(async (id) => (await svc.counters(id)).tasks[0]?.status));
    // The four workers have taken four; the fifth waits for one of them.
    await poll(states, (s) => s.filter((x) => x === 'processing').length >= 4, 'four large pictures at work');
    await svc.variants({ token: owner.token }, { syncWaitMs: 60_000 });
    const pic = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, body: { model: 'gpt-image-2', prompt: '湖边', n: 1, size: '256x256' } });
    assert.equal(pic.body.data?.length, 1, JSON.stringify(pic.body));
    assert.deepEqual((await states()).sort(), ['processing', 'processing', 'processing', 'processing', 'queued']);
    await assertLedger(svc, owner, pic.body.mivoBilling.pointsConsumed);
  } finally {
    await svc.stop();
  }
});

test('the owner\'s large picture beside three of its own videos at work is taken by the idle worker at once', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const owner = await svc.register();
    await svc.grant(owner.account, 100_000);
    await svc.variants({ token: owner.token }, { taskDelayMs: 600_000 });
    const ids = [0, 1, 2].map(() => rid());
    for (const [i, id] of ids.entries()) {
      const r = await svc.request('POST', '/api/ai/videos/generations', { token: owner.token, headers: { 'X-Mivo-Request-Id': id },
        body: { model: 'seedance-2.0', prompt: `河流 ${i}`, duration: 15, resolution: '4k', aspect_ratio: '16:9' } });
      assert.equal(r.status, 200, JSON.stringify(r.body));
    }
    const states = () => Promise.all(ids.map(async (id) => (await svc.counters(id)).tasks[0]?.status));
    await poll(states, (s) => s.every((x) => x === 'processing'), 'three videos at work');
    // The picture itself runs at once; an answer "processing" after the minute means it waited.
    await svc.variants({ token: owner.token }, { taskDelayMs: null, syncWaitMs: 60_000 });
    const pic = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, body: { model: 'gpt-image-2', prompt: '湖边', n: 4, size: '2048x2048' } });
    assert.equal(pic.body.data?.length, 4, JSON.stringify(pic.body));
    assert.deepEqual(await states(), ['processing', 'processing', 'processing']);
  } finally {
    await svc.stop();
  }
});

test('a worker that comes free takes the owner\'s large picture before the larger ones of sign-ups that came first', { timeout: E2E_TIMEOUT_MS }, async () => {
  // One worker: what it takes next is the order of the queue.
  const svc = await startAccountService({ args: ['--workers', '1'] });
  try {
    const owner = await svc.register();
    const first = await svc.register();
    const users = await Promise.all(Array.from({ length: 3 }, () => svc.register()));
    const big = (token, id, i, n = 4) => svc.request('POST', '/api/ai/images/generations', { token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'gpt-image-2', prompt: `雪山 ${i}`, n, size: '4096x4096' } });
    // The worker is held for a few seconds, long enough for the rest to arrive behind it.
    await svc.variants({ token: first.token }, { taskDelayMs: 5000, syncWaitMs: 50 });
    const firstId = rid();
    assert.equal((await big(first.token, firstId, 'first', 1)).body.status, 'processing');
    await poll(() => svc.counters(firstId), (c) => c.tasks[0]?.status === 'processing', 'the first at work');
    // Each of these would hold the worker far longer than this test runs.
    const ids = users.map(() => rid());
    for (const [i, u] of users.entries()) {
      await svc.variants({ token: u.token }, { taskDelayMs: 600_000, syncWaitMs: 50 });
      assert.equal((await big(u.token, ids[i], i)).body.status, 'processing');
    }
    await svc.variants({ token: owner.token }, { syncWaitMs: 60_000 });
    const pic = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, body: { model: 'gpt-image-2', prompt: '湖边', n: 4, size: '2048x2048' } });
    assert.equal(pic.body.data?.length, 4, JSON.stringify(pic.body));
    const states = await Promise.all(ids.map(async (id) => (await svc.counters(id)).tasks[0]?.status));
    assert.ok(states.filter((x) => x === 'queued').length >= 2, states.join(' '));
  } finally {
    await svc.stop();
  }
});

test('one caller\'s batch of videos holds another caller\'s video up by one task at most', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const busy = await svc.register();
    const other = await svc.register();
    await svc.variants({ token: busy.token }, { taskDelayMs: 1500 });
    const video = (token, i) => svc.request('POST', '/api/ai/videos/generations', {
      token, body: { model: 'seedance-2.0', prompt: `河流 ${i}`, duration: 1, resolution: '480p', aspect_ratio: '1:1' } });
    const answers = [];
    for (let i = 0; i < 6; i += 1) answers.push((await video(busy.token, i)).body);
    const theirs = (await video(other.token, 'x')).body;
    const [batch, mine] = [answers.map((b) => b.task_id), theirs.task_id];
    const stateOf = (token, id) => svc.request('GET', `/api/ai/videos/${id}`, { token }).then((r) => r.body.status);
    await poll(() => stateOf(other.token, mine), (s) => s === 'succeeded' || s === 'failed', 'the other caller\'s video');
    const states = await Promise.all(batch.map((id) => stateOf(busy.token, id)));
    // Taken up as soon as the first of the batch ended: the batch's last has not ended yet.
    assert.ok(states.filter((s) => s === 'succeeded').length <= 5, states.join(' '));
    await poll(() => Promise.all(batch.map((id) => stateOf(busy.token, id))), (s) => s.every((x) => x === 'succeeded'), 'the batch');
    await assertLedger(svc, busy, answers.reduce((sum, b) => sum + b.mivoBilling.pointsConsumed, 0));
    await assertLedger(svc, other, theirs.mivoBilling.pointsConsumed);
  } finally {
    await svc.stop();
  }
});

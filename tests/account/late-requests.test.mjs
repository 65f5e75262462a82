// data-safety: guards billing; a failure fails the run and is never run again.
// Billed requests whose answer comes late: a request is found by its id from the moment it
// arrives, and one whose id was answered unknown is refused when it arrives after all,
// without a charge, so a client that gave it up as never received is right.
import { after, before, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

let svc;
before(async () => {
  svc = await startAccountService();
});
after(async () => svc?.stop());

const rid = () => `mivo-media-${crypto.randomUUID()}`;
const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
// Waits until the service has noted the request `id` (read without a lookup, which would give it up).
const arrived = async (service, id) => {
  while ((await service.counters(id)).arrival !== 'received') await pause(20);
};

// One billed request per kind, with the lookup a client uses for it.
const kinds = [
  ['picture', '/api/ai/images/generations', { model: 'gpt-image-2', prompt: '晚霞', size: '256x256', n: 1 }, '/api/ai/images/requests/'],
  ['speech', '/api/ai/audio/speech', { model: 'speech-2.6-hd', input: '你好', speed: 1 }, '/api/ai/requests/'],
  ['music', '/api/ai/suno/submit/music', { model: 'suno_music', prompt: '海边', make_instrumental: true }, '/api/ai/requests/'],
  ['video', '/api/ai/videos/generations', { model: 'seedance', prompt: '雪', size: '160x120', duration: 1 }, '/api/ai/videos/requests/'],
];

for (const [name, path, body, lookup] of kinds) {
  test(`${name}: a request held after it arrived is found while it waits, then charged once`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const id = rid();
    await svc.fault({ token: a.token }, { action: 'hold', path, holdMs: 20000 });
    const sent = svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
    // Asked before it arrived, the id would be given up: asked once the service has noted it.
    await arrived(svc, id);
    const waiting = await svc.request('GET', lookup + id, { token: a.token });
    assert.equal(waiting.status, 200, JSON.stringify(waiting.body));
    assert.equal(waiting.body.status, name === 'video' ? 'pending' : 'processing');
    assert.equal(waiting.body.mivoBilling, undefined);
    await svc.release({ token: a.token });
    assert.equal((await sent).status, 200);
    const c = await svc.counters(id);
    assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0]);
  });

  test(`${name}: a request arriving after its id was answered unknown is refused and not charged`, { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const id = rid();
    await svc.fault({ token: a.token }, { action: 'delay', path, holdMs: 20000 });
    const sent = svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
    await pause(300);
    const unknown = await svc.request('GET', lookup + id, { token: a.token });
    assert.equal(unknown.status, 404);
    assert.equal(unknown.body.error.code, 'operation_not_found');
    await svc.release({ token: a.token });
    const refused = await sent;
    assert.equal(refused.status, 409);
    assert.equal(refused.body.error.code, 'request_abandoned');
    // Asked again, the lookup says so; sent again, the request is refused again.
    const record = await svc.request('GET', lookup + id, { token: a.token });
    assert.deepEqual([record.status, record.body.status, record.body.errorCode], [200, 'failed', 'request_abandoned']);
    const again = await svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
    assert.equal(again.body.error.code, 'request_abandoned');
    const c = await svc.counters(id);
    assert.deepEqual([c.submissions, c.charges], [0, 0]);
    assert.equal(await svc.balance(a.account), 1000);
  });
}

test('a request lost before the service read it leaves nothing; one refused for its input reads as failed with its code', { timeout: E2E_TIMEOUT_MS }, async () => {
  const a = await svc.register();
  const [, path, body, lookup] = kinds[0];
  const lost = rid();
  await svc.fault({ token: a.token }, { action: 'drop', path });
  await assert.rejects(svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': lost }, body }));
  assert.equal((await svc.request('GET', lookup + lost, { token: a.token })).status, 404);
  assert.equal((await svc.counters(lost)).submissions, 0);

  const bad = rid();
  const refused = await svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': bad }, body: { ...body, prompt: ' ' } });
  assert.equal(refused.body.error.code, 'empty_prompt');
  const record = await svc.request('GET', lookup + bad, { token: a.token });
  assert.deepEqual([record.body.status, record.body.errorCode], ['failed', 'empty_prompt']);
  // Refused for its input, the same id may come again with a good body.
  const fixed = await svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': bad }, body });
  assert.equal(fixed.status, 200, JSON.stringify(fixed.body));
  assert.equal((await svc.counters(bad)).charges, 1);
  // Another account never sees the id.
  const b = await svc.register();
  assert.equal((await svc.request('GET', lookup + bad, { token: b.token })).status, 404);
});

// Ages the subject's request notes and prunes them: {aged, kept}.
const ageArrivals = async (service, body) => (await service.request('POST', '/__control/age-arrivals', { body })).body;

test('a kill between a request\'s arrival and its operation: after the restart its id reads as never run, and it is refused uncharged', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    const held = [];
    for (const [name, path, body, lookup] of kinds) {
      const id = rid();
      await own.fault({ token: a.token }, { action: 'hold', path, holdMs: 60000 });
      own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body }).catch(() => {});
      await arrived(own, id);
      const waiting = await own.request('GET', lookup + id, { token: a.token });
      assert.deepEqual([waiting.status, waiting.body.status], [200, name === 'video' ? 'pending' : 'processing'], name);
      held.push([name, path, body, lookup, id]);
    }
    await own.restart({ kill: true });
    assert.match(own.log(), /settled 4 requests cut off by the last stop/);
    for (const [name, path, body, lookup, id] of held) {
      const record = await own.request('GET', lookup + id, { token: a.token });
      assert.deepEqual([record.status, record.body.status, record.body.errorCode], [200, 'failed', 'request_abandoned'], name);
      const late = await own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
      assert.deepEqual([late.status, late.body.error?.code], [409, 'request_abandoned'], name);
      assert.equal((await own.counters(id)).charges, 0, name);
    }
    assert.equal(await own.balance(a.account), 1000);
  } finally {
    await own.stop();
  }
});

test('a given-up id stays given up past a day and a restart; its note goes only after the memory window', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    const [, path, body, lookup] = kinds[0];
    const id = rid();
    assert.equal((await own.request('GET', lookup + id, { token: a.token })).status, 404);
    const day = 24 * 60 * 60 * 1000;
    assert.deepEqual(await ageArrivals(own, { token: a.token, requestId: id, byMs: 2 * day }), { aged: 1, kept: 1 });
    await own.restart();
    const late = await own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
    assert.deepEqual([late.status, late.body.error?.code], [409, 'request_abandoned']);
    assert.equal(await own.balance(a.account), 1000);
    // Kept for the memory window (90 days), then pruned.
    assert.equal((await ageArrivals(own, { token: a.token, byMs: 80 * day })).kept, 1);
    assert.equal((await ageArrivals(own, { token: a.token, byMs: 10 * day })).kept, 0);
  } finally {
    await own.stop();
  }
});

test('lookup ids are capped like request ids: a longer one is unknown and leaves no note', { timeout: E2E_TIMEOUT_MS }, async () => {
  const a = await svc.register();
  for (const length of [200, 201, 8000]) {
    const r = await svc.request('GET', `/api/ai/requests/${'x'.repeat(length)}`, { token: a.token });
    assert.equal(r.status, 404, `${length}`);
  }
  assert.equal((await ageArrivals(svc, { token: a.token, byMs: 0 })).kept, 1);
  const long = await svc.request('POST', kinds[0][1], { token: a.token, headers: { 'X-Mivo-Request-Id': 'y'.repeat(201) }, body: kinds[0][2] });
  assert.deepEqual([long.status, long.body.error?.code], [400, 'invalid_request_id']);
});

test('30,000 lookups of unknown 200-character ids: the id given up first still refuses its request, and the database stays small', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    const [, path, body, lookup] = kinds[0];
    const first = rid();
    assert.equal((await own.request('GET', lookup + first, { token: a.token })).status, 404);
    const file = () => statSync(join(own.dataDir, 'account.sqlite3')).size;
    // Sizes taken with the service stopped, so that the write-ahead log is folded into the file.
    await own.restart();
    const before = file();
    let next = 0;
    const answers = {};
    await Promise.all(Array.from({ length: 16 }, async () => {
      while (next < 30_000) {
        next += 1;
        const r = await own.request('GET', `/api/ai/requests/${rid().padEnd(200, 'x')}`, { token: a.token });
        answers[r.status] = (answers[r.status] ?? 0) + 1;
      }
    }));
    await own.restart();
    const grown = file() - before;
    t.diagnostic(`answers ${JSON.stringify(answers)}; database ${before} -> ${file()} bytes`);
    assert.ok(grown < 512 * 1024, `database +${grown} bytes`);
    const late = await own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': first }, body });
    assert.deepEqual([late.status, late.body.error?.code], [409, 'request_abandoned']);
    assert.equal((await own.counters(first)).charges, 0);
    // Past the day's quota a lookup is told to wait, and gives nothing up.
    assert.deepEqual(answers, { 404: 999, 429: 29_001 });
    assert.deepEqual(await own.ledger(a.token), [['grant', 1000, 1000]]);
  } finally {
    await own.stop();
  }
});

// Sends `count` requests, `at` a time, each made by `send(i)`: the answers' statuses, counted.
const flood = async (count, at, send) => {
  const statuses = {};
  let next = 0;
  await Promise.all(Array.from({ length: at }, async () => {
    while (next < count) {
      const status = await send(next++);
      statuses[status] = (statuses[status] ?? 0) + 1;
    }
  }));
  return statuses;
};

test('given-up ids whose requests then arrive keep their places in the day\'s quota: the notes stay bounded', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    const [, path, body, lookup] = kinds[0];
    const late = {};
    const lookups = await flood(1000, 8, async () => {
      const id = rid();
      const r = await own.request('GET', lookup + id, { token: a.token });
      if (r.status === 404) {
        const arrived = await own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
        late[arrived.status] = (late[arrived.status] ?? 0) + 1;
      }
      return r.status;
    });
    assert.deepEqual([lookups, late], [{ 404: 1000 }, { 409: 1000 }]);
    // The quota is spent: the next lookup gives nothing up.
    const over = await own.request('GET', lookup + rid(), { token: a.token });
    assert.deepEqual([over.status, over.body.error?.code], [429, 'too_many_lookups']);
    assert.equal((await ageArrivals(own, { token: a.token, byMs: 0 })).kept, 1000);
    assert.deepEqual(await own.ledger(a.token), [['grant', 1000, 1000]]);
  } finally {
    await own.stop();
  }
});

test('requests refused for too few points keep notes up to a bound as they come, not until the hourly pass', { timeout: E2E_TIMEOUT_MS }, async () => {
  const own = await startAccountService();
  try {
    const a = await own.register();
    await own.setBalance(a.account, 0);
    const [, path, body, lookup] = kinds[0];
    const ids = Array.from({ length: 11_500 }, rid);
    const statuses = await flood(ids.length, 16, async (i) =>
      (await own.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': ids[i] }, body })).status);
    assert.deepEqual(statuses, { 402: ids.length });
    // The owner keeps 10,000 refusals and at most one batch of 1,000 more: the oldest went first.
    const first = await own.request('GET', lookup + ids[0], { token: a.token });
    assert.equal(first.status, 404, JSON.stringify(first.body));
    const { kept } = await ageArrivals(own, { token: a.token, byMs: 0, prune: false });
    assert.ok(kept >= 10_000 && kept <= 11_001, `${kept} notes`);
    const last = await own.request('GET', lookup + ids.at(-1), { token: a.token });
    assert.deepEqual([last.body.status, last.body.errorCode], ['failed', 'insufficient_star_balance']);
  } finally {
    await own.stop();
  }
});

// data-safety: guards billing; a failure fails the run and is never run again.
// Billed requests whose answer comes late: a request is found by its id from the moment it
// arrives, and one whose id was answered unknown is refused when it arrives after all,
// without a charge, so a client that gave it up as never received is right.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

let svc;
before(async () => {
  svc = await startAccountService();
});
after(async () => svc?.stop());

const rid = () => `mivo-media-${crypto.randomUUID()}`;
const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));

// One billed request per kind, with the lookup a client uses for it.
const kinds = [
  ['picture', '/api/ai/images/generations', { model: 'gpt-image-2', prompt: '晚霞', size: '256x256', n: 1 }, '/api/ai/images/requests/'],
  ['speech', '/api/ai/audio/speech', { model: 'speech-2.6-hd', input: '你好', speed: 1 }, '/api/ai/requests/'],
  ['music', '/api/ai/suno/submit/music', { model: 'suno_music', prompt: '海边', make_instrumental: true }, '/api/ai/requests/'],
  ['video', '/api/ai/videos/generations', { model: 'seedance', prompt: '雪', size: '160x120', duration: 1 }, '/api/ai/videos/requests/'],
];

for (const [name, path, body, lookup] of kinds) {
  test(`${name}: a request held after it arrived is found while it waits, then charged once`, async () => {
    const a = await svc.register();
    const id = rid();
    await svc.fault({ token: a.token }, { action: 'hold', path, holdMs: 20000 });
    const sent = svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
    // Asked before it arrived, the id would be given up: the request is sent first.
    await pause(300);
    const waiting = await svc.request('GET', lookup + id, { token: a.token });
    assert.equal(waiting.status, 200, JSON.stringify(waiting.body));
    assert.equal(waiting.body.status, name === 'video' ? 'pending' : 'processing');
    assert.equal(waiting.body.mivoBilling, undefined);
    await svc.release({ token: a.token });
    assert.equal((await sent).status, 200);
    const c = await svc.counters(id);
    assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0]);
  });

  test(`${name}: a request arriving after its id was answered unknown is refused and not charged`, async () => {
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

test('a request lost before the service read it leaves nothing; one refused for its input reads as failed with its code', async () => {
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

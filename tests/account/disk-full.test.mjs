// data-safety: a full data folder answers every write with "disk_full" and charges nothing, keeps
// what was saved readable, and the service starts on it read-only instead of exiting; work that
// meets a full disk keeps its charge and finishes once there is space, without a restart, or is
// refunded with its reason when its media could never fit or it waited too long for space.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, cpSync, fstatSync, ftruncateSync, mkdtempSync, openSync, rmSync, statfsSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';
import { poll } from './poll.mjs';

// Fills the file system of `dir` to its last byte.
function fill(dir) {
  const file = join(dir, 'filler');
  for (const piece of [1 << 20, 1 << 16, 1 << 12, 512, 1]) {
    for (;;) {
      try {
        writeFileSync(file, Buffer.alloc(piece), { flag: 'a' });
      } catch (error) {
        if (error.code !== 'ENOSPC') throw error;
        break;
      }
    }
  }
  return file;
}

// A small tmpfs of its own, or nothing where mounting is not allowed.
function mountSmall(t, size) {
  const mount = mkdtempSync(join(tmpdir(), 'mivo-full-'));
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', mount]);
  } catch {
    rmSync(mount, { recursive: true, force: true });
    t.skip('cannot mount a tmpfs here');
    return null;
  }
  return mount;
}

function unmount(mount) {
  execFileSync('umount', ['-l', mount]);
  rmSync(mount, { recursive: true, force: true });
}

test('a full data folder: writes answer disk_full and charge nothing, reads go on, a restart starts read-only', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const mount = mountSmall(t, '8m');
  if (!mount) return;
  const dataDir = join(mount, 'data');
  let svc = await startAccountService({ dataDir });
  try {
    const a = await svc.register();
    const made = await svc.request('POST', '/api/ai/images/generations', {
      token: a.token, body: { model: 'gpt-image-2', prompt: '灯塔', n: 1, size: '64x64' } });
    assert.equal(made.status, 200);
    const balance = await svc.balance(a.account);
    const filler = fill(mount);

    const full = (r, what) => {
      assert.equal(r.status, 507, `${what}: ${r.status} ${JSON.stringify(r.body)}`);
      assert.equal(r.body.error.code, 'disk_full', what);
      assert.match(r.body.error.message, /磁盘空间已满/, what);
    };
    const writes = () => Promise.all([
      svc.request('POST', '/api/auth/register', { body: { account: `full${Date.now()}@test.mivo`, password: 'test-pass-1' } }),
      svc.request('POST', '/api/auth/login', { body: { account: a.account, password: a.password } }),
      svc.request('POST', '/api/ai/images/generations', { token: a.token,
        headers: { 'X-Mivo-Request-Id': `mivo-full-${Date.now()}` }, body: { model: 'gpt-image-2', prompt: '雨', n: 1, size: '64x64' } }),
      fetch(`${svc.origin}/api/ai/media/references`, { method: 'POST', body: Buffer.alloc(64 * 1024),
        headers: { Authorization: `Bearer ${a.token}`, 'Content-Type': 'image/png', 'X-Mivo-File-Name': 'a.png' } })
        .then(async (r) => ({ status: r.status, body: await r.json() })),
    ]);
    const reads = async () => {
      assert.equal((await svc.request('GET', '/api/stars/balance', { token: a.token })).body.starBalance, balance);
      assert.equal((await svc.request('GET', '/api/auth/me', { token: a.token })).status, 200);
      assert.equal((await fetch(`${svc.origin}${new URL(made.body.data[0].url).pathname}`)).status, 200);
    };
    const [register, signIn, image, upload] = await writes();
    full(register, 'register');
    full(signIn, 'sign-in');
    full(image, 'image');
    full(upload, 'upload');
    await reads();
    assert.match(svc.log(), /disk full: /);
    assert.doesNotMatch(svc.log(), /cannot rollback/);

    // Stopping frees the log's files; the disk is full again when the service starts.
    await svc.stop();
    fill(mount);
    svc = await startAccountService({ dataDir });
    assert.match(svc.log(), /disk full: .*starting read-only/);
    const health = await svc.request('GET', '/api/health');
    assert.equal(health.body.readOnly, true);
    await reads();
    full((await writes())[0], 'register after the restart');

    // Space again: writes work without a restart.
    rmSync(filler);
    assert.equal((await svc.request('POST', '/api/auth/login', { body: { account: a.account, password: a.password } })).status, 200);
    assert.equal((await svc.request('GET', '/api/health')).body.readOnly, false);
  } finally {
    await svc.stop();
    unmount(mount);
  }
});

test('work running when the disk fills keeps its state and charge, and finishes once space returns', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const mount = mountSmall(t, '16m');
  if (!mount) return;
  const svc = await startAccountService({ dataDir: join(mount, 'data') });
  try {
    const a = await svc.register();
    // Held until all are in, then all at work together when the disk fills; the pictures answer "processing" at once.
    await svc.variants({ token: a.token }, { taskDelayMs: 5000, syncWaitMs: 50, stickTasks: true });
    const work = [
      ['/api/ai/images/generations', { model: 'gpt-image-2', prompt: '灯塔', n: 1, size: '64x64' }, '/api/ai/images/requests/'],
      ['/api/ai/images/generations', { model: 'gpt-image-2', prompt: '雪山', n: 2, size: '64x64' }, '/api/ai/images/requests/'],
      ['/api/ai/videos/generations', { model: 'seedance', prompt: '河', size: '160x120', duration: 1 }, '/api/ai/requests/'],
      ['/api/ai/audio/speech', { model: 'speech-2.6-hd', input: '你好' }, '/api/ai/requests/'],
    ];
    const ids = [];
    let charged = 0;
    for (const [path, body] of work) {
      const id = `mivo-media-${crypto.randomUUID()}`;
      const r = await svc.request('POST', path, { token: a.token, headers: { 'X-Mivo-Request-Id': id }, body });
      assert.equal(r.status, 200, JSON.stringify(r.body));
      charged += r.body.mivoBilling.pointsConsumed;
      ids.push(id);
    }
    const records = () => Promise.all(work.map(([, , lookup], i) => svc.request('GET', lookup + ids[i], { token: a.token })));
    await svc.release({ token: a.token });
    while ((await records()).some((r) => r.body.status !== 'processing')) await new Promise((ok) => setTimeout(ok, 50));
    const filler = join(mount, 'filler');
    fill(mount);
    const waiting = () => (svc.log().match(/task \S+ waits for space/g) ?? []).length;
    while (waiting() < work.length) await new Promise((ok) => setTimeout(ok, 50));
    for (const r of await records()) assert.ok(['processing', 'pending'].includes(r.body.status), JSON.stringify(r.body));
    assert.equal(await svc.balance(a.account), 1000 - charged);

    rmSync(filler);
    let done;
    do {
      await new Promise((ok) => setTimeout(ok, 100));
      done = await records();
    } while (done.some((r) => r.body.status !== 'succeeded'));
    assert.match(svc.log(), /space again: /);
    for (const id of ids) {
      const c = await svc.counters(id);
      assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0], id);
    }
    assert.equal(await svc.balance(a.account), 1000 - charged);
    const picture = done[1].body.data.data[1].url;
    assert.equal((await fetch(`${svc.origin}${new URL(picture).pathname}`)).status, 200);
  } finally {
    await svc.stop();
    unmount(mount);
  }
});

test('speeches of fresh sign-ups stop where media have taken their share of the disk: the owner\'s sign-in and saves go on', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const mount = mountSmall(t, '128m');
  if (!mount) return;
  const svc = await startAccountService({ dataDir: join(mount, 'data') });
  const filler = join(mount, 'filler');
  try {
    const owner = await svc.register();
    const users = await Promise.all(Array.from({ length: 4 }, () => svc.register()));
    // Room for about one speech (19 MB): the others would take the share kept free for everything else (6.4 MB).
    writeFileSync(filler, Buffer.alloc(90 << 20));
    const line = '这是一个测试句子，我们用它来看语音合成有多快。';
    const input = line.repeat(Math.ceil(5000 / line.length)).slice(0, 5000);
    const ids = users.map(() => `mivo-media-${crypto.randomUUID()}`);
    const speeches = users.map((u, i) => svc.request('POST', '/api/ai/audio/speech', {
      token: u.token, headers: { 'X-Mivo-Request-Id': ids[i] }, body: { model: 'speech-2.6-hd', input } }));
    // Until one waits for space, or one has answered (then none waited: a fault).
    let answered = false;
    Promise.race(speeches).then(() => { answered = true; });
    while (!/task \S+ waits for space/.test(svc.log()) && !answered) await new Promise((ok) => setTimeout(ok, 50));
    assert.match(svc.log(), /task \S+ waits for space/, `no speech waited: ${svc.log().slice(-500)}`);

    const signIn = await svc.request('POST', '/api/auth/login', { body: { account: owner.account, password: owner.password } });
    assert.equal(signIn.status, 200, JSON.stringify(signIn.body));
    const pin = await svc.request('PUT', '/api/ai/model-routes/seedance-2.0/preference', {
      token: signIn.body.token, body: { endpointKind: 'video', mode: 'pinned', routeId: 'mivo-backup' } });
    assert.equal(pin.status, 200, JSON.stringify(pin.body));
    // Small work that fits still runs.
    const picture = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, body: { model: 'gpt-image-2', prompt: '灯塔', n: 1, size: '64x64' } });
    assert.equal(picture.status, 200, JSON.stringify(picture.body));
    assert.equal(picture.body.data?.length, 1, JSON.stringify(picture.body));
    assert.equal(await svc.balance(owner.account), 1000 - picture.body.mivoBilling.pointsConsumed);
    // Work that could not fit on the free space at all is refused before its charge, and its id reads so.
    const wavId = `mivo-media-${crypto.randomUUID()}`;
    const wav = await svc.request('POST', '/api/ai/audio/speech', {
      token: owner.token, headers: { 'X-Mivo-Request-Id': wavId }, body: { model: 'speech-2.6-hd', input, response_format: 'wav' } });
    assert.equal(wav.status, 507, JSON.stringify(wav.body));
    assert.equal(wav.body.error.code, 'disk_full');
    const record = await svc.request('GET', `/api/ai/requests/${wavId}`, { token: owner.token });
    assert.deepEqual([record.body.status, record.body.errorCode], ['failed', 'disk_full'], JSON.stringify(record.body));
    assert.equal(await svc.balance(owner.account), 1000 - picture.body.mivoBilling.pointsConsumed);

    // Space again: the speeches that waited finish, each charged once.
    rmSync(filler);
    for (const [i, r] of (await Promise.all(speeches)).entries()) {
      assert.equal(r.status, 200, JSON.stringify(r.body));
      assert.match(r.body.url ?? '', /\/media\//, `${JSON.stringify(r.body)} ${svc.log().slice(-3000)}`);
      const c = await svc.counters(ids[i]);
      assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0], ids[i]);
      assert.equal(await svc.balance(users[i].account), 1000 - r.body.mivoBilling.pointsConsumed);
    }
  } finally {
    await svc.stop();
    unmount(mount);
  }
});

// Fills the file system of `dir` but for about `room` bytes, never to its last byte on the way: the
// database still writes, media find no room. A render beside it may write meanwhile: the filler grows
// in steps measured anew, and gives back what a late write of the render took.
function fillBut(dir, room) {
  const file = join(dir, 'filler');
  const free = () => { const { bavail, bsize } = statfsSync(dir); return bavail * bsize; };
  const fd = openSync(file, 'w');
  try {
    for (let left = free() - room; left > 0; left = free() - room) {
      try {
        writeSync(fd, Buffer.alloc(Math.min(left, 1 << 20)));
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
        break;
      }
    }
    const short = room - free();
    if (short > 0) ftruncateSync(fd, Math.max(0, fstatSync(fd).size - short));
  } finally {
    closeSync(fd);
  }
  return file;
}

const ended = (status) => status === 'succeeded' || status === 'failed';

test('renders cut by a full disk each end without a restart: run once the room they need is back, or refunded with the reason after their wait', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  // 96 MB: room for the FLAC speech's bound (about 50 MB) and the small work beside it, not for twice that bound.
  const mount = mountSmall(t, '96m');
  if (!mount) return;
  const svc = await startAccountService({ dataDir: join(mount, 'data') });
  try {
    const waits = await svc.register();
    const impatient = await svc.register();
    const line = '这是一个测试句子，我们用它来看语音合成有多快。';
    const send = async (who, path, body) => {
      const id = `mivo-media-${crypto.randomUUID()}`;
      const r = await svc.request('POST', path, { token: who.token, headers: { 'X-Mivo-Request-Id': id }, body });
      assert.equal(r.status, 200, JSON.stringify(r.body));
      return { who, id, points: r.body.mivoBilling.pointsConsumed };
    };
    // The speech renders for seconds: the disk fills while it does. The rest is held until it was cut.
    await svc.variants({ token: waits.token }, { syncWaitMs: 50 });
    const sent = [await send(waits, '/api/ai/audio/speech', { model: 'speech-2.6-hd', input: line.repeat(250).slice(0, 5000), response_format: 'flac' })];
    await svc.variants({ token: waits.token }, { syncWaitMs: 50, stickTasks: true });
    await svc.variants({ token: impatient.token }, { syncWaitMs: 50, stickTasks: true, spaceWaitMs: 1000 });
    sent.push(await send(waits, '/api/ai/images/generations', { model: 'gpt-image-2', prompt: '灯塔', n: 2, size: '64x64' }));
    sent.push(await send(impatient, '/api/ai/videos/generations', { model: 'seedance', prompt: '河', size: '160x120', duration: 1 }));
    const tasks = async () => Promise.all(sent.map(async (s) => ({ ...s, ...(await svc.counters(s.id)).tasks[0] })));
    const [speech] = await poll(tasks, ([first]) => first.status === 'processing', 'the speech at work');
    // Below half of the share kept free (4.8 MB).
    const filler = fillBut(mount, 2 << 20);
    await poll(() => svc.log(), (log) => log.includes(`task ${speech.taskId} waits for space: no room left`), 'the speech cut by the full disk');
    await svc.release();

    // The one that may wait a second is refunded with its reason while the disk stays full.
    const given = sent[2];
    const record = await poll(() => svc.request('GET', `/api/ai/requests/${given.id}`, { token: impatient.token }),
      (r) => r.body.status === 'failed', 'the video that waited past its limit');
    assert.equal(record.body.errorCode, 'disk_full');
    assert.match(record.body.message, /^磁盘空间不足，等待 [12] 秒后仍没有足够的空间，已停止并退还点数$/);
    assert.equal(await svc.balance(impatient.account), 1000);
    assert.deepEqual((await tasks()).slice(0, 2).map((x) => x.status), ['processing', 'queued']);

    // Space again: the others run, each charged once, and end within their render's limit.
    rmSync(filler);
    const done = await poll(tasks, (all) => all.every((x) => ended(x.status)), 'every charged task ended after the space returned', 150_000);
    assert.deepEqual(done.map((x) => x.status), ['succeeded', 'succeeded', 'failed']);
    for (const { id } of sent) {
      const c = await svc.counters(id);
      assert.deepEqual([c.charges, c.refunds], [1, id === given.id ? 1 : 0], id);
    }
    assert.equal(await svc.balance(waits.account), 1000 - sent[0].points - sent[1].points);
  } finally {
    await svc.stop();
    unmount(mount);
  }
});

test('work taken up after a move to a smaller disk, whose media could never fit there, is refunded at once with its reason', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const mount = mountSmall(t, '32m');
  if (!mount) return;
  const first = mkdtempSync(join(tmpdir(), 'mivo-account-'));
  const svc = await startAccountService({ dataDir: first });
  const moved = join(mount, 'data');
  let there;
  try {
    const a = await svc.register();
    // Held at work while the service stops: the next start takes it up again.
    await svc.variants({ token: a.token }, { taskDelayMs: 60_000 });
    const id = `mivo-media-${crypto.randomUUID()}`;
    const r = await svc.request('POST', '/api/ai/videos/generations', { token: a.token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'seedance', prompt: '河', size: '160x120', duration: 30 } });
    assert.equal(r.status, 200, JSON.stringify(r.body));
    await poll(() => svc.counters(id), (c) => c.tasks[0]?.status === 'processing', 'the video at work');
    await svc.stop();
    // Its media's bound (about 60 MB) is more than the whole of the smaller disk.
    cpSync(first, moved, { recursive: true });
    there = await startAccountService({ dataDir: moved });
    const record = await poll(() => there.request('GET', `/api/ai/requests/${id}`, { token: a.token }),
      (x) => x.body.status === 'failed', 'the video that cannot fit');
    assert.equal(record.body.errorCode, 'disk_full');
    assert.match(record.body.message, /^磁盘空间不足，这项生成的内容约需 \d+ MB，这块磁盘留给生成内容的空间不够，已停止并退还点数$/);
    const c = await there.counters(id);
    assert.deepEqual([c.charges, c.refunds], [1, 1]);
    assert.equal(await there.balance(a.account), 1000);
  } finally {
    await there?.stop();
    await svc.stop();
    rmSync(first, { recursive: true, force: true });
    unmount(mount);
  }
});

test('the wait for room counts from its first start across restarts of the service, and its refund names the time waited', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const mount = mountSmall(t, '32m');
  if (!mount) return;
  const svc = await startAccountService({ dataDir: join(mount, 'data') });
  const limitMs = 6000;
  try {
    const a = await svc.register();
    // Charged while there is room, held until the disk is short of it.
    await svc.variants({ token: a.token }, { syncWaitMs: 50, stickTasks: true, spaceWaitMs: limitMs });
    const id = `mivo-media-${crypto.randomUUID()}`;
    const sent = await svc.request('POST', '/api/ai/images/generations', { token: a.token, headers: { 'X-Mivo-Request-Id': id },
      body: { model: 'gpt-image-2', prompt: '灯塔', n: 1, size: '1024x1024' } });
    assert.equal(sent.status, 200, JSON.stringify(sent.body));
    const { taskId } = (await svc.counters(id)).tasks[0];
    // Room for the database, not for the picture's 3 MB beside the share kept free (1.6 MB).
    fillBut(mount, 2 << 20);
    await svc.release();
    const record = () => svc.request('GET', `/api/ai/images/requests/${id}`, { token: a.token });
    const parkedOrEnded = async () => {
      const r = await record();
      return r.body.status === 'failed' || svc.log().includes(`task ${taskId} waits for space`) ? r : null;
    };
    await poll(parkedOrEnded, Boolean, 'the picture waiting for space');
    const firstWait = Date.now();
    // Stopped and started again and again until its limit has passed since it first waited: each
    // run is far shorter than the limit.
    let starts = 0, lastStart = 0;
    while (Date.now() - firstWait < limitMs) {
      await svc.restart();
      starts += 1;
      lastStart = Date.now();
      await poll(parkedOrEnded, Boolean, 'the picture after a start');
    }
    assert.ok(starts >= 3, `${starts} starts`);
    // Refunded at the limit counted from the first wait, not a whole limit after the last start.
    const ended = await poll(record, (r) => r.body.status === 'failed', `the refund, over ${starts} starts`, limitMs - 1000);
    const endedAt = Date.now();
    assert.ok(endedAt - lastStart < limitMs, `refunded ${endedAt - lastStart} ms after the last start`);
    assert.equal(ended.body.errorCode, 'disk_full');
    const [, seconds] = /^磁盘空间不足，等待 (\d+) 秒后仍没有足够的空间，已停止并退还点数$/.exec(ended.body.message) ?? [];
    assert.ok(seconds, ended.body.message);
    assert.ok(Number(seconds) * 1000 >= limitMs && Number(seconds) * 1000 <= endedAt - firstWait + 1000, `${ended.body.message} after ${endedAt - firstWait} ms`);
    const c = await svc.counters(id);
    assert.deepEqual([c.charges, c.refunds], [1, 1]);
    assert.equal(await svc.balance(a.account), 1000);
  } finally {
    await svc.stop();
    unmount(mount);
  }
});

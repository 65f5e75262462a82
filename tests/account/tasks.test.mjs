// data-safety: a stop while requests wait loses no charged work; an interrupted song leaves no file behind.
// The workers and the requests that wait on them: a stop while synchronous requests wait or
// are held, a picture beside a batch of videos, the files of a song cut off by a kill.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';
import { poll, sleep } from './poll.mjs';

const picture = (svc, token, rid) => svc.request('POST', '/api/ai/images/generations', {
  token, headers: rid ? { 'X-Mivo-Request-Id': rid } : {}, body: { model: 'gpt-image-2', prompt: '湖边', n: 1, size: '64x64' } });

/** The processes whose command line names `dir`: the renders of a service writing into it. */
const rendersIn = (dir) => readdirSync('/proc').filter((n) => /^\d+$/.test(n)).filter((n) => {
  try {
    return readFileSync(`/proc/${n}/cmdline`, 'utf8').includes(dir);
  } catch {
    return false;
  }
});

// Ends the process with `signal`; answers the milliseconds it took, or null past `ms` (then killed).
const stopTimed = async (svc, signal, ms = 15_000) => {
  const child = svc.child();
  const exited = new Promise((ok) => child.once('exit', ok));
  const started = performance.now();
  child.kill(signal);
  const ended = await Promise.race([exited.then(() => true), sleep(ms).then(() => false)]);
  if (!ended) child.kill('SIGKILL');
  await exited;
  return ended ? performance.now() - started : null;
};

test('a stop with 20 synchronous pictures waiting ends within 5 s; each answers "processing" and is finished once after the next start', { timeout: E2E_TIMEOUT_MS }, async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'mivo-stop-'));
  let svc = await startAccountService({ dataDir });
  try {
    const a = await svc.register();
    // Ten wait on tasks that do not move; ten are held before they are recorded.
    await svc.variants({ token: a.token }, { stickTasks: true });
    await svc.fault({ token: a.token }, { action: 'hold', path: '/api/ai/images/generations', holdMs: 600_000, times: 10 });
    const rids = Array.from({ length: 20 }, (_, i) => `mivo-stop-${i}-${randomUUID()}`);
    const answers = rids.map((rid) => picture(svc, a.token, rid).catch((error) => ({ status: 0, body: String(error) })));
    await poll(async () => (await Promise.all(rids.map((rid) => svc.counters(rid)))).filter((c) => c.submissions === 1).length,
      (n) => n === 10, 'ten recorded');

    const took = await stopTimed(svc, 'SIGTERM');
    assert.ok(took !== null && took < 5000, `stopped in ${took?.toFixed(0) ?? 'more than 15,000'} ms`);
    const got = await Promise.all(answers);
    assert.deepEqual(got.map((r) => [r.status, r.body.status]), rids.map(() => [200, 'processing']));
    assert.ok(got.every((r) => /^task_/.test(r.body.task_id)), JSON.stringify(got.map((r) => r.body)));

    svc = await startAccountService({ dataDir });
    await svc.release({ token: a.token });
    for (const rid of rids) {
      const rec = await poll(() => svc.request('GET', `/api/ai/images/requests/${rid}`, { token: a.token }),
        (r) => r.body.status === 'succeeded', rid);
      assert.equal(rec.body.data.data.length, 1);
      const c = await svc.counters(rid);
      assert.deepEqual([c.submissions, c.charges, c.refunds], [1, 1, 0], rid);
    }
  } finally {
    await svc.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('a picture is answered while 12 videos wait for the workers', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const v = await svc.register();
    const p = await svc.register();
    await svc.grant(v.account, 1_000_000);
    await svc.variants({ token: v.token }, { taskDelayMs: 2000 });
    const videos = await Promise.all(Array.from({ length: 12 }, (_, i) => svc.request('POST', '/api/ai/videos/generations', {
      token: v.token, body: { model: 'seedance-2.0', prompt: `河流 ${i}`, duration: 1, resolution: '480p', aspect_ratio: '1:1' } })));
    assert.deepEqual(videos.map((r) => r.status), videos.map(() => 200));
    const pic = await picture(svc, p.token);
    assert.equal(pic.status, 200);
    assert.equal(pic.body.data?.length, 1, JSON.stringify(pic.body));
    // At most the first round of videos can have ended before it.
    const states = await Promise.all(videos.map(async (r) => (await svc.request('GET', `/api/ai/videos/${r.body.task_id}`, { token: v.token })).body.status));
    assert.ok(states.filter((s) => s === 'succeeded').length <= 3, states.join(' '));
  } finally {
    await svc.stop();
  }
});

test('a song killed between its two tracks leaves no file behind once it is finished after the restart', { timeout: E2E_TIMEOUT_MS }, async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'mivo-song-'));
  let svc = await startAccountService({ dataDir });
  try {
    const a = await svc.register();
    let cut = 0;
    const tracks = [];
    // The kill must land after the first track and before the second: a few tries.
    for (let attempt = 0; attempt < 4 && cut === 0; attempt += 1) {
      const rid = `mivo-song-${randomUUID()}`;
      const sub = await svc.request('POST', '/api/ai/suno/submit/music', {
        token: a.token, headers: { 'X-Mivo-Request-Id': rid }, body: { model: 'suno_music', prompt: '雨夜', make_instrumental: true } });
      assert.equal(sub.status, 200);
      const fetchSong = () => svc.request('GET', `/api/ai/suno/fetch/${sub.body.task_id}`, { token: a.token });
      let state;
      do state = (await fetchSong()).body;
      while (state.progress < 60 && state.status !== 'completed');
      await stopTimed(svc, 'SIGKILL');
      // A render the kill left running (its encoder writes into the data folder) ends before the next start.
      await poll(() => rendersIn(dataDir), (left) => left.length === 0, 'the renders the kill left running');
      svc = await startAccountService({ dataDir });
      const done = await poll(fetchSong, (r) => r.body.status === 'completed', 'the song');
      tracks.push(...done.body.clips.map((c) => c.audio_url.split('/').pop()));
      if ((await svc.counters(rid)).runs > 1) cut += 1;
    }
    assert.ok(cut > 0, 'no kill landed inside a song');
    // The files left are the tracks of the finished songs, no more.
    assert.deepEqual(readdirSync(join(dataDir, 'media')).sort(), tracks.sort());
  } finally {
    await svc.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

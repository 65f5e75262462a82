// Long speeches from fresh sign-ups beside the owner's picture. The baseline is the
// owner's 64x64 picture alone, in the same run. Cases:
//   1. one sign-up's speech of a 292 KB text (about its whole free grant): its time to its
//      end, the media folder's peak and what is kept;
//   2. four such sign-ups at once, then the owner's picture: its time (and ratio to the
//      baseline), the peak and what is kept;
//   3. four speeches of the longest text one speech takes (5,000 characters), then the
//      owner's picture;
//   4. on a 2 GB disk of its own (a tmpfs; skipped where mounting is not allowed), two sign-ups
//      spend their grants on the longest speeches as WAV, eight at a time: the disk's lowest
//      free space and when it was reached, the owner's saves (a route pin) every 100 ms
//      meanwhile, and a sign-in and a save after it.
// Each case waits until its speeches have ended (case 4: until they end or wait for space). MIVO_ACCOUNT_SERVICE selects the binary
// (today's build as the "before"). Results: bench/account-service/RESULTS.md.
//   scripts/sandbox.sh node bench/account-service/speech.bench.mjs [cases=1,2,3,4]
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readdirSync, rmSync, statfsSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const LINE = '这是一个测试句子，我们用它来看语音合成有多快。';
const textOf = (chars) => LINE.repeat(Math.ceil(chars / LINE.length)).slice(0, chars);
const HUGE = textOf(Math.floor(292 * 1024 / 3));  // 292 KB of UTF-8
const LONGEST = textOf(5000);
const cases = new Set((process.argv[2] ?? '1,2,3,4').split(','));

const svc = await startAccountService();
const media = join(svc.dataDir, 'media');
const bytesNow = () => {
  let total = 0;
  for (const name of readdirSync(media)) {
    try {
      total += statSync(join(media, name)).size;
    } catch {
      // removed between the listing and the stat
    }
  }
  return total;
};
// Samples the media folder every 50 ms while `work` runs: its peak in bytes.
const peakDuring = async (work) => {
  let peak = bytesNow();
  const timer = setInterval(() => { peak = Math.max(peak, bytesNow()); }, 50);
  try {
    return { result: await work(), peak: Math.max(peak, bytesNow()) };
  } finally {
    clearInterval(timer);
  }
};
const mb = (b) => `${(b / 1e6).toFixed(1)} MB`;
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// A speech sent and followed to its end (a synchronous answer that still says "processing"
// is looked up by its request id): {status, code, state, ms}.
const speech = async (token, input, { on = svc, format } = {}) => {
  const t0 = performance.now();
  const rid = `mivo-bench-${randomUUID()}`;
  const r = await on.request('POST', '/api/ai/audio/speech', {
    token, headers: { 'X-Mivo-Request-Id': rid },
    body: { model: 'minimax-speech-2.6-hd', input, output_format: 'url', speed: 1, ...(format ? { response_format: format } : {}) } });
  if (format) return { status: r.status, code: r.body?.error?.code ?? '', state: r.body.status ?? 'succeeded', ms: performance.now() - t0 };
  let state = r.status !== 200 ? 'refused' : r.body.status === 'processing' ? 'processing' : 'succeeded';
  while (state === 'processing' || state === 'pending') {
    await sleep(250);
    state = (await svc.request('GET', `/api/ai/requests/${rid}`, { token })).body.status;
  }
  return { status: r.status, code: r.body?.error?.code ?? '', state, ms: performance.now() - t0 };
};
const line = (s) => `${s.status}${s.code ? ` ${s.code}` : ''} ${s.state} ${(s.ms / 1000).toFixed(1)} s`;

try {
  const owner = await svc.register();
  await svc.grant(owner.account, 1_000_000);
  const picture = async () => {
    const t0 = performance.now();
    const r = await svc.request('POST', '/api/ai/images/generations', {
      token: owner.token, headers: { 'X-Mivo-Request-Id': `mivo-bench-${randomUUID()}` },
      body: { model: 'gpt-image-2', prompt: '湖边', n: 1, size: '64x64' } });
    return { ms: performance.now() - t0, status: r.status, state: r.body.status ?? (r.body.data ? 'succeeded' : '?') };
  };
  const alone = [];
  for (let i = 0; i < 5; i += 1) alone.push((await picture()).ms);
  const baseline = alone.sort((a, b) => a - b)[2];
  console.log(`picture alone (median of 5): ${baseline.toFixed(0)} ms`);

  if (cases.has('1')) {
    const one = await svc.register();
    const c1 = await peakDuring(() => speech(one.token, HUGE));
    console.log(`1. one 292 KB speech: ${line(c1.result)}, peak ${mb(c1.peak)}, kept ${mb(bytesNow())}, `
      + `charged ${1000 - await svc.balance(one.account)} points`);
  }

  const beside = async (label, text) => {
    const before = bytesNow();
    const users = await Promise.all(Array.from({ length: 4 }, () => svc.register()));
    const run = await peakDuring(async () => {
      const speeches = users.map((u) => speech(u.token, text));
      await sleep(300);  // the four are taken up first
      const pic = await picture();
      return { pic, speeches: await Promise.all(speeches) };
    });
    const { pic, speeches } = run.result;
    console.log(`${label}: picture ${pic.status} ${pic.state} in ${pic.ms.toFixed(0)} ms (${(pic.ms / baseline).toFixed(1)}x alone); `
      + `speeches ${speeches.map(line).join(', ')}; peak ${mb(run.peak - before)}, kept ${mb(bytesNow() - before)}`);
  };
  if (cases.has('2')) await beside('2. four 292 KB speeches', HUGE);
  if (cases.has('3')) await beside('3. four 5,000-character speeches', LONGEST);
} finally {
  await svc.stop();
}

// 4. Two sign-ups fill a 2 GB disk.
const mount = mkdtempSync(join(tmpdir(), 'mivo-bench-disk-'));
let mounted = false;
if (cases.has('4')) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=2g', 'tmpfs', mount]);
    mounted = true;
  } catch {
    console.log('4. skipped: cannot mount a tmpfs here');
  }
}
if (!mounted) rmSync(mount, { recursive: true, force: true });
if (mounted) {
  const disk = await startAccountService({ dataDir: join(mount, 'data') });
  try {
    const owner = await disk.register();
    const users = [await disk.register(), await disk.register()];
    // A speech that waits for space answers "processing" after 15 s, not 110.
    for (const u of users) await disk.variants({ token: u.token }, { syncWaitMs: 15_000 });
    const freeNow = () => { const f = statfsSync(mount); return f.bfree * f.bsize; };
    let lowest = freeNow();
    let lowestAt = 0;
    const t0 = performance.now();
    const timer = setInterval(() => {
      const f = freeNow();
      if (f < lowest) [lowest, lowestAt] = [f, performance.now() - t0];
    }, 50);
    // The owner saves a route choice every 100 ms meanwhile.
    let filling = true;
    const saves = [];
    const pinRoute = () => disk.request('PUT', '/api/ai/model-routes/seedance-2.0/preference', {
      token: owner.token, body: { endpointKind: 'video', mode: 'pinned', routeId: 'mivo-backup' } });
    const owners = (async () => {
      while (filling) {
        saves.push((await pinRoute()).status);
        await sleep(100);
      }
    })();
    // Each sign-up: 19 of the longest speeches (52 points each), four at a time.
    const results = await Promise.all(users.map(async (u) => {
      const out = [];
      for (let round = 0; round < 5; round += 1) {
        out.push(...await Promise.all(Array.from({ length: round < 4 ? 4 : 3 }, () => speech(u.token, LONGEST, { on: disk, format: 'wav' }))));
      }
      return out;
    }));
    clearInterval(timer);
    filling = false;
    await owners;
    const signIn = await disk.request('POST', '/api/auth/login', { body: { account: owner.account, password: owner.password } });
    const pin = await pinRoute();
    const all = results.flat();
    const count = (pred) => all.filter(pred).length;
    console.log(`4. two sign-ups, 38 WAV speeches on a 2 GB disk: lowest free ${mb(lowest)} at ${(lowestAt / 1000).toFixed(1)} s; `
      + `answers: ${count((r) => r.status === 200 && r.state === 'succeeded')} made, ${count((r) => r.state === 'processing')} waiting, `
      + `${count((r) => r.status === 507)} refused 507, ${count((r) => r.status !== 200 && r.status !== 507)} other; `
      + `owner's saves meanwhile: ${saves.filter((x) => x === 507).length} of ${saves.length} answered 507; `
      + `then the owner's sign-in ${signIn.status}, route pin ${pin.status}`);
  } finally {
    await disk.stop();
    execFileSync('umount', ['-l', mount]);
    rmSync(mount, { recursive: true, force: true });
  }
}

// Pictures beside long work, for each build named, in turn, in one run. Cases:
//   videos: the owner sends three 15 s 4K videos and, once they are at work, a 2048x2048 x 4
//           picture (the app's 2K x 4): its time to its end, and as a ratio to the same picture
//           alone on that build and to the first build's time in the same case;
//   small:  twenty fresh sign-ups send four pictures of 4096x4096 each at once; the owner sends
//           a 256x256 picture every 500 ms (without waiting for the one before) until the last
//           of the twenty has ended: its p50, p90 and longest, each as a ratio to the owner's
//           picture alone, and when the large ones ended;
//   mid:    the same twenty, and the owner's 2K x 4 picture once their first are at work.
// BENCH_BUILDS names the builds ("before=/path/to/mivo-account-service,today=...", this
// worktree's build last when absent), BENCH_ROUNDS how often each runs (alternating).
// Results: bench/account-service/RESULTS.md.
//   BENCH_BUILDS=... scripts/sandbox.sh node bench/account-service/pictures.bench.mjs [cases=videos,small,mid] [sign-ups=20]
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const cases = (process.argv[2] ?? 'videos,small,mid').split(',');
const signUps = Number(process.argv[3] ?? 20);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function runCases() {
  const { startAccountService } = await import('../../frontend/e2e/support/accountService.mjs');
  const svc = await startAccountService();
  // A picture sent and followed to its end by its request id: {ms, state}.
  const picture = async (token, size, n) => {
    const t0 = performance.now();
    const rid = `mivo-bench-${randomUUID()}`;
    const r = await svc.request('POST', '/api/ai/images/generations', {
      token, headers: { 'X-Mivo-Request-Id': rid }, body: { model: 'gpt-image-2', prompt: '湖边', n, size } });
    let state = r.status !== 200 ? `refused ${r.status}` : r.body.data ? 'succeeded' : r.body.status;
    while (state === 'processing' || state === 'pending') {
      await sleep(250);
      state = (await svc.request('GET', `/api/ai/images/requests/${rid}`, { token })).body.status;
    }
    return { ms: performance.now() - t0, state };
  };
  const statusOf = async (rid) => (await svc.counters(rid)).tasks[0]?.status;
  // Twenty sign-ups' 4096x4096 x 4 at once: [{ms, state, at}], each as it ends.
  const largeOnes = async () => {
    const users = await Promise.all(Array.from({ length: signUps }, () => svc.register()));
    const t0 = performance.now();
    const state = { ended: 0 };
    state.all = Promise.all(users.map((u) => picture(u.token, '4096x4096', 4).then((r) => {
      state.ended += 1;
      return { ...r, at: performance.now() - t0 };
    })));
    return state;
  };
  const endedAt = (done) => `${(Math.min(...done.map((d) => d.at)) / 1000).toFixed(1)}-${(Math.max(...done.map((d) => d.at)) / 1000).toFixed(1)} s, `
    + `${done.filter((d) => d.state === 'succeeded').length} of ${done.length} made`;
  const out = {};
  try {
    const owner = await svc.register();
    await svc.grant(owner.account, 10_000_000);
    const alone = [];
    for (let i = 0; i < 5; i += 1) alone.push((await picture(owner.token, '256x256', 1)).ms);
    out.smallAlone = median(alone);
    const mids = [];
    for (let i = 0; i < 3; i += 1) mids.push((await picture(owner.token, '2048x2048', 4)).ms);
    out.midAlone = median(mids);

    if (cases.includes('videos')) {
      const t0 = performance.now();
      const ids = [0, 1, 2].map(() => `mivo-bench-${randomUUID()}`);
      const ends = ids.map(() => 0);
      for (const [i, rid] of ids.entries()) {
        const r = await svc.request('POST', '/api/ai/videos/generations', { token: owner.token, headers: { 'X-Mivo-Request-Id': rid },
          body: { model: 'seedance-2.0', prompt: `河流 ${i}`, duration: 15, resolution: '4k', aspect_ratio: '16:9' } });
        if (r.status !== 200) throw new Error(`video refused: ${r.status} ${JSON.stringify(r.body)}`);
      }
      while ((await Promise.all(ids.map(statusOf))).some((s) => s === 'queued')) await sleep(50);
      const watchVideos = (async () => {
        for (;;) {
          const states = await Promise.all(ids.map(statusOf));
          for (const [i, s] of states.entries()) if (!ends[i] && (s === 'succeeded' || s === 'failed')) ends[i] = performance.now() - t0;
          if (ends.every(Boolean)) return states;
          await sleep(100);
        }
      })();
      const pic = await picture(owner.token, '2048x2048', 4);
      const states = await watchVideos;
      out.videos = { ms: pic.ms, state: pic.state, videoEnds: ends, videoStates: states };
    }
    if (cases.includes('small')) {
      const large = await largeOnes();
      const sent = [];
      while (large.ended < signUps) {
        sent.push(picture(owner.token, '256x256', 1));
        await sleep(500);
      }
      const done = await large.all;
      const answers = await Promise.all(sent);
      const sorted = answers.map((r) => r.ms).sort((a, b) => a - b);
      out.small = { count: answers.length, first: answers[0].ms, p50: at(sorted, 0.5), p90: at(sorted, 0.9), longest: sorted.at(-1),
        failed: answers.filter((r) => r.state !== 'succeeded').length, large: endedAt(done) };
    }
    if (cases.includes('mid')) {
      const large = await largeOnes();
      // Sent once the first of the twenty are at work.
      await sleep(1000);
      const pic = await picture(owner.token, '2048x2048', 4);
      const done = await large.all;
      out.mid = { ms: pic.ms, state: pic.state, large: endedAt(done) };
    }
  } finally {
    await svc.stop();
  }
  return out;
}

if (process.env.BENCH_ONE) {
  console.log(`RESULT ${JSON.stringify(await runCases())}`);
} else {
  const builds = (process.env.BENCH_BUILDS ?? '').split(',').filter(Boolean).map((b) => b.split('='));
  if (!builds.some(([name]) => name === 'after')) builds.push(['after', resolve(here, '../../build/mivo-account-service')]);
  const rounds = Number(process.env.BENCH_ROUNDS ?? 1);
  const load = () => execFileSync('cat', ['/proc/loadavg']).toString().split(' ').slice(0, 3).join(' ');
  const results = new Map(builds.map(([name]) => [name, []]));
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, binary] of builds) {
      const started = load();
      const text = execFileSync(process.execPath, [fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
        env: { ...process.env, BENCH_ONE: '1', MIVO_ACCOUNT_SERVICE: binary }, maxBuffer: 1 << 24 }).toString();
      const r = JSON.parse(/RESULT (.*)/.exec(text)[1]);
      results.get(name).push(r);
      const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
      const x = (ms, base) => `${(ms / base).toFixed(1)}x`;
      const first = results.get(builds[0][0])[round];
      console.log(`round ${round + 1}, ${name} (${binary}; load ${started} -> ${load()}):`);
      console.log(`  owner alone: 256x256 ${r.smallAlone.toFixed(0)} ms, 2048x2048 x 4 ${s(r.midAlone)}`);
      if (r.videos) {
        console.log(`  videos: the 2K x 4 beside its own three 15 s 4K videos ${s(r.videos.ms)} ${r.videos.state} `
          + `(${x(r.videos.ms, r.midAlone)} alone, ${x(r.videos.ms, first.videos.ms)} ${builds[0][0]}); `
          + `videos ended at ${r.videos.videoEnds.map((ms) => (ms / 1000).toFixed(1)).join(', ')} s (${r.videos.videoStates.join(', ')})`);
      }
      if (r.small) {
        const m = (ms) => `${ms.toFixed(0)} ms (${x(ms, r.smallAlone)})`;
        console.log(`  small: beside ${signUps} sign-ups' 4096x4096 x 4, owner's 256x256 ${r.small.count} times, first ${m(r.small.first)}, `
          + `p50 ${m(r.small.p50)}, p90 ${m(r.small.p90)}, longest ${m(r.small.longest)}, ${r.small.failed} failed; large ones ended at ${r.small.large}`);
      }
      if (r.mid) {
        console.log(`  mid: beside ${signUps} sign-ups' 4096x4096 x 4, owner's 2K x 4 ${s(r.mid.ms)} ${r.mid.state} `
          + `(${x(r.mid.ms, r.midAlone)} alone, ${x(r.mid.ms, first.mid.ms)} ${builds[0][0]}); large ones ended at ${r.mid.large}`);
      }
    }
  }
  // Medians over the rounds, as ratios to the first build's.
  const medianOf = (name, read) => median(results.get(name).map(read));
  const rows = [
    ['videos: 2K x 4 beside its three videos', (r) => r.videos?.ms],
    ['small: 256x256 p50 beside the twenty', (r) => r.small?.p50],
    ['mid: 2K x 4 beside the twenty', (r) => r.mid?.ms],
  ].filter(([, read]) => read(results.get(builds[0][0])[0]) !== undefined);
  console.log(`medians of ${rounds} round(s):`);
  for (const [what, read] of rows) {
    const base = medianOf(builds[0][0], read);
    console.log(`  ${what}: ${builds.map(([name]) => `${name} ${medianOf(name, read).toFixed(0)} ms (${(medianOf(name, read) / base).toFixed(2)}x)`).join(', ')}`);
  }
}

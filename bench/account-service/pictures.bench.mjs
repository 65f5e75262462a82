// Large pictures of fresh sign-ups beside the owner's small one. The baseline is the owner's
// 256x256 picture alone, in the same run. Twenty sign-ups send four pictures of 4096x4096 each
// at once; the owner sends a picture every 500 ms (without waiting for the one before) until
// the last of the twenty has ended: its p50, p90 and longest, each as a ratio to the baseline,
// and when the large ones ended. MIVO_ACCOUNT_SERVICE selects the binary (today's build as the
// "before"). Results: bench/account-service/RESULTS.md.
//   scripts/sandbox.sh node bench/account-service/pictures.bench.mjs [sign-ups=20]
import { randomUUID } from 'node:crypto';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const signUps = Number(process.argv[2] ?? 20);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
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
const at = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

try {
  const owner = await svc.register();
  await svc.grant(owner.account, 1_000_000);
  const alone = [];
  for (let i = 0; i < 5; i += 1) alone.push((await picture(owner.token, '256x256', 1)).ms);
  const baseline = alone.sort((a, b) => a - b)[2];
  const one = await svc.register();
  const big = await picture(one.token, '4096x4096', 4);
  console.log(`owner's 256x256 picture alone (median of 5): ${baseline.toFixed(0)} ms; `
    + `one 4096x4096 x 4 alone: ${(big.ms / 1000).toFixed(1)} s ${big.state}`);

  const users = await Promise.all(Array.from({ length: signUps }, () => svc.register()));
  const t0 = performance.now();
  let ended = 0;
  const larges = users.map((u) => picture(u.token, '4096x4096', 4).then((r) => {
    ended += 1;
    return { ...r, at: performance.now() - t0 };
  }));
  const sent = [];
  while (ended < signUps) {
    sent.push(picture(owner.token, '256x256', 1));
    await sleep(500);
  }
  const done = await Promise.all(larges);
  const answers = await Promise.all(sent);
  for (const r of answers) if (r.state !== 'succeeded') console.log(`owner's picture: ${r.state}`);
  const owners = answers.map((r) => r.ms);
  const sorted = [...owners].sort((a, b) => a - b);
  const show = (ms) => `${ms.toFixed(0)} ms (${(ms / baseline).toFixed(1)}x)`;
  console.log(`beside ${signUps} sign-ups' 4096x4096 x 4: owner's picture ${owners.length} times, first ${show(owners[0])}, `
    + `p50 ${show(at(sorted, 0.5))}, p90 ${show(at(sorted, 0.9))}, longest ${show(sorted.at(-1))}; `
    + `large ones ended at ${(Math.min(...done.map((d) => d.at)) / 1000).toFixed(1)}-${(Math.max(...done.map((d) => d.at)) / 1000).toFixed(1)} s, `
    + `${done.filter((d) => d.state === 'succeeded').length} of ${signUps} made`);
} finally {
  await svc.stop();
}

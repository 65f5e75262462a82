// Synchronous pictures per second as more clients wait on them: C clients each send
// one small synchronous image request after another (the answer comes when the task is
// done), at 10, 50 and 200 clients; then 10 such clients beside 190 requests that wait
// on tasks that do not move. Ratios are to the 10 clients of the same run.
// Results: bench/account-service/RESULTS.md.
//   node bench/account-service/waiters.bench.mjs [clients=10,50,200] [seconds=5]
import { randomUUID } from 'node:crypto';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const clientCounts = (process.argv[2] ?? '10,50,200').split(',').map(Number);
const seconds = Number(process.argv[3] ?? 5);
const WAITING = 190;

const svc = await startAccountService();
try {
  const account = await svc.register();
  await svc.grant(account.account, 100_000_000);
  const picture = (token, signal) => fetch(`${svc.origin}/api/ai/images/generations`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Mivo-Request-Id': `mivo-bench-${randomUUID()}` },
    body: JSON.stringify({ model: 'gpt-image-2', prompt: 'bench', n: 1, size: '64x64' }),
    signal,
  }).then(async (r) => (await r.json(), r.status));

  // Pictures answered per second by `clients` clients in turn; failures are counted apart.
  const rate = async (clients) => {
    let done = 0;
    let failed = 0;
    const until = performance.now() + seconds * 1000;
    await Promise.all(Array.from({ length: clients }, async () => {
      while (performance.now() < until) {
        const status = await picture(account.token, AbortSignal.timeout(60_000)).catch(() => 0);
        if (status === 200) done += 1;
        else failed += 1;
      }
    }));
    return { perSecond: done / seconds, failed };
  };

  await rate(10);  // warm-up
  const rows = [];
  for (const clients of clientCounts) rows.push([`${clients} clients`, await rate(clients)]);

  const stuck = await svc.register();
  await svc.variants({ token: stuck.token }, { stickTasks: true });
  const stop = new AbortController();
  const waiting = Array.from({ length: WAITING }, () => picture(stuck.token, stop.signal).catch(() => 0));
  await new Promise((ok) => setTimeout(ok, 1000));
  rows.push([`10 clients beside ${WAITING} waiting`, await rate(10)]);
  await svc.release({ token: stuck.token });
  await Promise.all(waiting);

  const base = rows.find(([name]) => name === '10 clients')?.[1].perSecond ?? rows[0][1].perSecond;
  console.log(`synchronous pictures, ${seconds} s each, ratio to 10 clients (${base.toFixed(1)}/s)`);
  for (const [name, r] of rows)
    console.log(`${name.padEnd(30)} ${r.perSecond.toFixed(1).padStart(7)}/s  ×${(r.perSecond / base).toFixed(2)}  failed ${r.failed}`);
} finally {
  await svc.stop();
}

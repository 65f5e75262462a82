// Many tasks polled by many concurrent clients against one account service.
// Prints throughput and p50/p99 latency as ratios against a single-client
// baseline measured in the same run.
//   node bench/account-service/polling.bench.mjs [tasks=40] [clients=1,8,32] [seconds=4]
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const tasks = Number(process.argv[2] ?? 40);
const clientCounts = (process.argv[3] ?? '1,8,32').split(',').map(Number);
const seconds = Number(process.argv[4] ?? 4);

const svc = await startAccountService();
try {
  const accounts = await Promise.all(Array.from({ length: 4 }, () => svc.register()));
  const ids = [];
  for (let i = 0; i < tasks; i++) {
    const a = accounts[i % accounts.length];
    const r = await svc.request('POST', '/api/ai/videos/generations', {
      token: a.token, headers: { 'X-Mivo-Request-Id': `bench-${i}-${Date.now()}` },
      body: { model: 'seedance', prompt: `bench ${i}`, size: '160x96', duration: 1 },
    });
    ids.push({ token: a.token, id: r.body.task_id });
  }

  async function round(clients) {
    const latencies = [];
    let requests = 0;
    const end = performance.now() + seconds * 1000;
    await Promise.all(Array.from({ length: clients }, async (_, c) => {
      let k = c;
      while (performance.now() < end) {
        const t = ids[k++ % ids.length];
        const t0 = performance.now();
        const res = await fetch(`${svc.origin}/api/ai/videos/${t.id}`, { headers: { Authorization: `Bearer ${t.token}` } });
        await res.arrayBuffer();
        latencies.push(performance.now() - t0);
        requests++;
      }
    }));
    latencies.sort((a, b) => a - b);
    const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
    return { clients, rps: requests / seconds, p50: at(0.5), p99: at(0.99) };
  }

  const results = [];
  for (const n of clientCounts) results.push(await round(n));
  const base = results[0];
  console.log(`account service polling: ${tasks} tasks (workers busy rendering meanwhile), ${seconds}s per round`);
  console.log('clients  throughput×  p50×   p99×    (baseline: 1 client)');
  for (const r of results)
    console.log(`${String(r.clients).padStart(7)}  ${(r.rps / base.rps).toFixed(2).padStart(10)}  ${(r.p50 / base.p50).toFixed(2).padStart(5)}  ${(r.p99 / base.p99).toFixed(2).padStart(5)}`);
} finally {
  await svc.stop();
}

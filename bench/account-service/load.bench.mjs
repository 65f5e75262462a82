// Many keep-alive clients against the account service, beside a trivial loopback
// HTTP server measured in the same run (the floor). For sign-in, the balance, the
// model route list and image submit+poll at each client count: requests per second,
// p50 and p99 latency, connections left without any answer, errors and time-outs.
// Sign-in is set beside the floor of its password hash (scrypt N=16384, r=8, p=1 on
// every core). Results: bench/account-service/RESULTS.md.
//   node bench/account-service/load.bench.mjs [clients=50,200] [seconds=5]
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { availableParallelism } from 'node:os';
import { randomUUID } from 'node:crypto';
import { Worker } from 'node:worker_threads';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const autocannon = createRequire(new URL('../../frontend/package.json', import.meta.url))('autocannon');
const clientCounts = (process.argv[2] ?? '50,200').split(',').map(Number);
const seconds = Number(process.argv[3] ?? 5);

const floor = createServer((req, res) => {
  req.resume();
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{"ok":true}');
});
await new Promise((ok) => floor.listen(0, '127.0.0.1', ok));
const floorUrl = `http://127.0.0.1:${floor.address().port}`;

// A connection is unanswered when it got no answer in the whole run.
const run = (url, connections, extra = {}) => new Promise((ok, fail) => {
  const answers = [];
  const setupClient = (client) => {
    const slot = answers.push(0) - 1;
    client.on('response', () => { answers[slot] += 1; });
  };
  autocannon({ url, connections, duration: seconds, timeout: 30, setupClient, ...extra },
    (error, result) => (error ? fail(error) : ok({ ...result, unanswered: answers.filter((n) => n === 0).length })));
});
const figures = (r) => ({
  rps: r.requests.average,
  p50: r.latency.p50,
  p99: r.latency.p99,
  unanswered: r.unanswered,
  errors: r.errors + r.timeouts,
  non2xx: r.non2xx,
});

const svc = await startAccountService();
try {
  const account = await svc.register();
  await svc.grant(account.account, 100_000_000);
  const json = { 'Content-Type': 'application/json' };
  const auth = { Authorization: `Bearer ${account.token}` };
  const cases = {
    'sign-in': { method: 'POST', path: '/api/auth/login', headers: json,
      body: JSON.stringify({ account: account.account, password: account.password }) },
    balance: { path: '/api/stars/balance', headers: auth },
    'route list': { path: '/api/ai/model-routes/seedance-2.0?endpointKind=video', headers: auth },
    // Each client submits a server-side image task and polls it by its request id, in turn.
    'submit+poll': { requests: [
      { method: 'POST', path: '/api/ai/images/generations', setupRequest: (req, context) => {
        context.rid = `mivo-bench-${randomUUID()}`;
        return { ...req, headers: { ...json, ...auth, 'X-Mivo-Request-Id': context.rid },
          body: JSON.stringify({ model: 'mj-v7', prompt: 'bench', n: 1, size: '64x64' }) };
      }, onResponse: (status, body, context) => {
        // Only a submit's own answer names a task_id.
        if (status === 200 && body.includes('"task_id"')) context.submitted = context.rid;
      } },
      // A submit lost when a kept connection closed is not polled.
      { method: 'GET', setupRequest: (req, context) => (context.submitted
        ? { ...req, path: `/api/ai/images/requests/${context.submitted}`, headers: auth } : { ...req, path: '/api/health' }) },
    ] },
  };

  // The hash's own floor: as many hashes as there are cores, at once, for two seconds.
  const hashFloor = async () => (await Promise.all(Array.from({ length: availableParallelism() }, () => new Promise((ok, fail) => {
    const worker = new Worker(`const { scryptSync, randomBytes } = require('node:crypto');
      const { parentPort } = require('node:worker_threads');
      const salt = randomBytes(16);
      let n = 0;
      const t0 = performance.now();
      while (performance.now() - t0 < 2000) { scryptSync('bench-password', salt, 32, { N: 16384, r: 8, p: 1, maxmem: 64 * 1024 * 1024 }); n += 1; }
      parentPort.postMessage([n, performance.now() - t0]);`, { eval: true });
    worker.once('message', ok);
    worker.once('error', fail);
  })))).reduce((sum, [n, ms]) => sum + (n * 1000) / ms, 0);

  const rows = [];
  const hashRates = [];
  for (const clients of clientCounts) {
    const base = figures(await run(floorUrl, clients));
    rows.push({ name: 'floor', clients, ...base, base });
    hashRates.push(await hashFloor());
    for (const [name, options] of Object.entries(cases)) {
      const { path, requests, ...rest } = options;
      // Sign-in runs long enough for every client's hash at the floor's rate.
      const duration = name === 'sign-in' ? Math.max(seconds, Math.ceil((1.5 * clients) / hashRates.at(-1)) + 1) : seconds;
      rows.push({ name, clients, duration, ...figures(await run(`${svc.origin}${path ?? ''}`, clients, { ...rest, requests, duration })), base });
    }
  }

  console.log(`account service under load: ${seconds}s per run, keep-alive clients (autocannon), floor = trivial loopback HTTP server`);
  console.log('endpoint      clients   req/s   ×floor   p50 ms  p50×floor  p99 ms  unanswered  errors  non-2xx');
  for (const r of rows) {
    console.log(`${r.name.padEnd(12)} ${String(r.clients).padStart(8)} ${r.rps.toFixed(0).padStart(7)} ${(r.rps / r.base.rps).toFixed(2).padStart(8)}`
      + ` ${String(r.p50).padStart(8)} ${(r.p50 / Math.max(1, r.base.p50)).toFixed(2).padStart(10)} ${String(r.p99).padStart(7)}`
      + ` ${String(r.unanswered).padStart(11)} ${String(r.errors).padStart(7)} ${String(r.non2xx).padStart(8)}`);
  }
  for (const [i, clients] of clientCounts.entries()) {
    const signIn = rows.find((r) => r.name === 'sign-in' && r.clients === clients);
    console.log(`sign-in at ${clients} clients (${signIn.duration}s): ${(signIn.rps / hashRates[i]).toFixed(2)}× the password hash floor measured just before`
      + ` (${hashRates[i].toFixed(0)} hashes/s, scrypt N=16384 r=8 p=1, ${availableParallelism()} at once)`);
  }
} finally {
  await svc.stop();
  floor.close();
}

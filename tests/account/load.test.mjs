// Many clients at once on loopback: 100 synchronous image requests wait on tasks
// that do not move while 200 clients sign in, read the balance and submit and poll
// images. The health check answers within a second throughout; every client is answered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const CLIENTS = 200;
const SLOW = 100;

test('200 clients are served while 100 slow synchronous requests wait', async () => {
  const svc = await startAccountService();
  try {
    const call = async (method, path, { token, body, headers = {} } = {}) => {
      const res = await fetch(`${svc.origin}${path}`, {
        method,
        headers: { ...(body ? { 'Content-Type': 'application/json' } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
        body: body ? JSON.stringify(body) : undefined,
        signal: AbortSignal.timeout(30_000),
      });
      return { status: res.status, body: await res.json() };
    };
    const slow = await svc.register();
    await svc.variants({ token: slow.token }, { stickTasks: true });
    const accounts = [];
    for (let i = 0; i < CLIENTS; i += 20)
      accounts.push(...(await Promise.all(Array.from({ length: 20 }, () => svc.register()))));

    const waiting = Array.from({ length: SLOW }, (_, i) => call('POST', '/api/ai/images/generations', {
      token: slow.token, headers: { 'X-Mivo-Request-Id': `mivo-slow-${i}-${crypto.randomUUID()}` },
      body: { model: 'gpt-image-2', prompt: `慢 ${i}`, n: 1, size: '64x64' } }).catch((e) => ({ status: 0, error: e })));
    await new Promise((ok) => setTimeout(ok, 500));

    let healthWorst = 0;
    let watching = true;
    const watch = (async () => {
      while (watching) {
        const start = performance.now();
        // No answer within 5 s counts as never.
        const ok = await fetch(`${svc.origin}/api/health`, { signal: AbortSignal.timeout(5000) })
          .then(async (r) => (await r.arrayBuffer(), r.status === 200), () => false);
        healthWorst = Math.max(healthWorst, ok ? performance.now() - start : Infinity);
        await new Promise((done) => setTimeout(done, 100));
      }
    })();

    const client = async (a, i) => {
      const signIn = await call('POST', '/api/auth/login', { body: { account: a.account, password: a.password } });
      assert.equal(signIn.status, 200);
      const token = signIn.body.token;
      assert.equal((await call('GET', '/api/stars/balance', { token })).body.starBalance, 1000);
      const rid = `mivo-load-${i}-${crypto.randomUUID()}`;
      const sub = await call('POST', '/api/ai/images/generations', { token, headers: { 'X-Mivo-Request-Id': rid },
        body: { model: 'mj-v7', prompt: `山 ${i}`, n: 1, size: '64x64' } });
      assert.equal(sub.status, 200);
      for (;;) {
        const rec = await call('GET', `/api/ai/images/requests/${rid}`, { token });
        assert.equal(rec.status, 200);
        if (rec.body.status === 'succeeded') return rec.body.data.data.length;
        assert.notEqual(rec.body.status, 'failed');
        await new Promise((ok) => setTimeout(ok, 250));
      }
    };
    const outcomes = await Promise.allSettled(accounts.map(client));
    watching = false;
    await watch;
    const failed = outcomes.filter((o) => o.status === 'rejected').map((o) => String(o.reason?.message ?? o.reason));
    assert.deepEqual(failed, []);
    assert.ok(healthWorst < 1000, `health answered in ${healthWorst.toFixed(0)} ms at worst`);

    // The waiting requests were held, not dropped: released, every one is answered.
    await svc.release({ token: slow.token });
    const slowAnswers = await Promise.all(waiting);
    assert.deepEqual(slowAnswers.filter((r) => r.status !== 200 || !r.body.data?.length).map((r) => r.status), []);
  } finally {
    await svc.stop();
  }
});

test('200 submissions at once with one request id: one task, one charge, every one answered', async () => {
  const svc = await startAccountService();
  try {
    const a = await svc.register();
    const rid = `mivo-same-${crypto.randomUUID()}`;
    const answers = await Promise.all(Array.from({ length: CLIENTS }, () => fetch(`${svc.origin}/api/ai/images/generations`, {
      method: 'POST', signal: AbortSignal.timeout(30_000),
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${a.token}`, 'X-Mivo-Request-Id': rid },
      body: JSON.stringify({ model: 'gpt-image-2', prompt: '同一个', n: 1, size: '64x64' }),
    }).then(async (r) => [r.status, (await r.json()).data?.[0]?.url], (e) => [0, String(e)])));
    assert.deepEqual([...new Set(answers.map(([status]) => status))], [200]);
    assert.equal(new Set(answers.map(([, url]) => url)).size, 1);
    const c = await svc.counters(rid);
    assert.deepEqual([c.submissions, c.charges], [1, 1]);
  } finally {
    await svc.stop();
  }
});

test('1,100 connections that never finish their headers or small bodies: health and signed-in calls keep answering', async (t) => {
  const svc = await startAccountService();
  const sockets = [];
  try {
    const a = await svc.register();
    const port = Number(new URL(svc.origin).port);
    let closedByService = 0;
    // [what is sent at once, what follows every 5 s]: headers that never end, or a sign-in body that never ends.
    const kinds = [
      [`GET /api/health HTTP/1.1\r\nHost: localhost:${port}\r\n`, (i) => `X-Slow-${i}: 1\r\n`],
      [`POST /api/auth/login HTTP/1.1\r\nHost: localhost:${port}\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{`, () => ' '],
    ];
    for (let i = 0; i < 1100; i += 1) {
      const s = connect(port, '127.0.0.1');
      s.on('error', () => {});
      s.on('close', () => { closedByService += 1; });
      s.write(kinds[i % 2][0]);
      sockets.push(s);
    }
    const drip = setInterval(() => sockets.forEach((s, i) => s.writable && s.write(kinds[i % 2][1](i))), 5000);
    try {
      await new Promise((ok) => setTimeout(ok, 1000));
      // At most 512 wait for the rest of their request at a time: the longest waiting are dropped first.
      assert.ok(closedByService >= 1100 - 512, `${closedByService} closed`);
      const timed = async (path, token) => {
        const start = performance.now();
        const r = await fetch(`${svc.origin}${path}`, { headers: token ? { Authorization: `Bearer ${token}` } : {},
          signal: AbortSignal.timeout(5000) }).then(async (res) => (await res.arrayBuffer(), res.status), (e) => String(e));
        return [r, Math.round(performance.now() - start)];
      };
      const answers = [];
      for (let round = 0; round < 3; round += 1) {
        answers.push(await timed('/api/health'), await timed('/api/stars/balance', a.token));
        await new Promise((ok) => setTimeout(ok, 2000));
      }
      const threads = Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${svc.child().pid}/status`, 'utf8'))[1]);
      t.diagnostic(`${threads} threads; answers ${JSON.stringify(answers)}`);
      assert.deepEqual(answers.map(([status]) => status), Array(6).fill(200), `${threads} threads: ${JSON.stringify(answers)}`);
      // The time-out of a head (and of a small body) ends every one of them.
      for (let waited = 0; closedByService < 1100 && waited < 15_000; waited += 250) await new Promise((ok) => setTimeout(ok, 250));
      assert.equal(closedByService, 1100, `${closedByService} closed; ${threads} threads; answers ${JSON.stringify(answers)}`);
    } finally {
      clearInterval(drip);
    }
  } finally {
    sockets.forEach((s) => s.destroy());
    await svc.stop();
  }
});

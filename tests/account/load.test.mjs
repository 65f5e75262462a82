// Many clients at once on loopback: 100 synchronous image requests wait on tasks
// that do not move while 200 clients sign in, read the balance and submit and poll
// images. The health check keeps answering throughout; every client is answered.
import { test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { connect } from 'node:net';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

const CLIENTS = 200;
const SLOW = 100;

test('200 clients are served while 100 slow synchronous requests wait', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const svc = await startAccountService();
  try {
    // One connection a request: a kept connection the service closes after its idle time while a
    // loaded client is about to send on it would read as a dropped client. No request has a time
    // of its own: on a loaded machine 200 sign-ins wait for their hashes for as long as it takes.
    const call = async (method, path, { token, body, headers = {} } = {}) => {
      const res = await fetch(`${svc.origin}${path}`, {
        method,
        headers: { Connection: 'close', ...(body ? { 'Content-Type': 'application/json' } : {}), ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers },
        body: body ? JSON.stringify(body) : undefined,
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

    // Health is asked every 100 ms while the held requests wait: one waiting behind them would
    // get no answer until they are released. How long each answer takes is the machine's, not
    // the service's, so it is reported, not judged.
    const health = { asked: 0, answered: 0, worst: 0 };
    let watching = true;
    const watch = (async () => {
      while (watching) {
        const start = performance.now();
        health.asked += 1;
        const ok = await fetch(`${svc.origin}/api/health`, { headers: { Connection: 'close' }, signal: AbortSignal.timeout(60_000) })
          .then(async (r) => (await r.arrayBuffer(), r.status === 200), () => false);
        if (ok) health.answered += 1;
        health.worst = Math.max(health.worst, performance.now() - start);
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
    t.diagnostic(`health: ${health.answered} of ${health.asked} answered, ${health.worst.toFixed(0)} ms at worst`);
    assert.equal(health.answered, health.asked, 'every health check is answered while the held requests wait');
    assert.ok(health.asked > 0);

    // The waiting requests were held, not dropped: released, every one is answered.
    await svc.release({ token: slow.token });
    const slowAnswers = await Promise.all(waiting);
    assert.deepEqual(slowAnswers.filter((r) => r.status !== 200 || !r.body.data?.length).map((r) => r.status), []);
  } finally {
    await svc.stop();
  }
});

test('200 submissions at once with one request id: one task, one charge, every one answered', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const a = await svc.register();
    const rid = `mivo-same-${crypto.randomUUID()}`;
    const answers = await Promise.all(Array.from({ length: CLIENTS }, () => fetch(`${svc.origin}/api/ai/images/generations`, {
      method: 'POST',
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

test('1,100 slow chat bodies and 400 slow heads and sign-ins: health and signed-in calls keep answering, a client sending at a normal rate keeps its place', { timeout: E2E_TIMEOUT_MS }, async (t) => {
  const svc = await startAccountService();
  const sockets = [];
  // Looked at as each connection closes, however long a loaded machine takes: the test's own
  // time-out bounds it.
  const onClose = new Set();
  const until = (done) => new Promise((ok) => {
    const check = () => {
      if (!done()) return;
      onClose.delete(check);
      ok();
    };
    onClose.add(check);
    check();
  });
  try {
    const a = await svc.register();
    const port = Number(new URL(svc.origin).port);
    let closedByService = 0;
    const open = (first) => {
      const s = connect(port, '127.0.0.1');
      s.on('error', () => {});
      s.on('close', () => {
        closedByService += 1;
        for (const check of onClose) check();
      });
      if (first) s.write(first);
      sockets.push(s);
      return s;
    };
    // [what is sent at once, what follows every 5 s]: a head that never ends, a sign-in body
    // that never ends, a signed-in chunked chat body of one byte each time.
    const kinds = [
      [`GET /api/health HTTP/1.1\r\nHost: localhost:${port}\r\n`, (i) => `X-Slow-${i}: 1\r\n`],
      [`POST /api/auth/login HTTP/1.1\r\nHost: localhost:${port}\r\nContent-Type: application/json\r\nContent-Length: 500\r\n\r\n{`, () => ' '],
      [`POST /api/ai/chat/completions HTTP/1.1\r\nHost: localhost:${port}\r\nAuthorization: Bearer ${a.token}\r\n` +
        'Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n1\r\n{\r\n', () => '1\r\n \r\n'],
    ];
    // 1,100 chat bodies, 200 heads and 200 sign-in bodies.
    const kindOf = (i) => (i < 1100 ? 2 : i % 2);
    const slow = Array.from({ length: 1500 }, (_, i) => [open(kinds[kindOf(i)][0]), kinds[kindOf(i)][1]]);
    const drip = setInterval(() => slow.forEach(([s, more], i) => s.writable && s.write(more(i))), 5000);
    try {
      // At most 512 wait for the rest of their request at a time.
      await until(() => closedByService >= slow.length - 512);
      // Sign-ins whose bodies come in 10 pieces over 0.5 s, while idle connections keep arriving.
      const owners = await Promise.all(Array.from({ length: 12 }, () => svc.register()));
      const steady = ({ account, password }) => new Promise((ok) => {
        const body = JSON.stringify({ account, password });
        const s = connect(port, '127.0.0.1');
        let reply = '';
        s.on('data', (d) => { reply += d; });
        s.on('error', () => {});
        s.on('close', () => ok(Number(/^HTTP\/1\.1 (\d{3})/.exec(reply)?.[1]) || 'closed unanswered'));
        s.write(`POST /api/auth/login HTTP/1.1\r\nHost: localhost:${port}\r\nContent-Type: application/json\r\n` +
          `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n`);
        const step = Math.ceil(body.length / 10);
        for (let i = 0; i < 10; i += 1) setTimeout(() => s.write(body.slice(i * step, (i + 1) * step)), i * 50);
      });
      let idle = 0;
      const flood = setInterval(() => { for (let i = 0; i < 50 && idle < 600; i += 1, idle += 1) open(); }, 25);
      const steadyAnswers = await Promise.all(owners.map(steady));
      clearInterval(flood);
      assert.deepEqual(steadyAnswers, Array(12).fill(200), `${idle} idle connections opened meanwhile`);
      const timed = async (path, token) => {
        const start = performance.now();
        const r = await fetch(`${svc.origin}${path}`, { headers: token ? { Authorization: `Bearer ${token}` } : {},
          signal: AbortSignal.timeout(5000) }).then(async (res) => (await res.arrayBuffer(), res.status), (e) => String(e));
        return [r, Math.round(performance.now() - start)];
      };
      const answers = [];
      for (let round = 0; round < 3; round += 1) answers.push(await timed('/api/health'), await timed('/api/stars/balance', a.token));
      const threads = Number(/Threads:\s+(\d+)/.exec(readFileSync(`/proc/${svc.child().pid}/status`, 'utf8'))[1]);
      t.diagnostic(`${threads} threads; answers ${JSON.stringify(answers)}`);
      assert.deepEqual(answers.map(([status]) => status), Array(6).fill(200), `${threads} threads: ${JSON.stringify(answers)}`);
      // The deadline of a head and of a body that falls behind ends every one of them.
      const all = sockets.length;
      await until(() => closedByService >= all);
    } finally {
      clearInterval(drip);
    }
  } finally {
    sockets.forEach((s) => s.destroy());
    await svc.stop();
  }
});

test('a kept connection still answers a request sent as the idle time its answer named runs out', { timeout: E2E_TIMEOUT_MS }, async () => {
  const svc = await startAccountService();
  try {
    const host = `Host: ${new URL(svc.origin).host}\r\n`;
    const socket = connect(Number(new URL(svc.origin).port), '127.0.0.1');
    let reply = '';
    let ended = null;
    const waiters = new Set();
    const seen = () => [...reply.matchAll(/HTTP\/1\.1 \d{3} [^\r]*\r\n([\s\S]*?)\r\n\r\n/g)];
    const settle = () => { for (const w of waiters) w(); };
    socket.on('data', (d) => { reply += d.toString('latin1'); settle(); });
    socket.on('close', () => { ended ??= new Error(`closed after ${JSON.stringify(reply)}`); settle(); });
    socket.on('error', (e) => { ended = e; settle(); });
    // Settles once n answers are in, or fails when the connection is gone before them.
    const answers = (n) => new Promise((ok, fail) => {
      const check = () => {
        if (seen().length >= n) { waiters.delete(check); ok(seen()); } else if (ended) { waiters.delete(check); fail(ended); }
      };
      waiters.add(check);
      check();
    });
    const closed = new Promise((ok) => socket.on('close', ok));
    const first = answers(1);
    socket.write(`GET /api/health HTTP/1.1\r\n${host}\r\n`);
    const [[, head]] = await first;
    // The client may send until the idle time named here is over; it sends right then.
    const idle = Number(/Keep-Alive: timeout=(\d+)/i.exec(head)[1]);
    await new Promise((ok) => setTimeout(ok, idle * 1000));
    const second = answers(2);
    socket.write(`GET /api/health HTTP/1.1\r\n${host}Connection: close\r\n\r\n`);
    assert.match((await second)[1][0], /^HTTP\/1\.1 200 /);
    await closed;
  } finally {
    await svc.stop();
  }
});

// The service under attack: guessed passwords and reset codes, calls from foreign
// pages, uploads that are not media, other accounts' media, oversized bodies.
import { after, before, describe, test } from 'node:test';
import { E2E_TIMEOUT_MS } from '../../frontend/e2e/support/testTimeout.mjs';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { Agent, request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

let svc;
before(async () => {
  svc = await startAccountService();
});
after(async () => svc?.stop());

const post = (path, body, headers = {}) =>
  fetch(`${svc.origin}${path}`, { method: 'POST', body, headers });

describe('account takeover', () => {
  const signIn = (account, password) => svc.request('POST', '/api/auth/login', { body: { account, password } });

  test('wrong passwords make an account wait longer each time, a right one too; other accounts still sign in', { timeout: E2E_TIMEOUT_MS }, async (t) => {
    const a = await svc.register();
    const b = await svc.register();
    await svc.clock({ stop: true });
    t.after(() => svc.clock({ stop: false }));
    for (let i = 0; i < 5; i += 1) assert.equal((await signIn(a.account, `wrong-${i}`)).status, 401);
    const first = await signIn(a.account, a.password);
    assert.equal(first.status, 429);
    assert.equal(first.body.error.code, 'too_many_attempts');
    assert.match(first.body.error.message, /^尝试次数过多，请 1 秒后再试$/);
    assert.equal(first.body.retryAfterMs, 1000);
    assert.equal((await signIn(b.account, b.password)).status, 200);
    await svc.clock({ advanceMs: first.body.retryAfterMs });
    assert.equal((await signIn(a.account, 'wrong-again')).status, 401);
    const second = await signIn(a.account, a.password);
    assert.equal(second.status, 429);
    assert.equal(second.body.retryAfterMs, 2000);
    await svc.clock({ advanceMs: second.body.retryAfterMs });
    assert.equal((await signIn(a.account, a.password)).status, 200);
    // A right password starts the count again.
    for (let i = 0; i < 4; i += 1) assert.equal((await signIn(a.account, `wrong-${i}`)).status, 401);
  });

  test('300 guesses sent at once: only the free attempts are checked, the right password among them waits', { timeout: E2E_TIMEOUT_MS }, async (t) => {
    // The limits' clock stands still, so the verdict is the rule's and not the machine's speed.
    const own = await startAccountService();
    try {
      const a = await own.register();
      await own.clock({ stop: true });
      const answers = await Promise.all(Array.from({ length: 300 }, (_, i) => own.request('POST', '/api/auth/login',
        { body: { account: a.account, password: i === 299 ? a.password : `guess-${i}` } })));
      const counts = {};
      for (const r of answers) counts[r.status] = (counts[r.status] ?? 0) + 1;
      t.diagnostic(`statuses ${JSON.stringify(counts)}`);
      assert.equal(answers.filter((r) => r.status !== 429).length, 5, JSON.stringify(counts));
      assert.equal(answers.filter((r) => ![200, 401, 429].includes(r.status)).length, 0, JSON.stringify(counts));
      const waits = answers.filter((r) => r.status === 429).map((r) => Number(r.headers.get('x-mivo-retry-after-ms')));
      assert.deepEqual(new Set(waits), new Set([1000]));
      await own.clock({ advanceMs: 1000 });
      assert.equal((await own.request('POST', '/api/auth/login', { body: { account: a.account, password: a.password } })).status, 200);
    } finally {
      await own.stop();
    }
  });

  test("another caller's failures on other accounts never lock out a sign-in, a reset request or a reset code", { timeout: E2E_TIMEOUT_MS }, async () => {
    // Every caller is 127.0.0.1: a fresh instance, so that nothing else has counted here.
    const own = await startAccountService();
    try {
      const victim = await own.register();
      const spray = (n, path, body) => Promise.all(Array.from({ length: n }, (_, i) =>
        own.request('POST', path, { body: body(`spray${i}-${Date.now()}@test.mivo`) }).then((r) => r.status)));
      assert.deepEqual(new Set(await spray(40, '/api/auth/login', (account) => ({ account, password: 'guess-123' }))), new Set([401]));
      assert.equal((await own.request('POST', '/api/auth/login', { body: { account: victim.account, password: victim.password } })).status, 200);
      assert.deepEqual(new Set(await spray(25, '/api/auth/password/reset/request', (account) => ({ account }))), new Set([200]));
      assert.equal((await own.request('POST', '/api/auth/password/reset/request', { body: { account: victim.account } })).status, 200);
      assert.deepEqual(new Set(await spray(35, '/api/auth/password/reset/complete',
        (account) => ({ account, code: '12345678', newPassword: 'taken-over-1' }))), new Set([400]));
      const done = await own.request('POST', '/api/auth/password/reset/complete', {
        body: { account: victim.account, code: await own.resetCode(victim.account), newPassword: 'new-pass-2' } });
      assert.equal(done.status, 200);
      await own.login(victim.account, 'new-pass-2');
    } finally {
      await own.stop();
    }
  });

  test('an unknown account answers in about the time of a known one', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const time = async (account) => {
      const start = performance.now();
      const r = await svc.request('POST', '/api/auth/login', { body: { account, password: 'not-the-password' } });
      assert.equal(r.status, 401);
      return performance.now() - start;
    };
    // Taken in turns, so that other work on the machine slows both alike.
    const nobody = `nobody-${Date.now()}@test.mivo`;
    const knownTimes = [];
    const unknownTimes = [];
    for (let i = 0; i < 5; i += 1) {
      knownTimes.push(await time(a.account));
      unknownTimes.push(await time(nobody));
    }
    const median = (t) => [...t].sort((x, y) => x - y)[2];
    const known = median(knownTimes);
    const unknown = median(unknownTimes);
    assert.ok(unknown > known * 0.5, `unknown ${unknown.toFixed(1)} ms, known ${known.toFixed(1)} ms`);
  });

  test('an outsider pacing guesses by the wait it is told cannot keep the owner out, and guesses stay slow', { timeout: E2E_TIMEOUT_MS }, async () => {
    const own = await startAccountService();
    try {
      const owner = await own.register();
      await own.clock({ stop: true });
      const signIn = (password) => own.request('POST', '/api/auth/login', { body: { account: owner.account, password } });
      const ask = () => own.request('POST', '/api/auth/password/reset/request', { body: { account: owner.account } });
      const complete = (code, newPassword = 'new-pass-2') => own.request('POST', '/api/auth/password/reset/complete',
        { body: { account: owner.account, code, newPassword } });
      let guess = 0;
      // The outsider guesses whenever the service lets it, for `ms` of the clock: the checked guesses.
      const attack = async (ms) => {
        let checked = 0;
        for (let spent = 0; spent < ms;) {
          const r = await signIn(`guess-${guess += 1}`);
          if (r.status === 401) checked += 1;
          else {
            assert.equal(r.status, 429);
            const wait = Number(r.headers.get('x-mivo-retry-after-ms'));
            assert.equal(r.body.retryAfterMs, wait);
            await own.clock({ advanceMs: wait });
            spent += wait;
          }
        }
        return checked;
      };
      // A day of paced guessing: 5 free, then 1 s, 2 s, ... 512 s, then one every 15 minutes.
      const day = 24 * 3600 * 1000;
      const checked = await attack(day);
      assert.ok(checked >= 100 && checked <= 5 + 10 + 96, `${checked} guesses checked in a day`);
      // Right after a checked guess the owner's right password waits like any other.
      assert.equal((await signIn(`guess-${guess += 1}`)).status, 401);
      assert.equal((await signIn(owner.password)).status, 429);

      // [who, step, status, code]: the reset is the owner's way back in.
      const wrong = () => complete(String(10000000 + (guess += 1)));
      const steps = [
        // Asked again and again, the waiting code neither changes nor holds the owner's request up.
        ...Array.from({ length: 7 }, () => ['outsider', ask, 200]),
        ['owner', ask, 200],
        ...Array.from({ length: 4 }, () => ['outsider', wrong, 400, 'invalid_or_expired_reset_code']),
      ];
      for (const [who, step, status, code] of steps) {
        const r = await step();
        assert.equal(r.status, status, `${who} ${JSON.stringify(r.body)}`);
        if (code) assert.equal(r.body.error.code, code);
      }
      // The code the first request made is the one the owner is handed, and it still works.
      const code = await own.resetCode(owner.account);
      assert.equal((await complete(code)).status, 200);
      // A completed reset lifts the day's lock: the new password signs in at once.
      assert.equal((await signIn('new-pass-2')).status, 200);
      // Guesses after it meet the same limit.
      for (let i = 0; i < 5; i += 1) assert.equal((await signIn(`guess-${guess += 1}`)).status, 401);
      assert.equal((await signIn('new-pass-2')).status, 429);

      // A burnt code is replaced, a waiting one only once it has expired.
      assert.equal((await ask()).status, 200);
      const first = await own.resetCode(owner.account);
      for (let i = 0; i < 5; i += 1) await wrong();
      assert.equal((await complete(first)).body.error.code, 'reset_code_locked');
      assert.equal((await ask()).status, 200);
      const second = await own.resetCode(owner.account);
      assert.notEqual(second, first);
      await own.clock({ advanceMs: 15 * 60 * 1000 });
      assert.equal((await ask()).status, 200);
      const third = await own.resetCode(owner.account);
      assert.notEqual(third, second);
      assert.equal((await complete(second)).body.error.code, 'invalid_or_expired_reset_code');
      // Codes are made a few at a time: an outsider burning them checks at most 25 in 15 minutes.
      let codesChecked = 0;
      for (let i = 0; i < 40; i += 1) {
        const r = await ask();
        if (r.status === 429) break;
        for (let j = 0; j < 5; j += 1) if ((await wrong()).status === 400) codesChecked += 1;
      }
      assert.ok(codesChecked <= 25, `${codesChecked} codes checked`);
      const held = await ask();
      assert.equal(held.status, 429);
      await own.clock({ advanceMs: Number(held.headers.get('x-mivo-retry-after-ms')) });
      assert.equal((await ask()).status, 200);
      assert.equal((await complete(await own.resetCode(owner.account), 'new-pass-3')).status, 200);
      await own.login(owner.account, 'new-pass-3');
    } finally {
      await own.stop();
    }
  });

  test('30,000 names without an account: their counters stay small and the owner signs in as fast as before', { timeout: E2E_TIMEOUT_MS }, async (t) => {
    const own = await startAccountService();
    try {
      const owner = await own.register();
      const resident = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${own.child().pid}/status`, 'utf8'))[1]) / 1024;
      const signInMs = async () => {
        const start = performance.now();
        await own.login(owner.account, owner.password);
        return performance.now() - start;
      };
      const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];
      const alone = median([await signInMs(), await signInMs(), await signInMs()]);
      // Every hashing thread has held its hash once before the count starts. The service has one
      // for each processor it may run on (at least two).
      const hashers = Math.max(2, availableParallelism());
      for (let round = 0; round < 2; round += 1)
        await Promise.all(Array.from({ length: 2 * hashers }, (_, i) => own.request('POST', '/api/auth/login',
          { body: { account: `warm${round}-${i}@test.mivo`, password: 'guess-1' } })));
      const before = resident();
      // Each name asks for a reset and guesses a code; every 100th also guesses a password.
      let next = 0;
      const ghosts = async () => {
        for (let i = next++; i < 30_000; i = next++) {
          const account = `ghost${i}-${'x'.repeat(40)}@test.mivo`;
          assert.equal((await own.request('POST', '/api/auth/password/reset/request', { body: { account } })).status, 200);
          const code = await own.request('POST', '/api/auth/password/reset/complete', { body: { account, code: '12345678', newPassword: 'taken-over-1' } });
          assert.equal(code.status, 400);
          if (i % 100 === 0) assert.equal((await own.request('POST', '/api/auth/login', { body: { account, password: 'guess-1' } })).status, 401);
        }
      };
      const during = [];
      const owners = (async () => { while (next < 30_000) during.push(await signInMs()); })();
      await Promise.all([...Array.from({ length: 32 }, ghosts), owners]);
      const grown = resident() - before;
      t.diagnostic(`resident +${grown.toFixed(1)} MB; sign-in ${alone.toFixed(0)} ms alone, median ${median(during).toFixed(0)} ms, ` +
        `longest ${Math.max(...during).toFixed(0)} ms of ${during.length} during`);
      assert.ok(grown < 24, `resident +${grown.toFixed(1)} MB`);
      // No scan of every name: a sign-in waits at most for the password checks queued before it.
      assert.ok(median(during) < alone * 10 + 1000, `sign-in ${alone.toFixed(0)} ms alone, ${median(during).toFixed(0)} ms during`);
    } finally {
      await own.stop();
    }
  });

  test('a foreign page cannot sign in, ask for or complete a reset, not even with a text/plain body', { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const text = { 'Content-Type': 'text/plain;charset=UTF-8' };
    const cases = [
      // [path, body, headers, status, code]
      ['/api/auth/password/reset/request', { account: a.account }, { ...text, Origin: 'https://evil.example' }, 403, 'origin_not_allowed'],
      ['/api/auth/password/reset/complete', { account: a.account, code: '12345678', newPassword: 'x-123456' },
        { ...text, Origin: 'https://evil.example' }, 403, 'origin_not_allowed'],
      ['/api/auth/login', { account: a.account, password: a.password }, { 'Content-Type': 'application/json', Origin: 'http://evil.localhost.example' }, 403, 'origin_not_allowed'],
      ['/api/auth/login', { account: a.account, password: a.password }, { ...text, Origin: 'null' }, 403, 'origin_not_allowed'],
      // Without an origin, only JSON is taken.
      ['/api/auth/login', { account: a.account, password: a.password }, text, 415, 'unsupported_media_type'],
      ['/api/auth/login', { account: a.account, password: a.password }, { 'Content-Type': 'application/x-www-form-urlencoded' }, 415, 'unsupported_media_type'],
      ['/relay/openai/v1/chat/completions', { model: 'gpt-5.4', messages: [{ role: 'user', content: 'hi' }] },
        { ...text, Origin: 'https://evil.example', Authorization: `Bearer ${svc.relayKey}` }, 403, 'origin_not_allowed'],
    ];
    for (const [path, body, headers, status, code] of cases) {
      const r = await post(path, JSON.stringify(body), headers);
      assert.equal(r.status, status, `${path} ${JSON.stringify(headers)}`);
      assert.equal((await r.json()).error.code, code);
    }
    assert.equal(svc.log().includes(`password reset code for ${a.account}`), false);
    // The app's origins and the SDKs (no origin) keep working.
    for (const origin of ['mivo://app', 'http://127.0.0.1:41234', 'http://localhost:5173']) {
      const r = await post('/api/auth/login', JSON.stringify({ account: a.account, password: a.password }),
        { 'Content-Type': 'application/json; charset=utf-8', Origin: origin });
      assert.equal(r.status, 200, origin);
    }
  });

  // [callers, whose sign-ins they flood the service with]: names without an account share one lane
  // of hashes; accounts of their own are as many lanes, all kept busy.
  const floods = [[1000, 'names without an account'], [300, 'accounts of their own']];
  for (const [count, flood] of floods) {
    test(`${count} callers signing in to ${flood}: five owners' sign-ins each wait for about one hash, not behind theirs`, { timeout: E2E_TIMEOUT_MS }, async (t) => {
      const own = await startAccountService();
      // The callers hold at most one connection each; an owner is another client, with a connection of its own.
      const callersAgent = new Agent({ keepAlive: true, maxSockets: count });
      try {
        const owners = await Promise.all(Array.from({ length: 5 }, () => own.register()));
        const median = (list) => [...list].sort((x, y) => x - y)[Math.floor(list.length / 2)];
        const post = (path, account, password, agent) => new Promise((ok, fail) => {
          const body = JSON.stringify({ account, password });
          const start = performance.now();
          const req = httpRequest(`${own.origin}${path}`, { method: 'POST', agent,
            headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) } }, (res) => {
            res.resume();
            res.on('end', () => ok([res.statusCode, performance.now() - start]));
            // An answer cut off by the agent's end at the close settles as a failure, not never.
            res.on('error', fail);
          });
          req.on('error', fail);
          req.end(body);
        });
        const ownAccounts = flood === 'accounts of their own';
        const theirAccount = (i) => `caller${i}@test.mivo`;
        if (ownAccounts) {
          const made = await Promise.all(Array.from({ length: count }, (_, i) =>
            post('/api/auth/register', theirAccount(i), 'their-pass-1', callersAgent)));
          assert.deepEqual(new Set(made.map(([status]) => status)), new Set([200]));
        }
        let stop = false;
        let name = 0;
        const theirs = [];
        const answered = new Set();
        // Each caller asks again as soon as it is answered (for a new name, or its own account). A
        // connection the service drops to keep its waiting places bounded is that caller's loss.
        const callers = Array.from({ length: count }, async (_, i) => {
          while (!stop) {
            const account = ownAccounts ? theirAccount(i) : `ghost${name += 1}@test.mivo`;
            const answer = await post('/api/auth/login', account, 'their-pass-1', callersAgent).catch(() => null);
            if (answer) {
              assert.equal(answer[0], ownAccounts ? 200 : 401);
              theirs.push(answer[1]);
              answered.add(i);
            } else {
              await new Promise((ok) => setImmediate(ok));
            }
          }
        });
        // Their hashes are queued, and each of their lanes has had a turn: the lane of unknown names at
        // its first answers, each account's own at its first.
        while (answered.size < (ownAccounts ? count : 200)) await new Promise((ok) => setTimeout(ok, 20));
        const mine = [];
        for (const owner of owners) {
          const [status, ms] = await post('/api/auth/login', owner.account, owner.password, false);
          assert.equal(status, 200);
          mine.push(ms);
        }
        // Their answers still queued are not waited for.
        stop = true;
        callersAgent.destroy();
        await Promise.all(callers);
        t.diagnostic(`owners' sign-in p50 ${median(mine).toFixed(0)} ms [${mine.map((m) => m.toFixed(0))}], ` +
          `theirs p50 ${median(theirs).toFixed(0)} ms over ${theirs.length}`);
        assert.ok(median(mine) <= 1000, `owners' sign-in p50 ${median(mine).toFixed(0)} ms`);
        // An owner does not wait as long as each of them.
        assert.ok(median(mine) * 3 < median(theirs), `owners ${median(mine).toFixed(0)} ms, theirs ${median(theirs).toFixed(0)} ms`);
        for (const owner of owners) assert.deepEqual(await own.ledger(owner.token), [['grant', 1000, 1000]]);
      } finally {
        callersAgent.destroy();
        await own.stop();
      }
    });
  }
});

describe('uploads', () => {
  test('an uploaded page or picture with script is a download, media stay media; none is sniffed or runs', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    const upload = async (type, body) => (await (await post('/api/ai/media/references', body, {
      Authorization: `Bearer ${token}`, 'Content-Type': type, 'X-Mivo-File-Name': 'x' })).json()).url;
    // [uploaded as, served as, attachment]
    const cases = [
      ['text/html', 'application/octet-stream', true],
      ['image/svg+xml', 'application/octet-stream', true],
      ['application/octet-stream', 'application/octet-stream', true],
      ['image/png', 'image/png', false],
      ['video/mp4', 'video/mp4', false],
    ];
    for (const [type, served, attachment] of cases) {
      const url = await upload(type, '<html><script>parent.stolen = localStorage</script></html>');
      for (const res of [await fetch(url), await svc.request('POST', '/api/ai/media/download', { token, body: { url } })]) {
        assert.equal(res.headers.get('content-type'), served, type);
        assert.equal(res.headers.get('x-content-type-options'), 'nosniff');
        assert.equal(res.headers.get('content-security-policy'), 'sandbox');
        assert.equal(res.headers.get('content-disposition') === 'attachment', attachment, type);
      }
    }
  });
});

describe('bodies', () => {
  // Streams a body (chunked, or of `length` bytes) until the answer comes: [status, bytes sent].
  // A raw socket, since the service closes the connection after its answer and a write may then fail.
  const stream = (origin, path, { method = 'POST', headers = {}, body, length = body?.length } = {}) => new Promise((ok, fail) => {
    const url = new URL(path, origin);
    const socket = connect(Number(url.port), '127.0.0.1');
    let sent = 0;
    let reply = '';
    const status = () => Number(/^HTTP\/1\.1 (\d{3})/.exec(reply)?.[1]) || 0;
    const framing = length === undefined ? { 'Transfer-Encoding': 'chunked' } : { 'Content-Length': String(length) };
    const head = Object.entries({ Host: url.host, 'Content-Type': 'application/json', ...framing, ...headers })
      .map(([k, v]) => `${k}: ${v}\r\n`).join('');
    socket.on('data', (d) => { reply += d.toString('latin1'); });
    const done = (error) => (status() ? ok([status(), sent, reply]) : fail(new Error(`no answer after ${sent} bytes${error ? `: ${error.code}` : ''}`)));
    socket.on('error', done);
    socket.on('close', () => done());
    const size = 0x10000;
    const spaces = length === undefined ? Buffer.concat([Buffer.from(`10000\r\n`), Buffer.alloc(size, 0x20), Buffer.from('\r\n')])
      : Buffer.alloc(size, 0x20);
    const total = length ?? 300 * 1024 * 1024;
    // One piece a turn, so that an answer is seen as soon as it comes.
    const pump = () => {
      if (status()) return socket.end();
      if (sent >= total) return socket.end(length === undefined ? '0\r\n\r\n' : undefined);
      const piece = body ? body.subarray(sent, sent + size) : spaces;
      sent += piece.length;
      if (socket.write(piece)) setImmediate(pump);
      else socket.once('drain', pump);
    };
    socket.write(`${method} ${url.pathname} HTTP/1.1\r\n${head}\r\n`, pump);
  });
  const chunked = (path, headers = {}) => stream(svc.origin, path, { headers });

  test('a chunked body over the limit is refused without being read whole, every time; large ones need a caller', { timeout: E2E_TIMEOUT_MS }, async () => {
    const { token } = await svc.register();
    // A fast sender past the limit sees the 413, never a reset.
    for (let i = 0; i < 20; i += 1) {
      const [quote, quoteSent] = await chunked('/api/ai/quote', { Authorization: `Bearer ${token}` });
      assert.equal(quote, 413, `try ${i}`);
      assert.ok(quoteSent < 32 * 1024 * 1024, `${quoteSent} bytes sent`);
    }
    // Without a key a relay upload is refused before its body; with one, at its own limit.
    const [relay, relaySent] = await chunked('/relay/openai/v1/images/edits');
    assert.equal(relay, 401);
    assert.ok(relaySent < 32 * 1024 * 1024, `${relaySent} bytes sent`);
    const [keyed, keyedSent] = await chunked('/relay/openai/v1/images/edits', { Authorization: `Bearer ${svc.relayKey}` });
    assert.equal(keyed, 413);
    assert.ok(keyedSent < 240 * 1024 * 1024, `${keyedSent} bytes sent`);
    assert.equal((await fetch(`${svc.origin}/api/health`)).status, 200);
  });

  test('8 chat bodies of 60 MB at once: the bodies held in memory are bounded, each is answered or told to retry', { timeout: E2E_TIMEOUT_MS }, async (t) => {
    const own = await startAccountService();
    try {
      const peak = () => Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${own.child().pid}/status`, 'utf8'))[1]) / 1024;
      const before = peak();
      const body = Buffer.from(JSON.stringify({ model: 'gpt-5.4', messages: [{ role: 'user', content: 'x'.repeat(60 * 1024 * 1024) }] }));
      // Each sender watches for the answer while it sends and stops at it, as a client should: a
      // refused sender that went on would meet the connection's end, however fast the machine.
      const answers = await Promise.all(Array.from({ length: 8 }, () => stream(own.origin, '/relay/openai/v1/chat/completions', {
        body, headers: { Authorization: `Bearer ${own.relayKey}`, Connection: 'close' },
      }).then(([status, , reply]) => [status, /\r\nretry-after: *([^\r]*)/i.exec(reply)?.[1] ?? null, /"code" *: *"([^"]*)"/.exec(reply)?.[1]], (e) => [String(e.message)])));
      const grown = peak() - before;
      t.diagnostic(`peak +${grown.toFixed(0)} MB; answers ${JSON.stringify(answers)}`);
      for (const a of answers) assert.ok(a[0] === 200 || (a[0] === 503 && a[1] === '1' && a[2] === 'server_busy'), JSON.stringify(a));
      assert.ok(answers.some(([status]) => status === 200), JSON.stringify(answers));
      assert.ok(grown < 400, `peak +${grown.toFixed(0)} MB`);
    } finally {
      await own.stop();
    }
  });

  test('a body that no route takes is answered without being read, by any method; memory stays flat', { timeout: E2E_TIMEOUT_MS }, async (t) => {
    const own = await startAccountService();
    try {
      const { token } = await own.register();
      const memory = () => Object.fromEntries(readFileSync(`/proc/${own.child().pid}/status`, 'utf8').split('\n')
        .filter((l) => /^Vm(RSS|HWM):/.test(l)).map((l) => [l.split(':')[0], Number(/(\d+)/.exec(l)[1]) / 1024]));
      const before = memory();
      const big = 150 * 1024 * 1024;
      const auth = { Authorization: `Bearer ${token}` };
      // [method, path, headers, framing, status]
      const cases = [
        ['PATCH', '/api/auth/me', auth, big, 404],
        ['PATCH', '/api/stars/balance', auth, big, 404],
        ['DELETE', '/api/workspace', auth, undefined, 404],
        ['PATCH', '/api/anything', {}, big, 401],
        ['PUT', '/nowhere', auth, big, 404],
        ['GET', '/api/health', {}, big, 200],
        ['FROB', '/api/health', auth, big, 405],
      ];
      const answers = await Promise.all([...cases, ...cases].map(([method, path, headers, length]) =>
        stream(own.origin, path, { method, headers, length })));
      assert.deepEqual(answers.map(([status]) => status), [...cases, ...cases].map((c) => c[4]));
      for (const [, sent] of answers) assert.ok(sent < 64 * 1024 * 1024, `${sent} bytes sent`);
      const afterwards = memory();
      t.diagnostic(`resident ${before.VmRSS.toFixed(0)} -> ${afterwards.VmRSS.toFixed(0)} MB, peak ${before.VmHWM.toFixed(0)} -> ${afterwards.VmHWM.toFixed(0)} MB`);
      assert.ok(afterwards.VmHWM - before.VmHWM < 40, `resident ${before.VmRSS.toFixed(0)} -> ${afterwards.VmRSS.toFixed(0)} MB, peak ${before.VmHWM.toFixed(0)} -> ${afterwards.VmHWM.toFixed(0)} MB`);
      assert.equal((await own.request('GET', '/api/stars/balance', { token })).status, 200);
    } finally {
      await own.stop();
    }
  });
});

describe('owners and bounds', () => {
  test("another account's media address is refused by download, preview and image edits", { timeout: E2E_TIMEOUT_MS }, async () => {
    const a = await svc.register();
    const b = await svc.register();
    const made = await svc.request('POST', '/api/ai/images/generations', {
      token: a.token, body: { model: 'gpt-image-2', prompt: '灯塔', n: 1, size: '64x64' } });
    const url = made.body.data[0].url;
    const as = (token) => ({
      download: () => svc.request('POST', '/api/ai/media/download', { token, body: { url } }),
      preview: () => svc.request('POST', '/api/ai/media/preview-tokens', { token, body: { url } }),
      edit: () => svc.request('POST', '/api/ai/images/edits', {
        token, body: { model: 'gpt-image-2', prompt: '改成夜景', n: 1, size: '64x64', image_urls: [url] } }),
    });
    const theirs = as(b.token);
    assert.deepEqual([(await theirs.download()).status, (await theirs.preview()).status, (await theirs.edit()).status], [404, 404, 400]);
    assert.equal(await svc.balance(b.account), 1000);
    const mine = as(a.token);
    assert.deepEqual([(await mine.download()).status, (await mine.preview()).status, (await mine.edit()).status], [200, 200, 200]);
  });

  test('an overlong account name is refused; a large chat is answered but not stored whole', { timeout: E2E_TIMEOUT_MS }, async () => {
    const long = `${'a'.repeat(300)}@test.mivo`;
    const reg = await svc.request('POST', '/api/auth/register', { body: { account: long, password: 'test-pass-1' } });
    assert.equal(reg.body.error.code, 'account_must_be_phone_or_email');
    assert.equal((await svc.request('POST', '/api/auth/login', { body: { account: long, password: 'test-pass-1' } })).status, 401);
    const { token } = await svc.register();
    const size = () => ['', '-wal'].reduce((sum, s) => sum + (statSync(join(svc.dataDir, `account.sqlite3${s}`), { throwIfNoEntry: false })?.size ?? 0), 0);
    const before = size();
    const chat = await svc.request('POST', '/api/ai/chat/completions', { token,
      body: { model: 'gpt-5.4', messages: [{ role: 'user', content: [{ type: 'text', text: '描述这张图' },
        { type: 'image_url', image_url: { url: `data:image/png;base64,${'A'.repeat(12 * 1024 * 1024)}` } }] }] } });
    assert.equal(chat.status, 200);
    assert.equal(chat.body.mivoBilling.pointsConsumed, 1);
    assert.ok(size() - before < 1024 * 1024, `${size() - before} bytes stored`);
  });

  test('files left by interrupted work are swept at start; recorded media stay', { timeout: E2E_TIMEOUT_MS }, async () => {
    const own = await startAccountService();
    try {
      const { token } = await own.register();
      const made = await own.request('POST', '/api/ai/images/generations', { token, body: { model: 'gpt-image-2', prompt: '雨', n: 1, size: '64x64' } });
      const media = join(own.dataDir, 'media');
      const left = ['0123abcd.png', '4567cdef.mp3.wav', '89abef01.mp3.txt', 'feedbeef.mp4.part'];
      for (const name of left) writeFileSync(join(media, name), 'partial');
      await own.restart({ kill: true });
      assert.deepEqual(readdirSync(media).filter((n) => left.includes(n)), []);
      assert.equal((await fetch(made.body.data[0].url)).status, 200);
      assert.match(own.log(), /removed 4 media files/);
    } finally {
      await own.stop();
    }
  });

  test('twelve readers of a 190 MB upload, a third of them by range: each gets its bytes, and the service holds no copy', { timeout: 120_000 }, async (t) => {
    const own = await startAccountService();
    try {
      const { token } = await own.register();
      const size = 190 * 1024 * 1024;
      // Byte i is i mod 251, so a piece read from the wrong place shows.
      const pattern = Buffer.from(Array.from({ length: 251 }, (_, i) => i));
      const upload = await fetch(`${own.origin}/api/beta/assets`, { method: 'POST', body: Buffer.alloc(size, pattern),
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'video/mp4', 'X-Mivo-File-Name': 'long.mp4' } });
      const { url } = await upload.json();
      const status = `/proc/${own.child().pid}/status`;
      const kb = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(status, 'utf8'))[1]);
      // The upload held its body; the peak is counted again from here.
      writeFileSync(`/proc/${own.child().pid}/clear_refs`, '5');
      const before = kb('VmHWM');
      const reads = await Promise.all(Array.from({ length: 12 }, async (_, i) => {
        const from = i % 3 === 2 ? 1000 * i + 7 : 0;
        const res = await fetch(url, from ? { headers: { Range: `bytes=${from}-` } } : {});
        let length = 0;
        let head = null;
        for await (const chunk of res.body) {
          head ??= chunk.subarray(0, 4);
          length += chunk.length;
        }
        return { status: res.status, range: res.headers.get('content-range'), length, right: head.every((b, k) => b === (from + k) % 251), from };
      }));
      const grown = (kb('VmHWM') - before) / 1024;
      t.diagnostic(`peak resident +${grown.toFixed(1)} MB while 12 readers took ${(12 * size / 1048576).toFixed(0)} MB`);
      for (const r of reads) {
        assert.deepEqual([r.status, r.length, r.right], [r.from ? 206 : 200, size - r.from, true]);
        if (r.from) assert.equal(r.range, `bytes ${r.from}-${size - 1}/${size}`);
      }
      assert.ok(grown < 48, `peak resident +${grown.toFixed(1)} MB`);
      assert.deepEqual(await own.ledger(token), [['grant', 1000, 1000]]);
    } finally {
      await own.stop();
    }
  });
});

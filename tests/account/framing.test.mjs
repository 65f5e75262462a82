// data-safety: guards billing; a request sent behind a badly framed one would be run and charged.
// Requests are framed one way only: a head or a chunked body that two readers could frame
// differently is answered 400 and ends its connection, so a request sent behind it never runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { startAccountService } from '../../frontend/e2e/support/accountService.mjs';

let svc;
before(async () => {
  svc = await startAccountService();
});
after(async () => svc?.stop());

// Sends `bytes` on one connection and reads until the service closes it (the last request asks it
// to): the statuses of its answers.
const exchange = (bytes) => new Promise((ok, fail) => {
  const socket = connect(Number(new URL(svc.origin).port), '127.0.0.1');
  let reply = '';
  socket.setTimeout(20000, () => socket.destroy(new Error(`no end after ${JSON.stringify(reply)}`)));
  socket.on('data', (d) => { reply += d.toString('latin1'); });
  socket.on('error', fail);
  socket.on('close', () => ok([...reply.matchAll(/HTTP\/1\.1 (\d{3}) /g)].map((m) => Number(m[1]))));
  socket.write(bytes);
});

test('a head or a chunked body two readers could frame differently is answered 400 and ends its connection: the request behind it never runs', { timeout: 120_000 }, async () => {
  const a = await svc.register();
  const host = `Host: ${new URL(svc.origin).host}\r\n`;
  const login = JSON.stringify({ account: 'nobody@test.mivo', password: 'not-the-password' });
  const chat = JSON.stringify({ model: 'gpt-5.4', messages: [{ role: 'user', content: '你好' }] });
  // A billed request after the one under test: run, it would be charged.
  const behind = `POST /api/ai/chat/completions HTTP/1.1\r\n${host}Authorization: Bearer ${a.token}\r\n` +
    `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(chat)}\r\nConnection: close\r\n\r\n${chat}`;
  const head = (lines) => `POST /api/auth/login HTTP/1.1\r\n${host}Content-Type: application/json\r\n${lines.join('\r\n')}\r\n\r\n`;
  const n = login.length;
  const chunked = (body) => head(['Transfer-Encoding: chunked']) + body;
  const [one, two] = [login.slice(0, 10), login.slice(10)];
  const hex = (text) => Buffer.byteLength(text).toString(16);
  // [case, bytes before the request behind, answers]
  const cases = [
    ['well formed', head([`Content-Length: ${n}`]) + login, [401, 200]],
    ['a length beside chunked', head([`Content-Length: ${n}`, 'Transfer-Encoding: chunked']) + `0\r\n\r\n${login}`, [400]],
    ['two different lengths', head([`Content-Length: ${n}`, 'Content-Length: 0']) + login, [400]],
    ['a length with a sign', head([`Content-Length: +${n}`]) + login, [400]],
    ['a length as an exponent', head(['Content-Length: 1e1']) + login.slice(0, 10), [400]],
    ['a header folded over two lines', head(['X-Mivo-Project-Id: one', ' two', `Content-Length: ${n}`]) + login, [400]],
    ['a NUL in a header value', head(['X-Mivo-Project-Id: a\0b', `Content-Length: ${n}`]) + login, [400]],
    ['a blank before the colon', head([`Content-Length : ${n}`]) + login, [400]],
    ['a coding other than chunked', head(['Transfer-Encoding: gzip, chunked']) + `0\r\n\r\n`, [400]],
    ['a bare LF ending a line', head([`Content-Length: ${n}`]).replace(`${host}`, host.replace('\r\n', '\n')) + login, [400]],
    ['well formed in chunks, one with an extension', chunked(`${hex(one)};part=1\r\n${one}\r\n${hex(two)}\r\n${two}\r\n0\r\n\r\n`), [401, 200]],
    ['no CRLF after a chunk\'s data', chunked(`${hex(login)}\r\n${login}XX0\r\n\r\n`), [400]],
    ['a chunk extension of 60 KB', chunked(`${hex(login)};${'e'.repeat(60 * 1024)}\r\n${login}\r\n0\r\n\r\n`), [400]],
    ['a bare LF after a chunk size', chunked(`${hex(login)}\n${login}\r\n0\r\n\r\n`), [400]],
    ['a chunk size that is not hex', chunked(`zz\r\n${login}\r\n0\r\n\r\n`), [400]],
  ];
  const got = [];
  for (const [name, bytes] of cases) got.push([name, await exchange(bytes + behind)]);
  assert.deepEqual(got, cases.map(([name, , answers]) => [name, answers]));
  // Only the well-formed cases' chats ran and were charged.
  assert.deepEqual(await svc.ledger(a.token), [['consume', -1, 998], ['consume', -1, 999], ['grant', 1000, 1000]]);
});

// The account and generation service for tests (Vitest, browser and desktop).
//
// `accountService()` uses the test instance on 8787 (scripts/run-tests.sh starts
// one in every sandbox) or starts one on a fresh data folder; it refuses an
// instance that answers without its test control interface.
// `startAccountService()` starts a private instance on a free port (its own
// data folder), for tests that restart the service or must not share it.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../..');
export const SERVICE_BINARY = process.env.MIVO_ACCOUNT_SERVICE ?? join(root, 'build', 'mivo-account-service');
export const DEFAULT_PORT = Number(process.env.MIVO_ACCOUNT_PORT ?? 8787);
// The relay key every harness-started instance accepts.
export const TEST_RELAY_KEY = 'mivo-test-relay-key';

async function health(origin) {
  // A loaded machine can answer late: only a refused connection means nobody listens.
  for (let attempt = 0; attempt < 4; attempt += 1) {
    try {
      const res = await fetch(`${origin}/api/health`, { signal: AbortSignal.timeout(5000) });
      if (!res.ok) return null;
      return await res.json();
    } catch (error) {
      if (error?.cause?.code === 'ECONNREFUSED') return null;
    }
  }
  return null;
}

function launch({ port, dataDir, args = [] }) {
  const child = spawn(SERVICE_BINARY, ['--port', String(port), '--data-dir', dataDir, '--test-control',
    '--relay-key', TEST_RELAY_KEY, ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  const listening = new Promise((ok, fail) => {
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk) => {
      log += chunk;
      const m = /listening on (http:\/\/localhost:(\d+))/.exec(log);
      if (m) ok(Number(m[2]));
    });
    child.once('exit', (code) => fail(new Error(`mivo-account-service exited (${code}): ${log.slice(-500)}`)));
  });
  return { child, listening, log: () => log };
}

function makeHandle(origin, { stop, restart, log } = {}) {
  const json = async (method, path, body, headers = {}) => {
    const res = await fetch(`${origin}${path}`, {
      method,
      headers: { ...(body !== undefined ? { 'Content-Type': 'application/json' } : {}), ...headers },
      body: body !== undefined ? JSON.stringify(body) : undefined,
    });
    const text = await res.text();
    let data = null;
    try {
      data = JSON.parse(text);
    } catch {
      data = text;
    }
    return { status: res.status, headers: res.headers, body: data };
  };
  const control = async (method, op, body) => {
    const path = method === 'GET' ? `/__control/${op}?${new URLSearchParams(body)}` : `/__control/${op}`;
    const r = await json(method, path, method === 'GET' ? undefined : body ?? {});
    if (r.status !== 200) throw new Error(`control ${op} failed: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  };
  const handle = {
    origin,
    relayKey: TEST_RELAY_KEY,
    relayBase: (personality = 'openai') => `${origin}/relay/${personality}`,
    /** A raw JSON request: {status, headers, body}. */
    request: (method, path, { body, token, headers = {} } = {}) =>
      json(method, path, body, { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...headers }),
    /** Registers a fresh account: {token, user, account, password, starBalance}. */
    async register({ account = `t${Date.now().toString(36)}${randomUUID().slice(0, 8)}@test.mivo`, password = 'test-pass-1' } = {}) {
      const r = await json('POST', '/api/auth/register', { account, password });
      if (r.status !== 200) throw new Error(`register failed: ${r.status} ${JSON.stringify(r.body)}`);
      return { ...r.body, account, password };
    },
    async login(account, password) {
      const r = await json('POST', '/api/auth/login', { account, password });
      if (r.status !== 200) throw new Error(`login failed: ${r.status} ${JSON.stringify(r.body)}`);
      return r.body;
    },
    // Test control. `subject` is {token} or {relayKey}.
    /** Arms a fault: {path?, method?, status, code, message, retryAfterMs, pointsBalance, times (0 = until cleared),
     *  action: 'error' | 'hold' (holdMs, after the request was noted) | 'delay' (holdMs, before it is noted: still on its way) |
     *  'drop' (connection dropped before the request is read) | 'cutoff' (answer dropped after the work was recorded) | 'fail' (the next task fails)}. */
    fault: (subject, fault) => control('POST', 'faults', { ...subject, ...fault }),
    clear: (subject = {}) => control('POST', 'clear', subject),
    /** Answer variants: {imageAnswer: 'url'|'b64_json'|'task', musicTracksAtOnce, asyncImages: 404|405,
     *  thinkBlock, taskDelayMs, stickTasks, videoResolution (made and reported at it, e.g. "720p"),
     *  syncWaitMs (how long a billed sync request waits before it answers "processing"),
     *  relayModels (further model ids the OpenAI-compatible relay of a key lists and takes)}. */
    variants: (subject, flags) => control('POST', 'variants', { ...subject, ...flags }),
    chatReplies: (subject, replies) => control('POST', 'chat-replies', { ...subject, replies }),
    /** Wakes held answers and starts stuck tasks (of the subject, or all). */
    release: (subject = {}) => control('POST', 'release', subject),
    expireToken: (token) => control('POST', 'expire-token', { token }),
    addRelayKey: (key) => control('POST', 'relay-keys', { key }),
    grant: (account, points) => control('POST', 'grant', { account, points }),
    setBalance: (account, points) => control('POST', 'set-balance', { account, points }),
    /** {submissions, repeats, runs, charges, refunds, tasks} of an operation id or idempotency key. */
    counters: (requestId) => control('GET', 'counters', { requestId }),
    /** The prompt and media fields ({path, model, prompt, inputs}) of the subject account's last generation requests, oldest first. */
    mediaInputs: async (subject) => (await control('GET', 'media-inputs', subject)).requests,
    /** The clock of attempt limits and reset codes: {stop: true | false, advanceMs}; answers its time. */
    clock: async (change) => (await control('POST', 'clock', change)).now,
    resetCode: async (account) => (await control('GET', 'reset-code', { account })).code,
    balance: async (account) => (await control('GET', 'balance', { account })).starBalance,
    /** The account's points record, oldest last: [[type, stars, balanceAfter], ...]. */
    ledger: async (token) => (await json('GET', '/api/stars/transactions?limit=200', undefined, { Authorization: `Bearer ${token}` }))
      .body.items.map((i) => [i.type, i.stars, i.balanceAfter]),
    stop: stop ?? (async () => {}),
    restart,
    log: log ?? (() => ''),
  };
  return handle;
}

/** A private instance on a free port with its own data folder; `stop()` removes it. */
export async function startAccountService({ port = 0, args = [], dataDir } = {}) {
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'mivo-account-'));
  let proc = launch({ port, dataDir: dir, args });
  let actualPort = await proc.listening;
  const origin = `http://localhost:${actualPort}`;
  const stopProcess = async (signal = 'SIGTERM') => {
    if (proc.child.exitCode !== null || proc.child.signalCode !== null) return;
    const exited = new Promise((ok) => proc.child.once('exit', ok));
    proc.child.kill(signal);
    await exited;
  };
  const handle = makeHandle(origin, {
    stop: async () => {
      await stopProcess();
      if (!dataDir) rmSync(dir, { recursive: true, force: true });
    },
    // Stops (SIGKILL with `{kill: true}`) and starts again on the same port and data folder.
    restart: async ({ kill = false } = {}) => {
      await stopProcess(kill ? 'SIGKILL' : 'SIGTERM');
      proc = launch({ port: actualPort, dataDir: dir, args });
      await proc.listening;
    },
    log: () => proc.log(),
  });
  handle.dataDir = dir;
  // The running process, for tests that time its stop.
  handle.child = () => proc.child;
  // Lets the test process end while the instance runs; `kill` then stops it on exit.
  handle.unref = () => {
    proc.child.unref();
    proc.child.stderr.unref?.();
  };
  // Synchronous stop for process exit.
  handle.kill = () => {
    if (proc.child.exitCode === null) proc.child.kill('SIGKILL');
    if (!dataDir) rmSync(dir, { recursive: true, force: true });
  };
  return handle;
}

let shared = null;

/** The shared test instance on 8787: an answering one with test control, else one started here. */
export async function accountService() {
  if (shared) return shared;
  shared = (async () => {
    const origin = `http://localhost:${DEFAULT_PORT}`;
    const h = await health(`http://127.0.0.1:${DEFAULT_PORT}`);
    if (h) {
      if (!h.testControl) throw new Error(`the account service on ${DEFAULT_PORT} runs without --test-control; refusing to use it`);
      return makeHandle(origin);
    }
    try {
      const started = await startAccountService({ port: DEFAULT_PORT });
      started.unref();
      process.once('exit', () => started.kill());
      return started;
    } catch (error) {
      // Another test process may have started it at the same moment.
      const again = await health(`http://127.0.0.1:${DEFAULT_PORT}`);
      if (again?.testControl) return makeHandle(origin);
      throw error;
    }
  })();
  return shared;
}

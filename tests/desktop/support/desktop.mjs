// Desktop end-to-end harness: starts the real binary under WebKitWebDriver (the
// tests run inside scripts/sandbox.sh, so there is a display) and drives it over
// the W3C WebDriver protocol with Node's fetch.
//
//   const app = await startDesktop();           // page mivo://app/index.html loaded
//   await app.script('return document.title');  // synchronous script
//   await app.asyncScript('const done = arguments[arguments.length - 1]; ...');
//   await app.invoke('get_api_key', {});        // through the real bridge: { ok, value | error }
//   const status = await app.close();           // closes the window, resolves the exit status
//
// The app starts signed in: a fresh account of the test account service (one per
// profile) is seeded into the page's storage before the app's page loads;
// `app.account` is it and `app.prefix` its storage prefix. `signedIn: false` skips it.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { accountService } from '../../../frontend/e2e/support/accountService.mjs';
import { accountPrefix, signInScript } from '../../../frontend/e2e/support/session.mjs';
import { pollUntil, sleep } from '../../../frontend/e2e/support/poll.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));

/**
 * Starts an X server of this process's own (files run side by side) and answers its display
 * name. It never resets: a window started as the last one closes would find no display.
 */
async function ownDisplay() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let log = '';
  x.stderr.on('data', (d) => { log += d; });
  const number = await new Promise((ok, fail) => {
    let out = '';
    x.stdio[3].on('data', (d) => { out += d; if (out.includes('\n')) ok(out.trim()); });
    x.once('exit', (code) => fail(new Error(`Xvfb ended (${code}) before it named its display: ${log}`)));
  });
  process.on('exit', () => x.kill('SIGKILL'));
  // The server lives as long as this process, without keeping it open.
  x.stderr.unref();
  x.stdio[3].unref();
  x.unref();
  return `:${number}`;
}

// MIVO_OWN_DISPLAY=1: the windows of this file (and the X tools its tests call) use a display no other file shares.
if (process.env.MIVO_OWN_DISPLAY === '1') process.env.DISPLAY = await ownDisplay();

export const ROOT = process.env.MIVO_ROOT ?? resolve(here, '../../..');
export const BINARY = process.env.MIVO_BINARY ?? join(ROOT, 'build/mivo');
export const APP_URL = 'mivo://app/index.html';

export async function freePort() {
  const srv = createServer();
  await new Promise((ok) => srv.listen(0, '127.0.0.1', ok));
  const { port } = srv.address();
  await new Promise((ok) => srv.close(ok));
  return port;
}

export { sleep };

// A wait's bound is for a hang, not for speed: however short a test names it, a loaded machine
// gets two minutes for the outcome before the wait fails.
const WAIT_FLOOR_MS = 120000;
export const until = (check, what, ms = WAIT_FLOOR_MS) => pollUntil(check, what, Math.max(ms, WAIT_FLOOR_MS));

/**
 * Polls `check` until it answers something truthy, clicking `target` while it does not, at most
 * once a second: two clicks within the page's 400 ms would be a double press (a media node's
 * opens its workbench, a text node's its editing).
 */
export function clickUntil(app, target, check, what, ms) {
  let clickedAt = -Infinity;
  return until(async () => {
    const v = await check();
    if (v || performance.now() - clickedAt < 1000) return v;
    clickedAt = performance.now();
    await app.click(target);
    return false;
  }, what, ms);
}

/**
 * Waits until the element at `selector` holds still (no animation of its own running, its box and the
 * opacity it is shown at unchanged over five looks 20 ms apart): an animation has ended, however
 * long the machine took for it.
 */
export const holdsStill = (app, selector, what = `${selector} at rest`, ms = 30000) =>
  until(() => app.asyncScript(`const done = arguments[arguments.length - 1];
    const look = () => { const e = document.querySelector(arguments[0]); if (!e || e.getAnimations().some((a) => a.playState === 'running')) return null;
      let shown = 1; for (let a = e; a; a = a.parentElement) shown *= Number(getComputedStyle(a).opacity);
      const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height, shown].join(); };
    const first = look(); let frames = 0;
    const step = () => { if (first === null || look() !== first) return done(false); if (++frames === 5) return done(true); setTimeout(step, 20); };
    setTimeout(step, 20);`, [selector]), what, ms);

/** One WebDriver action chain of the mouse, with `keys` (a key chain) ticking beside it. */
export const pointer = (app, actions, keys) =>
  app.wd('POST', `/session/${app.sessionId}/actions`, {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }, ...(keys ? [{ type: 'key', id: 'keys', actions: keys }] : [])],
  });

/** Resizes the window and waits until the page has the new size. */
export async function setWindowSize(app, width, height) {
  await app.wd('POST', `/session/${app.sessionId}/window/rect`, { width, height });
  await until(async () => {
    const [w, h] = await app.script('return [innerWidth, innerHeight]');
    return Math.abs(w - width) <= 2 && Math.abs(h - height) <= 40;
  }, `a ${width}×${height} window`, 10000);
  await sleep(300);
}

/** The X window tree (names, sizes) of the test display. */
export const xWindowTree = () => execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });

/**
 * Page script defining `pageRect(element)`: its rectangle in page pixels under any CSS zoom
 * (WebKitGTK reports a rectangle under `zoom` in the zoomed subtree's own pixels).
 */
export const pageRectSource = `const pageRect = (() => {
    const probe = document.createElement('div'); probe.style.cssText = 'position:fixed;zoom:0.5;visibility:hidden';
    const inner = document.createElement('div'); inner.style.cssText = 'width:100px;height:10px'; probe.appendChild(inner); document.body.appendChild(probe);
    const local = inner.getBoundingClientRect().width > 75; probe.remove();
    return (e) => { let z = 1; if (local) for (let p = e; p; p = p.parentElement) { const v = parseFloat(getComputedStyle(p).zoom); if (v > 0) z *= v; }
      const r = e.getBoundingClientRect(); return { left: r.left * z, top: r.top * z, right: r.right * z, bottom: r.bottom * z }; };
  })();`;

/**
 * Where the middle of the element at `selector` lies in the app's window, in X pixels from its
 * top left corner: the page fills the window, whose device pixels are CSS pixels times
 * devicePixelRatio (GDK_SCALE). Answers [x, y, the window's title]; null while the element is
 * not there.
 */
export async function windowCentre(app, selector) {
  const at = await app.script(`${pageRectSource} const e = document.querySelector(arguments[0]); if (!e) return null;
    const r = pageRect(e); return [(r.left + r.right) / 2 * devicePixelRatio, (r.top + r.bottom) / 2 * devicePixelRatio, document.title]`, [selector]);
  return at && [Math.round(at[0]), Math.round(at[1]), at[2]];
}

/** Where the middle of the element at `selector` lies on the X screen (root pixels), for xdotool. Null while the element is not there. */
export async function screenCentre(app, selector) {
  const at = await windowCentre(app, selector);
  if (!at) return null;
  const [x, y, title] = at;
  // The window's absolute origin, the last "+x+y" of its line in the tree.
  const line = xWindowTree().split('\n').find((l) => l.includes(`"${title}"`));
  const [ox, oy] = (line && /\+(-?\d+)\+(-?\d+)\s*$/.exec(line)?.slice(1).map(Number)) || [0, 0];
  return [ox + x, oy + y];
}

/**
 * A private HOME / XDG tree; pass the same one to two runs to test persistence. A test may set
 * `binary`, a program that runs BINARY in a changed setting (see mountSpace.mjs), for its starts.
 */
export async function makeProfile() {
  const dir = await mkdtemp(join(tmpdir(), 'mivo-desktop-'));
  const env = {
    HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'),
    XDG_CONFIG_HOME: join(dir, 'config'),
  };
  for (const d of Object.values(env)) await mkdir(d, { recursive: true });
  // The web processes may still be writing caches for a moment after the exit.
  const apps = new Set();
  // A test that failed before closing its app still ends it here, so no window outlives the run.
  const remove = async () => {
    for (const app of [...apps]) await app.close().catch(() => undefined);
    if (process.env.MIVO_KEEP_PROFILES === '1') return;
    await rm(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }).catch(() => undefined);
  };
  return { dir, env, remove, apps };
}

/** Each process's parent, by process id. */
function parents() {
  const parentOf = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parentOf.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      /* gone meanwhile */
    }
  }
  return parentOf;
}

/** Whether `pid` is `root` or below it in the tree of `parentOf`. */
const reaches = (parentOf, pid, root) => {
  for (let p = pid; p; p = parentOf.get(p)) if (p === root) return true;
  return false;
};

const procText = (path) => {
  try {
    return readFileSync(path, 'utf8').trim();
  } catch {
    return '?';
  }
};

/**
 * Where the app and its children wait: their threads by name and kernel wait, and each main
 * thread's stack where gdb is there. Said when the page leaves a call unanswered (a hang is otherwise mute).
 */
function waitReport(root) {
  const parentOf = parents();
  const out = [];
  for (const pid of [...parentOf.keys()].filter((pid) => reaches(parentOf, pid, root))) {
    out.push(`${pid} ${procText(`/proc/${pid}/comm`)}:`);
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    const waits = new Map();
    for (const t of tasks) {
      const wait = `${procText(`/proc/${pid}/task/${t}/comm`)} ${procText(`/proc/${pid}/task/${t}/wchan`)}`;
      waits.set(wait, (waits.get(wait) ?? 0) + 1);
    }
    for (const [wait, n] of waits) out.push(`  ${wait}${n > 1 ? ` ×${n}` : ''}`);
    try {
      out.push(execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'bt 30'], { encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'ignore'] })
        .split('\n').filter((l) => l.startsWith('#')).map((l) => `  ${l}`).join('\n'));
    } catch {
      /* no gdb here, or the process ended */
    }
  }
  return out.join('\n');
}

/**
 * The app process below `root` in the process tree, or null: the one running BINARY whose
 * parent does not. A child the app is starting (WebKit's page and network processes, a
 * spawned tool) runs BINARY too between its fork and its exec, and after the process ids
 * wrap round it may come first.
 */
export function appPid(root) {
  const parentOf = parents();
  const below = (pid) => reaches(parentOf, parentOf.get(pid), root);
  const binary = realpathSync(BINARY);
  const runsBinary = (pid) => {
    try {
      return readlinkSync(`/proc/${pid}/exe`) === binary;
    } catch {
      return false; // not ours to read, or gone
    }
  };
  for (const pid of parentOf.keys()) if (below(pid) && runsBinary(pid) && !runsBinary(parentOf.get(pid))) return pid;
  return null;
}

// The status record-exit.sh wrote, or null while it is being written: the file exists, empty,
// between the shell's open and its write, and read then it answered 0 for a killed app.
const exitStatusIn = (text) => (/^\d+\n$/.test(text) ? Number(text) : null);

// A session the driver has not opened by then is not coming (the app died or hung at start).
const SESSION_START_MS = 90000;
// A closed window whose process has not ended by then is not ending.
const CLOSE_MS = 120000;
// A call the page has not answered by then is reported with where the app's processes wait.
const STALL_MS = 120000;

/** One WebDriver call: { ok, value }. */
async function request(base, method, path, body, timeoutMs) {
  const res = await fetch(base + path, {
    method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
    signal: timeoutMs ? AbortSignal.timeout(timeoutMs) : undefined,
  });
  const json = await res.json();
  return { ok: res.ok, value: json.value };
}

/** Waits for the driver to answer, then opens the session that starts the app. */
async function openSession(base, driverLog) {
  for (const end = Date.now() + SESSION_START_MS; ; ) {
    try {
      await request(base, 'GET', '/status', undefined, 5000);
      break;
    } catch {
      if (Date.now() > end) throw new Error(`WebKitWebDriver did not start: ${driverLog()}`);
      await sleep(50);
    }
  }
  const res = await request(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: join(here, 'record-exit.sh'), args: ['--automation'] } } },
  }, SESSION_START_MS).catch((e) => ({ ok: false, value: `${e.message}; driver log: ${driverLog().slice(-2000)}` }));
  if (!res.ok) throw new Error(`POST /session: ${JSON.stringify(res.value)}`);
  return res.value;
}

/**
 * Ends a driver and the app it started: `appPidNow` names the app, 0 leaves it alone, and
 * undefined finds it below the driver (a window whose session never opened keeps both alive).
 */
async function endDriver(driver, appPidNow) {
  const pid = appPidNow ?? appPid(driver.pid);
  driver.kill('SIGKILL');
  if (driver.exitCode === null && driver.signalCode === null) await new Promise((ok) => driver.once('exit', ok));
  if (pid) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) === realpathSync(BINARY)) process.kill(pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
  driver.stderr.destroy();
}

export async function startDesktop({ profile, env = {}, url = APP_URL, signedIn = true, storage = {} } = {}) {
  const own = profile ? null : await makeProfile();
  const prof = profile ?? own;
  let driver, driverLog, base, exitFile, session;
  const logListeners = new Set();
  for (let attempt = 1; ; attempt++) {
    const port = await freePort();
    exitFile = join(prof.dir, `exit-${port}`);
    // An earlier start of this profile may have had the same port.
    rmSync(exitFile, { force: true });
    // The sandbox has no sound device: an audio sink with nowhere to play now and then held a video's clock.
    driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX', ...process.env, ...prof.env, NO_AT_BRIDGE: '1', MIVO_BINARY: prof.binary ?? BINARY, MIVO_EXIT_FILE: exitFile, ...env },
      stdio: ["ignore", "ignore", "pipe"],
    });
    driverLog = '';
    const log = driver;
    log.stderr.on('data', (d) => {
      if (driver === log) driverLog += d;
      if (process.env.MIVO_DESKTOP_LOG) process.stderr.write(d);
      for (const heard of logListeners) heard();
    });
    base = `http://127.0.0.1:${port}`;
    try {
      session = await openSession(base, () => driverLog);
      break;
    } catch (e) {
      await endDriver(driver);
      if (attempt === 2) {
        if (own) await own.remove();
        throw e;
      }
      console.log(`the driver opened no session (${e.message}); starting the app once more`);
    }
  }
  // The driver deletes the session when the page's web process ends (crashed, or killed
  // for its memory): every later call of the session answers "invalid session id". What
  // the app said about it on stderr (its own lines start with "mivo:") goes with the error.
  let goneMessage = null;
  const pageGone = () => (goneMessage === null ? null : driverLog.split('\n').filter((l) => l.startsWith('mivo:')).join('; ') || goneMessage);
  async function wd(method, path, body, timeoutMs) {
    const stalled = setTimeout(() => console.log(`WebDriver ${method} ${path} unanswered for ${STALL_MS / 1000} s; the app's processes wait here:\n${waitReport(startedPid)}`), STALL_MS);
    const json = await request(base, method, path, body, timeoutMs).catch((e) => {
      throw new Error(`WebDriver ${method} ${path}: ${e.message}`);
    }).finally(() => clearTimeout(stalled));
    if (!json.ok) {
      if (json.value?.error === 'invalid session id' && path.startsWith('/session/')) goneMessage ??= json.value.message || 'the session was deleted';
      throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}${goneMessage === null ? '' : ` (the page is gone: ${pageGone()})`}`);
    }
    return json.value;
  }
  const sid = session.sessionId;
  const s = (p) => `/session/${sid}${p}`;
  // Known now, so a window whose page crashed or hung can still be ended.
  const startedPid = appPid(driver.pid);
  // Scripts may run as long as a test's own time-outs allow (long edit scripts on a loaded machine).
  await wd('POST', s('/timeouts'), { script: 600000 });
  const app = {
    sessionId: sid,
    wd,
    exitFile,
    profile: prof,
    navigate: (u) => wd('POST', s('/url'), { url: u }),
    url: () => wd('GET', s('/url')),
    title: () => wd('GET', s('/title')),
    script: (script, args = []) => wd('POST', s('/execute/sync'), { script, args }),
    asyncScript: (script, args = []) => wd('POST', s('/execute/async'), { script, args }),
    /** Calls a command through the page's bridge; never throws for a rejection. */
    invoke: (cmd, args = {}) =>
      wd('POST', s('/execute/async'), {
        script: `const done = arguments[arguments.length - 1];
          window.__MIVO_BRIDGE__.invoke(arguments[0], arguments[1]).then(
            (v) => done({ ok: true, value: v instanceof Uint8Array ? { bytes: Array.from(v) } : v }),
            (e) => done({ ok: false, error: e, type: typeof e }));`,
        args: [cmd, args],
      }),
    /** Null while the page lives; once its web process has ended, what is known of why. */
    pageGone,
    /** What the app and its driver wrote on stderr so far. */
    log: () => driverLog,
    /**
     * Resolves with the first match of `pattern` in the log after its first `from` characters,
     * as the line arrives (no poll); rejects after `timeoutMs`.
     */
    logLine(pattern, from = 0, timeoutMs = 120000) {
      return new Promise((resolve, reject) => {
        const heard = () => {
          const m = driverLog.slice(from).match(pattern);
          if (m) end(() => resolve(m));
        };
        const timer = setTimeout(() => end(() => reject(new Error(`no line ${pattern} in the app's log: ${driverLog.slice(from).slice(-2000)}`))), timeoutMs);
        const end = (then) => {
          clearTimeout(timer);
          logListeners.delete(heard);
          then();
        };
        logListeners.add(heard);
        heard();
      });
    },
    /** The app process's id (the binary started under the driver), for tests that kill it. */
    pid: () => appPid(driver.pid),
    switchToFrame: (id) => wd('POST', s('/frame'), { id }),
    switchToParent: () => wd('POST', s('/frame/parent'), {}),
    screenshot: () => wd('GET', s('/screenshot')),
    /** A real WebDriver click (a user gesture) on the first match; false when none is there or it takes no click yet. */
    async click(selector) {
      const found = await wd('POST', s('/element'), { using: 'css selector', value: selector }).catch(() => null);
      if (!found) return false;
      return wd('POST', s(`/element/${Object.values(found)[0]}/click`), {}).then(() => true, () => false);
    },
    /** Closes the window, waits for the process to end and resolves its exit status; a later call answers the same. */
    close() {
      closing ??= closeOnce();
      return closing;
    },
  };
  let closing = null;
  async function closeOnce() {
    prof.apps?.delete(app);
    // A window whose page is gone is not closed by the driver: no status to wait for.
    const gone = goneMessage !== null;
    try {
      await wd('DELETE', s('/window'), undefined, 15000);
    } catch {
      /* the session may already be gone with the window */
    }
    // The app saves what is pending before it ends: up to two minutes on a loaded machine.
    let status = null;
    for (const end = Date.now() + (gone ? 0 : CLOSE_MS); status === null; ) {
      status = await readFile(exitFile, 'utf8').then(exitStatusIn, () => null);
      if (status !== null || Date.now() > end) break;
      await sleep(50);
    }
    await wd('DELETE', `/session/${sid}`, undefined, 15000).catch(() => undefined);
    // A window that did not end (its page crashed or hung) would keep the driver's pipe and the run open.
    await endDriver(driver, status === null ? startedPid ?? 0 : 0);
    if (own) await own.remove();
    return status;
  }
  prof.apps?.add(app);
  if (url && signedIn) {
    prof.account ??= await (await accountService()).register();
    app.account = prof.account;
    app.prefix = accountPrefix(prof.account);
    // A static file of the app origin runs none of the app: seed its storage there.
    await app.navigate(new URL('/logo.svg', url).href);
    await app.script(signInScript(prof.account));
    // Settings the user made before (`storage`: scoped key names and their values).
    const seeded = Object.entries(storage);
    if (seeded.length) await app.script('for (const [name, value] of arguments[0]) localStorage.setItem(`${arguments[1]}_${name}`, value); return null', [seeded, app.prefix]);
  }
  if (url) {
    await app.navigate(url);
    for (const end = Date.now() + SESSION_START_MS; Date.now() < end; ) {
      if (await app.script('return document.readyState === "complete"')) break;
      await sleep(50);
    }
  }
  return app;
}

// scripts/run-app.sh as a user runs it: in a terminal of its own (a real pseudo-terminal,
// support/terminal.py), on a machine without a display. The build steps are left out: a tree of
// its own holds the real scripts, steps that do nothing and the test build's binaries.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, symlinkSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT } from './desktop.mjs';
import { E2E_TIMEOUT_MS } from '../../../frontend/e2e/support/testTimeout.mjs';

/**
 * What is left of a test's time-out (less a margin for its clean-up), as a function: its waits
 * end within it, so the one that hangs is named before the runner's time-out cuts the test.
 */
export function timeLeft(ms = E2E_TIMEOUT_MS) {
  const end = Date.now() + ms - 20_000;
  return () => Math.max(0, end - Date.now());
}

/** A tree whose scripts/run-app.sh is the real one and whose build-app/ holds build/'s binaries; the app's stderr goes to `appLog`. */
export function runAppTree() {
  const dir = mkdtempSync(join(tmpdir(), 'mivo-run-app-'));
  mkdirSync(join(dir, 'scripts'));
  mkdirSync(join(dir, 'build-app'));
  for (const script of ['run-app.sh', 'keep-account-service.sh']) symlinkSync(join(ROOT, 'scripts', script), join(dir, 'scripts', script));
  for (const step of ['install-deps.sh', 'build.sh']) writeFileSync(join(dir, 'scripts', step), 'exit 0\n');
  const appLog = join(dir, 'app.log');
  writeFileSync(join(dir, 'build-app/mivo'), `#!/bin/sh\nexec ${JSON.stringify(join(ROOT, 'build/mivo'))} "$@" 2>>${JSON.stringify(appLog)}\n`, { mode: 0o755 });
  symlinkSync(join(ROOT, 'build/mivo-account-service'), join(dir, 'build-app/mivo-account-service'));
  return { dir, appLog, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Resolves with `check()`'s first truthy answer, tried at each change below `dir`, or with null
 * after `ms`: an inotify watch on `dir` and on each folder below it, added as folders appear (no
 * poll). Node's recursive watch, which watches each file, misses a file replaced by a rename.
 */
export function whenBelow(dir, check, ms) {
  return new Promise((ok, fail) => {
    const watchers = new Map();
    let done = false;
    const finish = (settle) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      for (const w of watchers.values()) w.close();
      settle();
    };
    // A folder's watch tells each change of its entries, files written in place included.
    const cover = (folder) => {
      if (!watchers.has(folder)) {
        try {
          const w = watch(folder, look);
          w.on('error', () => { w.close(); watchers.delete(folder); });
          watchers.set(folder, w);
        } catch {
          return; // gone meanwhile
        }
      }
      let entries = [];
      try {
        entries = readdirSync(folder, { withFileTypes: true });
      } catch {
        /* gone meanwhile */
      }
      for (const e of entries) if (e.isDirectory()) cover(join(folder, e.name));
    };
    function look() {
      if (done) return;
      cover(dir);
      let answer;
      try {
        answer = check();
      } catch (e) {
        finish(() => fail(e));
        return;
      }
      if (answer) finish(() => ok(answer));
    }
    const timer = setTimeout(() => finish(() => ok(null)), ms);
    look();
  });
}

// Made before the app starts and awaited later: a failure meanwhile is not an unhandled one.
const awaitedLater = (promise) => {
  promise.catch(() => undefined);
  return promise;
};

/**
 * Resolves once the app's page runs in the fresh `profile`: it has made its web storage (no
 * poll). From then on the app takes a signal through its own close. Fails after `ms`.
 */
export function pageRuns(profile, ms = 120_000) {
  const dir = join(profile.env.XDG_DATA_HOME, 'com.mivo.studio/webview/localstorage');
  const made = () => existsSync(dir) && readdirSync(dir).length > 0;
  return awaitedLater(whenBelow(profile.env.XDG_DATA_HOME, made, ms).then((yes) => {
    if (!yes) throw new Error(`the app's page making its web storage (${dir}): not within ${ms} ms`);
  }));
}

/**
 * Resolves once the app started after this call has read the project in `folder` for its page:
 * the shell puts its record of the file beside it (a rename of .project-write.json, told by an
 * inotify watch). A profile a session of the harness left has its web storage already, so that
 * is no sign of this app's page. Fails after `ms`.
 */
export function readsProject(folder, ms = 120_000) {
  return awaitedLater(new Promise((ok, fail) => {
    const watcher = watch(folder, (event, name) => {
      if (event !== 'rename' || name !== '.project-write.json') return;
      end();
      ok();
    });
    const timer = setTimeout(() => {
      end();
      fail(new Error(`the app's read of the project in ${folder} (its record .project-write.json put in place): not within ${ms} ms`));
    }, ms);
    const end = () => { clearTimeout(timer); watcher.close(); };
  }));
}

/** A network of its own (loopback only, so its 127.0.0.1:8787 is free), for as long as this process lives. */
export async function ownNetwork() {
  const holder = spawn('unshare', ['-n', 'setpriv', '--pdeathsig', 'KILL', 'sh', '-c', 'ip link set lo up && echo up && exec sleep infinity'], { stdio: ['ignore', 'pipe', 'inherit'] });
  // Said from inside the new network once its loopback is up.
  await new Promise((ok, fail) => {
    holder.stdout.once('data', ok);
    holder.once('exit', (code) => fail(new Error(`the network of its own did not come up (${code})`)));
  });
  return { enter: ['nsenter', '-t', String(holder.pid), '-n'], end: () => holder.kill('SIGKILL') };
}

/**
 * `bash scripts/run-app.sh` of `tree` in a terminal, with `profile`'s folders and no display;
 * `network` (ownNetwork()) runs it there. What it writes to the terminal is `text()`; every
 * process it starts is below the terminal, which tells each one's end as it happens. Its waits
 * end, named, after the time `left()` answers (timeLeft()) unless given a time of their own.
 */
export function runAppInTerminal(tree, profile, network = null, left = () => 120_000) {
  const env = { ...process.env, ...profile.env, NO_AT_BRIDGE: '1', GST_PLUGIN_FEATURE_RANK: 'fakeaudiosink:MAX' };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'XAUTHORITY']) delete env[name];
  const command = ['python3', join(ROOT, 'tests/desktop/support/terminal.py'), 'bash', join(tree.dir, 'scripts/run-app.sh')];
  const argv = network ? [...network.enter, ...command] : command;
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['pipe', 'pipe', 'inherit', 'pipe'] });
  let text = '';
  let events = '';
  const heard = new Set();
  const tell = () => { for (const f of [...heard]) f(); };
  child.stdout.on('data', (d) => { text += d; tell(); });
  const ended = new Map();
  let allEnded = null;
  let alive = null;
  child.stdio[3].on('data', (d) => {
    events += d;
    let nl;
    while ((nl = events.indexOf('\n')) >= 0) {
      const line = events.slice(0, nl);
      events = events.slice(nl + 1);
      const [word, ...rest] = line.split(' ');
      if (word === 'ended') ended.set(Number(rest[0]), { status: Number(rest[1]), name: rest[2], at: Date.now() });
      if (word === 'all-ended') allEnded = Date.now();
      if (word === 'alive') alive = rest;
    }
    tell();
  });
  child.once('exit', tell);
  /** Resolves with `check()`'s first truthy answer, tried at each thing the terminal tells; fails after `ms`. */
  const when = (check, what, ms) => new Promise((ok, fail) => {
    const timer = setTimeout(() => { heard.delete(look); fail(new Error(`${what}: not within ${ms} ms; the terminal showed:\n${text}`)); }, ms);
    const look = () => {
      const answer = check();
      if (!answer) return;
      clearTimeout(timer);
      heard.delete(look);
      ok(answer);
    };
    heard.add(look);
    look();
  });
  const send = (line) => child.stdin.write(`${line}\n`);
  const term = {
    text: () => text,
    ended,
    /** The first match of `pattern` in what the terminal shows. */
    shows: (pattern, ms = left()) => when(() => pattern.exec(text), `the terminal showing ${pattern}`, ms),
    /** Closes the terminal, as closing its window does. */
    close: () => send('close'),
    /** Types bytes into it: '03' is Ctrl+C. */
    type: (hex) => send(`type ${hex}`),
    /** Resolves when process `pid` (one the terminal started or took over) has ended. */
    endOf: (pid, ms = left()) => when(() => ended.get(pid), `the end of process ${pid}`, ms),
    /** The processes still running below the terminal, as [pid, name] pairs. */
    async list() {
      alive = null;
      send('list');
      const words = await when(() => alive, 'the list of processes', 10_000);
      return words.flatMap((w, i) => (i % 2 ? [] : [[Number(w), words[i + 1]]]));
    },
    /** Resolves when the script and everything it started have ended; names what still runs when `ms` pass first. */
    async allEnded(ms = left()) {
      try {
        return await when(() => allEnded, 'every process of the run ended', ms);
      } catch (e) {
        const left = await term.list().catch(() => null);
        e.message = `${e.message}\nstill running: ${left ? left.map((p) => p.join(' ')).join(', ') : '?'}`;
        throw e;
      }
    },
    /** Ends whatever still runs (a failed test). */
    kill: () => { child.stdin.end(); },
  };
  return term;
}

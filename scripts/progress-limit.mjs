// progress-limit.mjs --name NAME --quiet S --what WHAT [--lines REGEX] -- CMD...: runs a stage of
// scripts/run-tests.sh in a session of its own and stops it when it makes no progress for S
// seconds (a hang), however long it has run, or when the run's time is up (MIVO_DEADLINE, in ms
// since the epoch). Progress is a WHAT that ended: a line of its output matching REGEX (a build
// step, a native test, a unit test file) or a line added to its progress file (MIVO_PROGRESS,
// which scripts/test-exit.mjs writes as each node test ends). A stop goes to every process the
// stage started, also those that made sessions of their own (each carries MIVO_STAGE_TOKEN):
// SIGTERM first, so that the stage's own clean-up (scripts/with-account-service.sh) runs, then
// SIGKILL. Whatever the stage left running when it ended is ended and named too. A stop is
// written to $RESULTS/NAME.stage, which summarize-results.mjs counts as a failure; the exit
// status is then 124. The stage's exit status goes to $RESULTS/NAME.exit, so that a failure its
// reports do not show (a build, a type check, a service that did not start) is counted too; its
// suites find its name in MIVO_STAGE.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { readdirSync, readFileSync, watch, writeFileSync } from 'node:fs';
import { constants } from 'node:os';
import { join } from 'node:path';

const args = process.argv.slice(2);
const end = args.indexOf('--');
const flag = (name) => {
  const i = args.indexOf(`--${name}`);
  return i >= 0 && i < end ? args[i + 1] : undefined;
};
const name = flag('name');
const quietS = Number(flag('quiet'));
const what = flag('what') ?? 'step';
const lines = flag('lines') ? new RegExp(flag('lines')) : null;
const command = args.slice(end + 1);
if (end < 0 || !name || !(quietS > 0) || command.length === 0) {
  console.error('usage: progress-limit.mjs --name NAME --quiet SECONDS --what WHAT [--lines REGEX] -- CMD...');
  process.exit(2);
}
const results = process.env.RESULTS;
const deadline = Number(process.env.MIVO_DEADLINE) || Infinity;
if (Date.now() >= deadline) {
  console.log(`== ${name}: not run: the run's time was up`);
  if (results) writeFileSync(join(results, `${name}.stage`), 'not run: the run\'s time was up\n');
  process.exit(124);
}
const token = randomUUID();
const progressFile = results ? join(results, `${name}.progress`) : null;
if (progressFile) writeFileSync(progressFile, '');

const started = Date.now();
let lastProgress = started;
let longestWait = 0;
const progressed = () => {
  const now = Date.now();
  longestWait = Math.max(longestWait, now - lastProgress);
  lastProgress = now;
  armQuiet();
};

const env = { ...process.env, MIVO_STAGE_TOKEN: token, MIVO_STAGE: name, ...(progressFile ? { MIVO_PROGRESS: progressFile } : {}) };
const child = spawn(command[0], command.slice(1), { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
for (const [from, to] of [[child.stdout, process.stdout], [child.stderr, process.stderr]]) {
  let partial = '';
  from.on('data', (chunk) => {
    to.write(chunk);
    if (!lines) return;
    const text = partial + chunk;
    const all = text.split('\n');
    partial = all.pop();
    // Colours (vitest's) are no part of the line.
    if (all.some((l) => lines.test(l.replace(/\x1b\[[0-9;]*m/g, '')))) progressed();
  });
}
const watcher = progressFile ? watch(progressFile, progressed) : null;

/** The processes the stage started that still run, as [pid, name] pairs. */
function stageProcesses() {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`MIVO_STAGE_TOKEN=${token}`)) continue;
      found.push([Number(entry), readFileSync(`/proc/${entry}/comm`, 'utf8').trim()]);
    } catch {
      /* ended meanwhile, or not ours to read */
    }
  }
  return found;
}
function signalAll(sig) {
  try {
    process.kill(-child.pid, sig);
  } catch {
    /* the group has ended */
  }
  for (const [pid] of stageProcesses()) {
    try {
      process.kill(pid, sig);
    } catch {
      /* ended meanwhile */
    }
  }
}

let stopped = null;
let quietTimer = null;
function armQuiet() {
  clearTimeout(quietTimer);
  quietTimer = setTimeout(() => stop(`no ${what} ended in ${quietS} s`), quietS * 1000);
}
function stop(reason) {
  if (stopped || child.exitCode !== null || child.signalCode !== null) return;
  stopped = reason;
  console.log(`\n== ${name}: stopped after ${Math.round((Date.now() - started) / 1000)} s: ${reason}`);
  if (results) writeFileSync(join(results, `${name}.stage`), `stopped: ${reason}\n`);
  signalAll('SIGTERM');
  // The stage's clean-up has this long; then nothing of it is left.
  setTimeout(() => signalAll('SIGKILL'), 20_000).unref();
}
armQuiet();
if (Number.isFinite(deadline)) setTimeout(() => stop('the run\'s time was up'), deadline - Date.now()).unref();
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => stop(`${sig} to the run`));

const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const streamsClosed = new Promise((ok) => child.once('close', ok));
child.once('exit', async (code, sig) => {
  clearTimeout(quietTimer);
  const took = Math.round((Date.now() - started) / 1000);
  longestWait = Math.max(longestWait, Date.now() - lastProgress);
  // What outlived the stage: a moment to end by itself (a bus's daemons follow the bus), then it
  // is ended (it may hold the stage's output open too).
  let left = stageProcesses();
  if (left.length) {
    await sleep(2000);
    left = stageProcesses();
  }
  if (left.length) {
    console.log(`== ${name} left running: ${left.map(([pid, n]) => `${pid} (${n})`).join(', ')}; ending them`);
    signalAll('SIGTERM');
    await sleep(3000);
    signalAll('SIGKILL');
  }
  await Promise.race([streamsClosed, sleep(5000)]);
  watcher?.close();
  console.log(`== ${name} took ${took} s; the longest span in which no ${what} ended: ${Math.round(longestWait / 1000)} s (the limit ${quietS} s)`);
  const status = stopped ? 124 : code ?? 128 + (constants.signals[sig] ?? 0);
  if (results) writeFileSync(join(results, `${name}.exit`), `${status}\n`);
  process.exit(status);
});

// Loaded into every node --test file (--import):
// - once a file's tests are done, a child it left running (a driver, a browser) cannot keep the
//   file open. Unlike --test-force-exit, this ends only the file's own process, so the runner
//   still writes its reports; what the file started and left running (a test past its time-out
//   leaves its service, its app) is sent SIGTERM as the file's process exits;
// - each test's end is a line of MIVO_TEST_RECORD (the suite's record, counted when the suite is
//   stopped before its reports are written) and of MIVO_PROGRESS (what the stage's watch,
//   scripts/progress-limit.mjs, takes for progress);
// - a file in which no test ends for MIVO_QUIET_S seconds (a hook that hangs, a file that never
//   ends; each test has a time-out of its own, shorter than that) is stopped, with every
//   process it started.
import { after, afterEach } from 'node:test';
import { appendFileSync, readdirSync, readFileSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { relative } from 'node:path';

if (process.env.NODE_TEST_CONTEXT) {
  const file = relative(process.cwd(), process.argv[1] ?? '');
  const quietS = Number(process.env.MIVO_QUIET_S) || 360;
  // Every process the file starts carries it, whatever session it makes for itself.
  process.env.MIVO_FILE_TOKEN = randomUUID();
  const token = `MIVO_FILE_TOKEN=${process.env.MIVO_FILE_TOKEN}`;
  const record = (entry) => {
    const line = `${JSON.stringify({ file, ...entry })}\n`;
    for (const target of [process.env.MIVO_TEST_RECORD, process.env.MIVO_PROGRESS]) {
      if (target) appendFileSync(target, line);
    }
  };
  const started = () => readdirSync('/proc').filter((n) => /^\d+$/.test(n) && Number(n) !== process.pid).filter((n) => {
    try {
      return readFileSync(`/proc/${n}/environ`, 'latin1').split('\0').includes(token);
    } catch {
      return false;
    }
  }).map(Number);
  const signal = (pids, sig) => {
    for (const pid of pids) {
      try {
        process.kill(pid, sig);
      } catch {
        /* ended meanwhile */
      }
    }
  };
  let quiet = null;
  const stop = () => {
    process.stderr.write(`\n== ${file}: no test ended in ${quietS} s; the file is stopped, with what it started\n`);
    record({ test: '(the file)', passed: false, stopped: true, error: `no test ended in ${quietS} s` });
    signal(started(), 'SIGTERM');
    setTimeout(() => {
      signal(started(), 'SIGKILL');
      process.exit(1);
    }, 3000);
  };
  const arm = () => {
    clearTimeout(quiet);
    quiet = setTimeout(stop, quietS * 1000);
    quiet.unref();
  };
  arm();
  afterEach((t) => {
    record({ test: t.fullName, passed: t.passed, ...(t.passed ? {} : { error: String(t.error?.message ?? t.error).slice(0, 300) }) });
    arm();
  });
  after(() => {
    clearTimeout(quiet);
    setTimeout(() => process.exit(), 5000).unref();
  });
  process.on('exit', () => signal(started(), 'SIGTERM'));
}

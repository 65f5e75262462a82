// The run's closing line and its exit: small fake suites go through the stage scripts as
// scripts/run-tests.sh runs them (progress-limit.mjs around run-node-suite.sh or
// run-side-by-side.sh), each fake test passing or failing by its own counter, then
// summarize-results.mjs sums the results folder. The closing line must count a failure
// exactly when a stage failed, and name each failed test and stage in the last lines.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, watch, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const scripts = new URL('../../scripts/', import.meta.url).pathname;

// The scripts under test run their own node --test and read their switches from the
// environment: none of this run's may leak in, only the token that ends what this file started.
const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => k === 'MIVO_FILE_TOKEN' || !/^(MIVO_|NODE_TEST_)/.test(k)));

/** A fake test file: each test takes the next outcome of its plan ("pass", "fail", "hang") on each run. */
function fakeFile(dir, file, { dataSafety = false, tests }) {
  const state = join(dir, 'state');
  mkdirSync(state, { recursive: true });
  const body = tests.map(({ name, plan, group, timeout, todo }) => {
    const options = JSON.stringify({ ...(timeout ? { timeout } : {}), ...(todo ? { todo: true } : {}) });
    const key = `${file}-${group ?? ''}-${name}`.replace(/[^\w-]/g, '_');
    const line = `test(${JSON.stringify(name)}, ${options}, (t) => step(${JSON.stringify(key)}, ${JSON.stringify(plan)}, t));`;
    return group ? `describe(${JSON.stringify(group)}, () => { ${line} });` : line;
  });
  writeFileSync(join(dir, file), `${dataSafety ? '// data-safety: a fake that guards saved data\n' : ''}import { describe, test } from 'node:test';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
function step(key, plan, t) {
  const counter = ${JSON.stringify(state)} + '/' + key;
  const run = existsSync(counter) ? Number(readFileSync(counter, 'utf8')) : 0;
  writeFileSync(counter, String(run + 1));
  const outcome = plan[Math.min(run, plan.length - 1)];
  if (outcome === 'fail') throw new Error(key + ' fails in run ' + (run + 1));
  // Never ends by itself; a time-out (or a stop) ends it.
  if (outcome === 'hang') return new Promise((resolve) => {
    const alive = setInterval(() => {}, 1000);
    t.signal.addEventListener('abort', () => { clearInterval(alive); resolve(); });
  });
}
${body.join('\n')}
`);
}

function run(cwd, results, args, onStart) {
  return new Promise((resolve, reject) => {
    const child = spawn(args[0], args.slice(1), { cwd, env: { ...env, RESULTS: results }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out }));
    onStart?.(child);
  });
}

/** Resolves once FILE holds a whole line: the stopped case's stop is timed to its first test's end. */
function firstLine(file) {
  return new Promise((resolve) => {
    const done = () => existsSync(file) && readFileSync(file, 'utf8').includes('\n');
    const w = watch(join(file, '..'), () => {
      if (done()) {
        w.close();
        resolve();
      }
    });
    if (done()) {
      w.close();
      resolve();
    }
  });
}

/** One stage as run-tests.sh runs it, under progress-limit.mjs; its exit status. */
async function stage(dir, results, s) {
  const limit = ['node', join(scripts, 'progress-limit.mjs'), '--name', s.name, '--quiet', '120', '--what', 'test', '--'];
  const command = s.command ?? (s.beside
    ? ['bash', join(scripts, 'run-side-by-side.sh'), s.suite, '2', ...s.files]
    : ['bash', join(scripts, 'run-node-suite.sh'), s.suite, String(s.concurrency ?? 2), ...s.files]);
  const stop = s.stopAfterFirstTest ? firstLine(join(results, `${s.suite}.record`)) : null;
  const r = await run(dir, results, [...limit, ...command], (child) => stop?.then(() => child.kill('SIGTERM')));
  return { name: s.name, code: r.code, out: r.out };
}

const file = (tests, more = {}) => ({ tests, ...more });
const t = (name, plan, more = {}) => ({ name, plan, ...more });
const browser = (files) => ({ name: 'browser', suite: 'e2e', files });

// closing: passed, failed, skipped. failed: what the last lines name as failed (a test's name or a stage's).
const cases = [
  {
    case: 'fails, then passes when run again: flaky, and the run passes',
    files: { 'a.test.mjs': file([t('settles late', ['fail', 'pass']), t('steady', ['pass'])]) },
    stages: [browser(['a.test.mjs'])],
    closing: [2, 0, 0], flaky: ['settles late'], failed: [],
  },
  {
    case: 'passes, then fails when its file is run again for another test',
    files: { 'a.test.mjs': file([t('settles late', ['fail', 'pass']), t('breaks the second time', ['pass', 'fail'])]) },
    stages: [browser(['a.test.mjs'])],
    closing: [1, 1, 0], flaky: ['settles late'], failed: ['breaks the second time'],
  },
  {
    case: 'fails both times',
    files: { 'a.test.mjs': file([t('broken', ['fail', 'fail']), t('steady', ['pass'])]), 'b.test.mjs': file([t('other', ['pass'])]) },
    stages: [browser(['a.test.mjs', 'b.test.mjs'])],
    closing: [2, 1, 0], flaky: [], failed: ['broken'],
  },
  {
    case: 'two groups hold a test of the same name: the one that failed fails again',
    files: { 'a.test.mjs': file([t('same', ['pass'], { group: 'first group' }), t('same', ['fail', 'fail'], { group: 'second group' })]) },
    stages: [browser(['a.test.mjs'])],
    closing: [1, 1, 0], flaky: [], failed: ['second group > same'],
  },
  {
    case: 'a data-safety file is not run again: its failure fails the run',
    files: {
      'saves.test.mjs': file([t('keeps the save', ['fail', 'pass'])], { dataSafety: true }),
      'other.test.mjs': file([t('steady', ['pass'])]),
    },
    stages: [{ name: 'desktop-alone', suite: 'desktop-alone', concurrency: 1, files: ['saves.test.mjs', 'other.test.mjs'] }],
    closing: [1, 1, 0], flaky: [], failed: ['keeps the save'],
  },
  {
    case: 'a test past its time-out: its file is not run again',
    files: { 'slow.test.mjs': file([t('waits too long', ['hang', 'pass'], { timeout: 300 }), t('steady', ['pass'])]) },
    stages: [browser(['slow.test.mjs'])],
    closing: [1, 1, 0], flaky: [], failed: ['waits too long'],
  },
  {
    case: 'a todo test that fails is skipped, not failed',
    files: { 'a.test.mjs': file([t('not built yet', ['fail'], { todo: true }), t('steady', ['pass'])]) },
    stages: [browser(['a.test.mjs'])],
    closing: [1, 0, 1], flaky: [], failed: [],
  },
  {
    case: 'side by side: each file its own suite; one passes, then fails when run again',
    files: {
      'left.test.mjs': file([t('settles late', ['fail', 'pass']), t('breaks the second time', ['pass', 'fail'])]),
      'right.test.mjs': file([t('settles late too', ['fail', 'pass'])]),
    },
    stages: [{ name: 'desktop', suite: 'desktop', beside: true, files: ['left.test.mjs', 'right.test.mjs'] }],
    closing: [2, 1, 0], flaky: ['settles late', 'settles late too'], failed: ['breaks the second time'],
  },
  {
    case: 'a stage stopped midway: its finished tests are counted, the stop is named',
    files: { 'hangs.test.mjs': file([t('done first', ['pass']), t('never ends', ['hang'])]) },
    stages: [{ name: 'desktop-alone', suite: 'desktop-alone', concurrency: 1, files: ['hangs.test.mjs'], stopAfterFirstTest: true }],
    closing: [1, 1, 0], flaky: [], failed: ['desktop-alone'],
  },
  {
    case: 'the build fails: the run ends with it named',
    files: {},
    stages: [{ name: 'build', command: ['bash', '-c', 'echo "[1/2] compiling"; echo "error: no such file" >&2; exit 1'] }],
    closing: [0, 1, 0], flaky: [], failed: ['build'],
  },
  {
    case: 'the type check fails beside a green suite',
    files: { 'a.test.mjs': file([t('steady', ['pass'])]) },
    stages: [{ name: 'tsc', command: ['bash', '-c', 'echo "x.ts(1,1): error TS2322"; exit 2'] }, browser(['a.test.mjs'])],
    closing: [1, 1, 0], flaky: [], failed: ['tsc'],
  },
];

describe('the closing line and the exit agree', { concurrency: true }, () => {
  for (const c of cases) {
    test(c.case, { timeout: 120_000 }, async () => {
      const dir = mkdtempSync(join(tmpdir(), 'mivo-results-'));
      const results = join(dir, 'results');
      mkdirSync(results);
      try {
        for (const [name, spec] of Object.entries(c.files)) fakeFile(dir, name, spec);
        const stages = [];
        for (const s of c.stages) stages.push(await stage(dir, results, s));
        const summary = await run(dir, results, ['node', join(scripts, 'summarize-results.mjs'), results]);
        const lines = summary.out.trimEnd().split('\n');
        const context = `${stages.map((s) => `--- stage ${s.name} exited ${s.code}\n${s.out}`).join('\n')}\n--- summary exited ${summary.code}\n${summary.out}`;
        const closing = /^(\d+) passed, (\d+) failed, (\d+) skipped$/.exec(lines.at(-1));
        assert.ok(closing, `no closing line\n${context}`);
        const [passed, failed, skipped] = closing.slice(1).map(Number);
        // The run fails when a stage fails (run-tests.sh) or the summary does: the line must say so.
        const stageFailed = stages.filter((s) => s.code !== 0).map((s) => s.name);
        const runFails = stageFailed.length > 0 || summary.code !== 0;
        assert.equal(failed > 0, runFails, `the closing line counts ${failed} failed; failed stages: ${stageFailed.join(', ') || 'none'}, summary exit ${summary.code}\n${context}`);
        assert.equal(summary.code !== 0, runFails, `summary exit ${summary.code}; failed stages: ${stageFailed.join(', ') || 'none'}\n${context}`);
        assert.deepEqual([passed, failed, skipped], c.closing, context);
        // Why it fails, in its last lines; and each flaky test named.
        const last = lines.slice(-(c.failed.length + 4));
        for (const name of c.failed) assert.ok(last.some((l) => l.includes(name) && /fail|stopped/.test(l)), `"${name}" is not named in the last lines\n${context}`);
        for (const name of c.flaky) assert.ok(lines.some((l) => /^flaky\b/.test(l) && l.endsWith(` ${name}`)), `"${name}" is not named flaky\n${context}`);
        assert.equal(lines.filter((l) => /^flaky\b/.test(l)).length, c.flaky.length, context);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// summarize-results.mjs DIR [--suite NAME]: sums the results of every suite and stage in DIR into
// one closing line, "N passed, N failed, N skipped", exit 1 when it counts a failure (or no test
// passed); the lines above it name each flaky test, each failed test and each failed stage. With
// --suite it judges that one suite alone, by the same rule, and exits 1 when it fails:
// run-node-suite.sh ends with that, so a stage fails exactly when its suites do here.
//
// A test is known by its file and its full name. A file that a node suite ran a second time
// (NAME.retry-files) is judged by that second run, test by test: one that failed the first time
// and passed the second is flaky (counted as passed and named); one that failed the second time
// failed, whatever its first run gave; one that failed the first time and is missing from the
// second failed. A file with the "// data-safety:" line (it guards saved data, recovery or
// billing) is judged by its first run alone. Every other test counts as its one run has it.
//
// What each suite leaves: NAME.tests (scripts/test-outcomes.mjs; else the JUnit report, NAME.xml,
// which is all a unit or native suite has), NAME.record (scripts/test-exit.mjs, a line as each
// test ended: a suite stopped before its runner ended is counted from it), NAME.runner (written
// by run-node-suite.sh: the stage, then each run's exit status; a runner that failed while no
// test of its run did is one failure) and NAME.retry.* for its second run. What each stage
// leaves (scripts/progress-limit.mjs): STAGE.exit, its exit status, and STAGE.stage when it was
// stopped or not run. A stage stopped or not run is one failure; so is one that failed while
// none of its suites counts a failure (a build, a type check, a service that did not start).
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const dir = process.argv[2];
const only = process.argv[3] === '--suite' ? process.argv[4] : null;
const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : null);

const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
// The reporter escapes names once more than XML needs ("&amp;quot;"): undo until stable.
function decode(text) {
  for (let prev = ''; prev !== text; ) {
    prev = text;
    text = text.replace(/&(amp|lt|gt|quot|apos);/g, (_, e) => entities[e]);
  }
  return text;
}

/** Each <testcase> of a JUnit report is one test; a skipped/todo, failure or error child marks its outcome. */
function junit(xml) {
  const out = [];
  // Attribute values may hold a raw ">" (a test named "<id>"): read them as quoted strings.
  for (const m of xml.matchAll(/<testcase\b((?:"[^"]*"|[^>"])*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[3] ?? '';
    const attrs = m[1];
    const test = decode(/\bname="([^"]*)"/.exec(attrs)?.[1] ?? '');
    const outcome = /<skipped\b/.test(body) || /status="(notrun|disabled)"/.test(attrs) ? 'skipped'
      : /<(failure|error)\b/.test(body) ? 'failed' : 'passed';
    out.push({ file: '', test, outcome });
  }
  return out;
}

/** Lines of JSON as tests: the outcomes reporter's ({file, test, outcome}) or a record's ({file, test, passed}). */
function lines(text) {
  return text.split('\n').filter(Boolean).flatMap((line) => {
    try {
      const e = JSON.parse(line);
      return [{ file: e.file ?? '', test: e.test, outcome: e.outcome ?? (e.passed ? 'passed' : 'failed') }];
    } catch {
      return [];
    }
  });
}

/** One run of a suite (BASE is NAME or NAME.retry): its tests, and a note on where they were read. */
function run(base, ended) {
  const sources = [
    ['tests', () => lines(read(`${base}.tests`) ?? '')],
    ['xml', () => junit(read(`${base}.xml`) ?? '')],
    ['record', () => lines(read(`${base}.record`) ?? '')],
  ];
  // A runner stopped before its end wrote no report, or part of one: its record has every test that ended.
  if (ended === false) sources.unshift(sources.pop());
  for (const [from, get] of sources) {
    const tests = get();
    if (tests.length) return { tests, note: from === 'record' ? 'its runner was stopped before its report; counted from its record' : null };
  }
  return { tests: [], note: null };
}

/** NAME.runner: "stage STAGE", then "first STATUS" and "retry STATUS" as each run ends. */
function runner(suite) {
  const text = read(`${suite}.runner`);
  if (text === null) return { stage: suite, ran: false };
  const field = (key) => text.split('\n').find((l) => l.startsWith(`${key} `))?.slice(key.length + 1);
  const status = (key) => (field(key) === undefined ? undefined : Number(field(key)));
  return { stage: field('stage') ?? suite, ran: true, first: status('first'), retry: status('retry') };
}

const key = (t) => `${t.file ? resolve(t.file) : ''}\0${t.test}`;
/** Tests by key; a name met twice in one file is told apart by its order. */
function byKey(tests) {
  const seen = new Map();
  return tests.map((t) => {
    const k = key(t);
    seen.set(k, (seen.get(k) ?? 0) + 1);
    return [`${k}\0${seen.get(k)}`, t];
  });
}

/** One suite by the rule above: its counts, its flaky and failed tests, and notes. */
function judge(suite) {
  const r = runner(suite);
  const verdict = { suite, stage: r.stage, passed: 0, failed: 0, skipped: 0, flaky: [], failures: [], notes: [] };
  const name = (t) => `${suite}: ${t.file ? `${t.file} › ` : ''}${t.test}`;
  const fail = (what) => {
    verdict.failed++;
    verdict.failures.push(what);
  };
  const first = run(suite, r.ran ? r.first !== undefined : undefined);
  if (first.note) verdict.notes.push(first.note);
  if (first.tests.length === 0) {
    // A runner that ended before writing its report would otherwise read as a clean suite.
    fail(`${suite}: its report holds no test`);
    return verdict;
  }
  const again = new Set((read(`${suite}.retry-files`) ?? '').split('\n').filter(Boolean).map((f) => resolve(f)));
  const guarded = [...again].filter((f) => !existsSync(f) || /^\/\/ data-safety:/m.test(readFileSync(f, 'utf8')));
  if (guarded.length) verdict.notes.push(`a data-safety file was run again (${guarded.join(', ')}); its second run does not count`);
  for (const f of guarded) again.delete(f);
  const second = again.size ? run(`${suite}.retry`, r.retry !== undefined) : { tests: [] };
  if (second.note) verdict.notes.push(`its second run: ${second.note}`);
  const secondBy = new Map(byKey(second.tests.filter((t) => again.has(resolve(t.file)))));
  for (const [k, t] of byKey(first.tests)) {
    const retried = again.has(t.file ? resolve(t.file) : '');
    const s = retried ? secondBy.get(k) : undefined;
    secondBy.delete(k);
    if (!retried) {
      if (t.outcome === 'failed') fail(name(t));
      else verdict[t.outcome]++;
    } else if (t.outcome === 'failed') {
      if (s?.outcome === 'passed') {
        verdict.passed++;
        verdict.flaky.push(name(t));
      } else fail(`${name(t)} (${s ? 'failed in both runs' : 'failed; not in its second run'})`);
    } else if (s?.outcome === 'failed') fail(`${name(t)} (passed, then failed when run again)`);
    else verdict[t.outcome]++;
  }
  for (const t of secondBy.values()) if (t.outcome === 'failed') fail(`${name(t)} (failed when run again)`);
  // A runner's failure that no test of its run shows (a crash, an error outside the tests).
  const failedIn = (tests) => tests.some((t) => t.outcome === 'failed');
  if (r.first > 0 && !failedIn(first.tests)) fail(`${suite}: its runner exited ${r.first}, and no test of it failed`);
  if (r.retry > 0 && !failedIn(second.tests)) fail(`${suite}: its second runner exited ${r.retry}, and no test of it failed`);
  return verdict;
}

function print(v) {
  for (const note of v.notes) console.log(`${v.suite}: ${note}`);
  console.log(`${v.suite}: ${v.passed} passed, ${v.failed} failed, ${v.skipped} skipped`);
}
const flakyLine = (name) => `flaky (failed, then passed when run again): ${name}`;

if (only) {
  const v = judge(only);
  print(v);
  for (const name of v.flaky) console.log(flakyLine(name));
  for (const what of v.failures) console.log(`failed: ${what}`);
  process.exit(v.failed > 0 ? 1 : 0);
}

const files = readdirSync(dir);
const suites = [...new Set(files.filter((n) => /\.(xml|tests|record|runner)$/.test(n) && !/\.retry\.[^.]+$/.test(n)).map((n) => n.replace(/\.[^.]+$/, '')))].sort();
const verdicts = suites.map(judge);
verdicts.forEach(print);
const failedStages = new Map(); // stage -> why, in a few words
for (const v of verdicts) if (v.failed) failedStages.set(v.stage, [...(failedStages.get(v.stage) ?? []), `${v.failed} failed`]);
const stageFailures = [];
const stages = [...new Set(files.filter((n) => /\.(stage|exit)$/.test(n)).map((n) => n.replace(/\.[^.]+$/, '')))].sort();
for (const stage of stages) {
  const stopped = read(`${stage}.stage`)?.trim();
  const status = Number(read(`${stage}.exit`) ?? 0);
  if (stopped) stageFailures.push([stage, stopped, stopped.replace(/:.*/, '')]);
  else if (status !== 0 && !failedStages.has(stage)) {
    const own = verdicts.some((v) => v.stage === stage);
    stageFailures.push([stage, `the stage failed (exit ${status})${own ? ', though no test of it failed' : ''}`, `exit ${status}`]);
  }
}
let passed = 0, failed = stageFailures.length, skipped = 0;
for (const v of verdicts) {
  passed += v.passed;
  failed += v.failed;
  skipped += v.skipped;
}
for (const v of verdicts) for (const name of v.flaky) console.log(flakyLine(name));
// Why the run fails, last: each failed test and stage by name.
for (const v of verdicts) for (const what of v.failures) console.log(`failed: ${what}`);
for (const [stage, why, short] of stageFailures) {
  console.log(`failed: ${stage}: ${why}`);
  failedStages.set(stage, [...(failedStages.get(stage) ?? []), short]);
}
if (failedStages.size) console.log(`the run fails: ${[...failedStages].map(([s, why]) => `${s} (${why.join(', ')})`).join(', ')}`);
else if (passed === 0) console.log('the run fails: no test passed');
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);

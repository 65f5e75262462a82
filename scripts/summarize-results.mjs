// Sums the JUnit reports of every suite into one closing line. A suite's
// NAME.retry.xml holds the second run of its files with a failing test: a test
// that fails in NAME.xml and passes there counts as passed and is named flaky. NAME.retry-files
// lists the files run again; when one of them carries the "// data-safety:" line (it guards
// saved data, recovery or billing), that second run counts for nothing. NAME.stage names a stage
// that was stopped or not run (or a build that failed): one failure each, whatever its reports
// hold. A node suite stopped before its runner wrote its report is counted from NAME.record, the
// line scripts/test-exit.mjs wrote as each of its tests ended.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];

const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
// The reporter escapes names once more than XML needs ("&amp;quot;"): undo until stable.
function decode(text) {
  for (let prev = ''; prev !== text; ) {
    prev = text;
    text = text.replace(/&(amp|lt|gt|quot|apos);/g, (_, e) => entities[e]);
  }
  return text;
}

/** Each <testcase> is one test; a failure/error/skipped child marks its outcome. */
function cases(file) {
  const out = [];
  const xml = readFileSync(file, 'utf8');
  // Attribute values may hold a raw ">" (a test named "<id>"): read them as quoted strings.
  for (const m of xml.matchAll(/<testcase\b((?:"[^"]*"|[^>"])*?)(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[3] ?? '';
    const attrs = m[1];
    const name = decode(/\bname="([^"]*)"/.exec(attrs)?.[1] ?? '');
    const outcome = /<(failure|error)\b/.test(body) ? 'failed'
      : /<skipped\b/.test(body) || /status="(notrun|disabled)"/.test(attrs) ? 'skipped' : 'passed';
    out.push({ name, outcome });
  }
  return out;
}

/** The tests a suite's record names as ended, as cases. */
function recorded(file) {
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).flatMap((line) => {
    try {
      const entry = JSON.parse(line);
      return [{ name: entry.test, outcome: entry.passed ? 'passed' : 'failed' }];
    } catch {
      return [];
    }
  });
}

let passed = 0, failed = 0, skipped = 0;
const flaky = [];
const suites = new Set(readdirSync(dir).filter((n) => /\.(xml|record)$/.test(n) && !/\.retry\.(xml|record)$/.test(n)).map((n) => n.replace(/\.(xml|record)$/, '')));
for (const suite of [...suites].sort()) {
  const name = `${suite}.xml`;
  const retryFile = join(dir, `${suite}.retry.xml`);
  const listFile = join(dir, `${suite}.retry-files`);
  const rerun = existsSync(listFile) ? readFileSync(listFile, 'utf8').split('\n').filter(Boolean) : [];
  const guarded = rerun.filter((f) => !existsSync(f) || /^\/\/ data-safety:/m.test(readFileSync(f, 'utf8')));
  if (guarded.length) console.log(`${suite}: a data-safety file was run again (${guarded.join(', ')}); its second run does not count`);
  const trusted = existsSync(retryFile) && (rerun.length === 0 ? false : guarded.length === 0);
  const passedAgain = new Set(trusted ? cases(retryFile).filter((c) => c.outcome === 'passed').map((c) => c.name) : []);
  let p = 0, f = 0, s = 0;
  let all = existsSync(join(dir, name)) ? cases(join(dir, name)) : [];
  const record = join(dir, `${suite}.record`);
  if (all.length === 0 && existsSync(record)) {
    all = recorded(record);
    if (all.length) console.log(`${suite}: its runner was stopped before its report; counted from its record`);
  }
  // A runner that ended before writing its report would otherwise read as a clean suite.
  if (all.length === 0) {
    console.log(`${suite}: its report holds no test`);
    failed++;
    continue;
  }
  for (const c of all) {
    if (c.outcome === 'failed' && passedAgain.has(c.name)) {
      flaky.push(`${suite}: ${c.name}`);
      p++;
    } else if (c.outcome === 'failed') f++;
    else if (c.outcome === 'skipped') s++;
    else p++;
  }
  console.log(`${suite}: ${p} passed, ${f} failed, ${s} skipped`);
  passed += p; failed += f; skipped += s;
}
for (const name of readdirSync(dir).filter((n) => n.endsWith('.stage')).sort()) {
  console.log(`${name.replace(/\.stage$/, '')}: ${readFileSync(join(dir, name), 'utf8').trim()}`);
  failed++;
}
for (const line of flaky) console.log(`flaky (failed, then passed when run again): ${line}`);
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);

// Sums the JUnit reports of every suite into one closing line.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
let passed = 0, failed = 0, skipped = 0;
for (const name of readdirSync(dir).filter((n) => n.endsWith('.xml')).sort()) {
  const xml = readFileSync(join(dir, name), 'utf8');
  let p = 0, f = 0, s = 0;
  // Each <testcase> is one test; a failure/error/skipped child marks its outcome.
  for (const m of xml.matchAll(/<testcase\b[^>]*?(\/>|>([\s\S]*?)<\/testcase>)/g)) {
    const body = m[2] ?? '';
    const attrs = m[0].slice(0, m[0].indexOf('>'));
    if (/<(failure|error)\b/.test(body)) f++;
    else if (/<skipped\b/.test(body) || /status="(notrun|disabled)"/.test(attrs)) s++;
    else p++;
  }
  console.log(`${name.replace(/\.xml$/, '')}: ${p} passed, ${f} failed, ${s} skipped`);
  passed += p; failed += f; skipped += s;
}
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed > 0 || passed === 0 ? 1 : 0);

// node --test reporter: one JSON line for each test as it ends, {file, test, outcome}: its file,
// its full name (the names of the suites and tests it is in and its own, joined by " > ", as
// test-exit.mjs records it) and "passed", "failed" or "skipped" (a todo, passed or not, is
// skipped: it fails nothing). summarize-results.mjs matches a file's first and second runs by
// these. A test with subtests counts only when it failed while none of them did (a hook of its
// own failed); a file that failed outside its tests (its import threw, it exited with an error)
// is the test "(the file)".
import { relative } from 'node:path';

export default async function* testOutcomes(source) {
  const open = new Map(); // file -> the tests running at each nesting: {name, parent, failedBelow}
  for await (const { type, data } of source) {
    if (type !== 'test:start' && type !== 'test:pass' && type !== 'test:fail') continue;
    const stack = open.get(data.file) ?? [];
    open.set(data.file, stack);
    if (type === 'test:start') {
      stack.length = data.nesting;
      if (stack.length) stack.at(-1).parent = true;
      stack.push({ name: data.name, parent: false, failedBelow: false });
      continue;
    }
    const own = stack[data.nesting];
    const failed = type === 'test:fail' && !data.todo;
    if (failed) for (const above of stack.slice(0, data.nesting)) above.failedBelow = true;
    if (own?.parent && !(failed && !own.failedBelow)) continue;
    const file = data.file ? relative(process.cwd(), data.file) : '';
    const names = stack.slice(0, data.nesting).map((s) => s.name);
    const test = data.nesting === 0 && data.name === data.file ? '(the file)' : [...names, data.name].join(' > ');
    const outcome = data.skip || data.todo ? 'skipped' : failed ? 'failed' : 'passed';
    yield `${JSON.stringify({ file, test, outcome })}\n`;
  }
}

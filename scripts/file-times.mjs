// node --test reporter: each test file's time (its top-level tests summed), slowest first, as
// "SECONDS FILE" lines; run-node-suite.sh keeps them beside the suite's report.
import { relative } from 'node:path';

export default async function* fileTimes(source) {
  const ms = new Map();
  for await (const event of source) {
    if ((event.type === 'test:pass' || event.type === 'test:fail') && event.data.nesting === 0 && event.data.file) {
      ms.set(event.data.file, (ms.get(event.data.file) ?? 0) + (event.data.details?.duration_ms ?? 0));
    }
  }
  for (const [file, total] of [...ms].sort((a, b) => b[1] - a[1])) yield `${(total / 1000).toFixed(1)} ${relative(process.cwd(), file)}\n`;
}

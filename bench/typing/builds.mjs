// The harness runs one binary per process: with BENCH_BEFORE another build runs the same
// benchmark first, in a child of this one, so both builds are measured in one run.
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

/** Runs the benchmark at `url` on BENCH_BEFORE's build first; answers [name, binary] of this one. */
export function beforeBuildFirst(url) {
  if (process.env.BENCH_BEFORE) {
    const { BENCH_BEFORE, ...env } = process.env;
    execFileSync(process.execPath, [fileURLToPath(url)], { env: { ...env, MIVO_BINARY: BENCH_BEFORE, BENCH_NAME: 'before' }, stdio: 'inherit' });
  }
  return [process.env.BENCH_NAME ?? (process.env.BENCH_BEFORE ? 'after' : 'this build'), process.env.MIVO_BINARY ?? join(root, 'build/mivo')];
}

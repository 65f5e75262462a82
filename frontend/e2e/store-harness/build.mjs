// Builds the store test page into a temporary folder (once per test file).
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const frontend = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

export async function buildStoreHarness() {
  const outDir = await mkdtemp(join(tmpdir(), 'mivo-store-harness-'));
  await build({
    configFile: false,
    root: frontend,
    logLevel: 'error',
    esbuild: { jsx: 'automatic' },
    build: { outDir, emptyOutDir: true, rollupOptions: { input: resolve(frontend, 'e2e/store-harness/index.html') } },
  });
  return outDir;
}

// Builds the node test page (with the app's style sheet) into a temporary folder, once per test file.
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const frontend = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

export async function buildNodeHarness() {
  const outDir = await mkdtemp(join(tmpdir(), 'mivo-node-harness-'));
  await build({
    configFile: false,
    root: frontend,
    logLevel: 'error',
    plugins: [react(), tailwindcss()],
    build: { outDir, emptyOutDir: true, target: 'es2022', rollupOptions: { input: resolve(frontend, 'e2e/node-harness/index.html') } },
  });
  return outDir;
}

export const HARNESS_PATH = '/e2e/node-harness/index.html';

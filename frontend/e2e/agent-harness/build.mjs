// Builds the app with the agent probe (agent-harness/main.tsx) into a temporary folder,
// with the app's own build configuration; the page is the folder's index.html.
import { mkdtemp, rename } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const frontend = resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');

export async function buildAgentHarness() {
  const outDir = await mkdtemp(join(tmpdir(), 'mivo-agent-harness-'));
  await build({
    configFile: resolve(frontend, 'vite.config.ts'),
    root: frontend,
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: resolve(frontend, 'e2e/agent-harness/index.html') } },
  });
  // Its addresses are absolute: the page serves from the top like the app's own.
  await rename(join(outDir, 'e2e/agent-harness/index.html'), join(outDir, 'index.html'));
  return outDir;
}

/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import type { OutputChunk, Plugin } from 'rollup';
import { chunkDependencyListPlaceholder, lazyViewNames } from './shell/chunkDependencies';

// Library chunks named after what they hold; lazily loaded views keep their own names.
function vendorChunk(id: string): string | undefined {
  if (!id.includes('node_modules')) return undefined;
  if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'vendor-react';
  if (/node_modules\/(framer-motion|motion-dom|motion-utils)\//.test(id)) return 'vendor-motion';
  if (/node_modules\/lucide-react\//.test(id)) return 'vendor-ui';
  if (/node_modules\/(mammoth|jszip|pako|@xmldom|xmldom)\//.test(id)) return 'vendor-tools';
  return 'vendor-misc';
}

// Modules of lazily loaded views whose file is named otherwise: their chunk takes the view's name.
const namedViewChunks: Record<string, string> = {
  '/frontend/canvas/help/HelpDialogs.tsx': 'ShortcutModal',
  '/frontend/app/workspace.tsx': 'CanvasApp',
};

/** The name a view's chunk takes when its module is named otherwise (the chunk's facade, or the dynamic entry holding it). */
function namedViewOf(chunk: { facadeModuleId: string | null; isDynamicEntry: boolean; moduleIds: readonly string[] }) {
  const views = Object.entries(namedViewChunks);
  return views.find(([path]) => chunk.facadeModuleId?.endsWith(path)) ?? (chunk.isDynamicEntry && !chunk.facadeModuleId ? views.find(([path]) => chunk.moduleIds.some((id) => id.endsWith(path))) : undefined);
}

/** Writes `chunkDependencyList`: for each lazily loaded view, its chunk and every chunk that one imports (the main chunk aside). */
function chunkDependencyListPlugin(): Plugin {
  return {
    name: 'mivo-chunk-dependency-list',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === 'chunk');
      const byFile = new Map(chunks.map((c) => [c.fileName, c]));
      const entries = new Set(chunks.filter((c) => c.isEntry).map((c) => c.fileName));
      const list: Record<string, string[]> = {};
      for (const chunk of chunks) {
        if (!chunk.isDynamicEntry) continue;
        const files = [chunk.fileName];
        for (let i = 0; i < files.length; i += 1) {
          for (const dep of byFile.get(files[i])?.imports ?? []) if (!entries.has(dep) && !files.includes(dep)) files.push(dep);
        }
        for (const name of chunk.exports) if ((lazyViewNames as readonly string[]).includes(name)) list[name] = files;
        const named = namedViewOf(chunk);
        if (named) list[named[1]] = files;
      }
      // Written into a string literal of any quote kind: no quote in the text stays bare.
      const text = JSON.stringify(list).replace(/["'`]/g, (q) => `\\${q}`);
      for (const chunk of chunks) if (chunk.code.includes(chunkDependencyListPlaceholder)) chunk.code = chunk.code.split(chunkDependencyListPlaceholder).join(text);
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), chunkDependencyListPlugin()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 2000,
    // The views' own loader announces their files (preloadChunk); the page still gets its
    // module preloads and the support check for them.
    modulePreload: { polyfill: true, resolveDependencies: (_file, deps, { hostType }) => (hostType === 'html' ? deps : []) },
    rollupOptions: {
      output: {
        chunkFileNames: (chunk) => {
          const view = namedViewOf(chunk);
          return `assets/${view ? view[1] : '[name]'}-[hash].js`;
        },
        manualChunks(id) {
          if (id.includes('/frontend/shell/ipc')) return 'shell-client';
          return vendorChunk(id);
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'e2e/**'],
    setupFiles: ['./test-setup.ts'],
    // Bounds for a hang, not for speed: a file's first test also pays for its imports, and a
    // loaded machine can take many seconds for that alone.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});

/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// Library chunks named after what they hold; lazily loaded views keep their own names.
function vendorChunk(id: string): string | undefined {
  if (!id.includes('node_modules')) return undefined;
  if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'vendor-react';
  if (/node_modules\/(framer-motion|motion-dom|motion-utils)\//.test(id)) return 'vendor-motion';
  if (/node_modules\/lucide-react\//.test(id)) return 'vendor-ui';
  if (/node_modules\/(mammoth|jszip|pako|@xmldom|xmldom)\//.test(id)) return 'vendor-tools';
  return 'vendor-misc';
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 2000,
    rollupOptions: {
      output: {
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
    // A file's first test also pays for its imports; on a loaded machine that alone can take seconds.
    testTimeout: 20000,
  },
});

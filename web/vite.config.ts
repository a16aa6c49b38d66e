import { readFileSync } from 'node:fs';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { assetPlugins } from './build/plugins';

// Server addresses come from the deployment file that the shell also builds its content security
// policy from, so the page never connects where the shell's policy does not allow it.
const deployment = JSON.parse(
  readFileSync(new URL('../config/deployment.json', import.meta.url), 'utf8'),
) as { apiBase: string; mediaHost: string };
const apiBase = process.env.VELMOR_API_BASE || deployment.apiBase;
const mediaHost = process.env.VELMOR_MEDIA_HOST || deployment.mediaHost;

// Chunks: the entry (everything the first render needs), one module per page (login, messenger)
// and per later-loaded feature (call media), each named after its module, and the code that only
// those share and the entry does not need, named "shared".
function chunkFileName(chunk: { isEntry: boolean; isDynamicEntry: boolean }): string {
  return chunk.isEntry || chunk.isDynamicEntry ? 'assets/[name]-[hash].js' : 'assets/shared-[hash].js';
}

// The shell's web engine is Chromium 102; current browsers load the same build.
export default defineConfig({
  plugins: [react(), ...assetPlugins],
  define: {
    __VELMOR_API_BASE__: JSON.stringify(apiBase),
    __VELMOR_MEDIA_HOST__: JSON.stringify(mediaHost),
  },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    assetsDir: 'assets',
    outDir: 'dist',
    emptyOutDir: true,
    rolldownOptions: {
      preserveEntrySignatures: false,
      output: {
        entryFileNames: 'assets/entry-[hash].js',
        chunkFileNames: chunkFileName,
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
});

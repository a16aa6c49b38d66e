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

// Code that both page modules use and the entry does not need goes to one "shared" script.
const SHARED_MODULES = /[\\/]web[\\/](core[\\/]format|shared)[\\/]/;
// The real-time media client is loaded only when a call is joined.
const MEDIA_MODULES = /[\\/]node_modules[\\/](livekit-client|@livekit|sdp|sdp-transform|webrtc-adapter)[\\/]/;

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
      output: {
        entryFileNames: 'assets/entry-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: [
            { name: 'media', test: MEDIA_MODULES, priority: 2 },
            { name: 'shared', test: SHARED_MODULES, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
});

import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { assetPlugins } from './build/plugins';

// The shell's web engine is Chromium 102; current browsers load the same build.
export default defineConfig({
  plugins: [react(), ...assetPlugins],
  build: {
    target: 'chrome102',
    assetsDir: 'assets',
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**', 'e2e/**'],
  },
});

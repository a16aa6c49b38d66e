// Builds the cipher benchmark as one classic script that DevTools can evaluate in the shell's page.
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

export default defineConfig({
  logLevel: 'error',
  publicDir: false,
  build: {
    target: 'chrome102',
    minify: false,
    emptyOutDir: true,
    lib: {
      entry: fileURLToPath(new URL('./cipherBench.ts', import.meta.url)),
      formats: ['iife'],
      name: 'velmorCipherBench',
      fileName: () => 'cipher-bench.js',
    },
  },
});

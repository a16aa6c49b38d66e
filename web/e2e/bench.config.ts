import { defineConfig } from 'vitest/config';

// Benchmarks in Debian's Chromium against the fake server: they print figures and check nothing.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ['**/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 300_000,
    hookTimeout: 120_000,
  },
});

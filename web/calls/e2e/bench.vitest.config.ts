import { defineConfig } from 'vitest/config';

// The calls benchmark (npm run bench:calls): set-up time of a call in Debian's Chromium.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ['**/*.bench-run.ts'],
    environment: 'node',
    testTimeout: 600_000,
  },
});

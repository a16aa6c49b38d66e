import { defineConfig } from 'vitest/config';

// End-to-end tests against the built client (web/dist) in Debian's Chromium.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ['**/*.e2e.ts'],
    environment: 'node',
    testTimeout: 20_000,
    hookTimeout: 30_000,
  },
});

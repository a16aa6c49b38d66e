import { defineConfig } from 'vitest/config';

// End-to-end tests of the encryption manager: devices in this process against the fake server
// (*.devices.e2e.ts, a fake IndexedDB per device) and pages in Debian's Chromium
// (*.page.e2e.ts, one client build per file).
export default defineConfig({
  define: {
    __VELMOR_API_BASE__: JSON.stringify(''),
    __VELMOR_MEDIA_HOST__: JSON.stringify(''),
  },
  test: {
    root: import.meta.dirname,
    include: process.env.VELMOR_BENCH ? ['**/*.bench-run.ts'] : ['**/*.e2e.ts'],
    environment: 'node',
    setupFiles: ['./setup.ts'],
    fileParallelism: false,
    testTimeout: process.env.VELMOR_BENCH ? 600_000 : 60_000,
    hookTimeout: 120_000,
  },
});

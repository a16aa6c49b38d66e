import { createServer } from 'node:net';
import { defineConfig } from 'vitest/config';
import { mlsWasm } from '../../build/mlsWasm';

// End-to-end tests of the messaging engine (in jsdom, against the fake messaging server of
// tests/server, which globalSetup starts on a free port of 127.0.0.1).
async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

const port = Number(process.env.VELMOR_ENGINE_SERVER_PORT) || (await freePort());
process.env.VELMOR_ENGINE_SERVER_PORT = String(port);

export default defineConfig({
  // Tests that run the page's real encryption manager load its MLS module loader.
  plugins: [mlsWasm()],
  define: {
    __VELMOR_API_BASE__: JSON.stringify(`http://127.0.0.1:${port}`),
    __VELMOR_MEDIA_HOST__: JSON.stringify(''),
  },
  test: {
    root: import.meta.dirname,
    // VELMOR_BENCH=1 runs the engine benchmark (engine.bench-run.ts) instead of the tests.
    include: process.env.VELMOR_BENCH ? ['**/*.bench-run.ts'] : ['**/*.e2e.ts'],
    environment: 'jsdom',
    globalSetup: ['./serverSetup.ts'],
    setupFiles: ['./pageSetup.ts'],
    fileParallelism: false,
    testTimeout: process.env.VELMOR_BENCH ? 300_000 : 30_000,
    hookTimeout: 30_000,
    env: { VELMOR_ENGINE_SERVER_PORT: String(port) },
  },
});

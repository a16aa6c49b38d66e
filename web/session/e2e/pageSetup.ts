// Each test page gets a fresh IndexedDB and local storage, like a new browser profile, and Node's
// `ws` client as its WebSocket (the fake server's own client library, from tests/node_modules).
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach } from 'vitest';
import 'fake-indexeddb/auto';

const here = dirname(fileURLToPath(import.meta.url));
const requireFromTests = createRequire(join(here, '..', '..', '..', 'tests', 'package.json'));
const { WebSocket } = requireFromTests('ws') as { WebSocket: typeof globalThis.WebSocket };
globalThis.WebSocket = WebSocket;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

// Node stands in for the page's platform: `ws` as the WebSocket (from tests/node_modules, the fake
// server's own library), a fake IndexedDB, and an in-memory local storage for the session
// layer's modules to load.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import 'fake-indexeddb/auto';
import { memoryStorage } from './nodeProfiles';

const here = dirname(fileURLToPath(import.meta.url));
const requireFromTests = createRequire(join(here, '..', '..', '..', 'tests', 'package.json'));
const { WebSocket } = requireFromTests('ws') as { WebSocket: typeof globalThis.WebSocket };
globalThis.WebSocket ??= WebSocket;

globalThis.localStorage ??= memoryStorage();

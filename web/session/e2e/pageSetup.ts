// Each test page gets a fresh IndexedDB and local storage, like a new browser profile, Node's
// `ws` client as its WebSocket (the fake server's own client library, from tests/node_modules),
// and Web Locks shared by the pages of the run, like the tabs of one browser.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach } from 'vitest';
import 'fake-indexeddb/auto';
import { fakeWebLocks } from '../testing/webLocks';

const here = dirname(fileURLToPath(import.meta.url));
const requireFromTests = createRequire(join(here, '..', '..', '..', 'tests', 'package.json'));
const { WebSocket } = requireFromTests('ws') as { WebSocket: typeof globalThis.WebSocket };
globalThis.WebSocket = WebSocket;
Object.defineProperty(globalThis.navigator, 'locks', { configurable: true, value: fakeWebLocks() });
// The text encoder makes byte arrays of Node's realm, not of the page's (jsdom's), and the MLS
// module's binding takes only the page's byte arrays for bytes: the page's encoder makes those.
class PageTextEncoder extends TextEncoder {
  encode(input?: string): Uint8Array<ArrayBuffer> {
    return new Uint8Array(super.encode(input));
  }
}
globalThis.TextEncoder = PageTextEncoder;

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
});

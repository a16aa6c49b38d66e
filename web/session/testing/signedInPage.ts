// Before a test: a fresh profile (IndexedDB and local storage) signed in, and the session layer's
// modules loaded anew, as a new page would load them.
import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { vi } from 'vitest';

export function signedInPage(userId = 'u1'): void {
  globalThis.indexedDB = new IDBFactory();
  localStorage.clear();
  localStorage.setItem('velmor.session', JSON.stringify({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  vi.resetModules();
}

import 'fake-indexeddb/auto';
import { expect, it } from 'vitest';
import { OfflineDb, SNAP_STORE } from './offlineDb';

it('after another tab deletes the database, the next write opens it again', async () => {
  expect(await OfflineDb.write([SNAP_STORE], ({ put }) => put(SNAP_STORE, 'before', 1))).toBe(true);
  // Another tab signs out: its deletion closes this tab's connection.
  await new Promise((resolve) => {
    const request = indexedDB.deleteDatabase('velmor-offline');
    request.onsuccess = request.onerror = request.onblocked = resolve;
  });
  expect(await OfflineDb.write([SNAP_STORE], ({ put }) => put(SNAP_STORE, 'after', 2))).toBe(true);
  expect(await OfflineDb.get(SNAP_STORE, 'after')).toBe(2);
  expect(await OfflineDb.get(SNAP_STORE, 'before')).toBeUndefined();
});

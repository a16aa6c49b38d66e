import 'fake-indexeddb/auto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deleteDb, openDb } from './idb';

let counter = 0;
const freshName = () => `test-db-${++counter}`;

describe('IdbStore', () => {
  it('writes several stores in one transaction and reads entries in key order', async () => {
    const db = await openDb(freshName(), ['a', 'b']);
    await db.write(['a', 'b'], ({ put }) => {
      put('a', 'k2', 2);
      put('a', 'k1', 1);
      put('b', 'x', { nested: true });
    });
    expect(await db.entries('a')).toEqual([['k1', 1], ['k2', 2]]);
    expect(await db.get('b', 'x')).toEqual({ nested: true });
    expect(await db.get('b', 'missing')).toBeUndefined();
    await db.write(['a'], ({ del }) => del('a', 'k1'));
    expect(await db.entries('a')).toEqual([['k2', 2]]);
    db.close();
  });

  it('a write whose callback throws stores nothing', async () => {
    const db = await openDb(freshName(), ['a']);
    await expect(
      db.write(['a'], ({ put }) => {
        put('a', 'k', 1);
        throw new Error('boom');
      }),
    ).rejects.toThrow('boom');
    expect(await db.entries('a')).toEqual([]);
    db.close();
  });

  it('a failing put aborts the whole write', async () => {
    const db = await openDb(freshName(), ['a']);
    // An object store without key path refuses a value without a valid key.
    await expect(
      db.write(['a'], ({ put }) => {
        put('a', 'ok', 1);
        put('a', { not: 'a key' } as unknown as IDBValidKey, 2);
      }),
    ).rejects.toBeTruthy();
    expect(await db.entries('a')).toEqual([]);
    db.close();
  });

  it('opening an existing version-1 database does not add stores', async () => {
    const name = freshName();
    (await openDb(name, ['a'])).close();
    const db = await openDb(name, ['a', 'late']);
    await expect(db.write(['late'], ({ put }) => put('late', 'k', 1))).rejects.toBeTruthy();
    db.close();
  });

  it('deleteDb removes the database and never rejects', async () => {
    const name = freshName();
    const db = await openDb(name, ['a']);
    await db.write(['a'], ({ put }) => put('a', 'k', 1));
    db.close();
    await deleteDb(name);
    const reopened = await openDb(name, ['a']);
    expect(await reopened.entries('a')).toEqual([]);
    reopened.close();
    await expect(deleteDb('never-existed')).resolves.toBeUndefined();
  });

  it('an open connection closes itself when another asks for a version change', async () => {
    const name = freshName();
    await openDb(name, ['a']);
    // Without the self-closing handler this upgrade would be blocked.
    const upgraded = await openDb(name, ['a', 'b'], 2);
    await upgraded.write(['b'], ({ put }) => put('b', 'k', 1));
    expect(await upgraded.get('b', 'k')).toBe(1);
    upgraded.close();
  });

  it('a write whose request fails reports that request\'s error, not a bare abort', async () => {
    // A stand-in database: the put fails with a full disk, then the transaction aborts without an
    // error of its own.
    const tx = {
      error: null,
      onabort: null as (() => void) | null,
      objectStore: () => ({
        put: () => {
          const request: { error?: DOMException; onerror: (() => void) | null } = { onerror: null };
          setTimeout(() => {
            request.error = new DOMException('disk full', 'QuotaExceededError');
            request.onerror?.();
            tx.onabort?.();
          });
          return request;
        },
      }),
      abort: () => undefined,
    };
    const open = { result: { transaction: () => tx, close: () => undefined }, onsuccess: null as (() => void) | null };
    vi.stubGlobal('indexedDB', { open: () => (setTimeout(() => open.onsuccess?.()), open) });
    const db = await openDb('stand-in', ['a']);
    await expect(db.write(['a'], ({ put }) => put('a', 'k', 'v'))).rejects.toMatchObject({ name: 'QuotaExceededError' });
  });
});

afterEach(() => vi.unstubAllGlobals());

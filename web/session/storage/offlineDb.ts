// The account's offline database `velmor-offline`: `snap` (snapshot and outbox) and `media`
// (attachment cache). It never fails its callers: without IndexedDB it acts as an empty database.
import { deleteDb, openDb, prefixRange, type DbHandle, type WriteOps } from './idb';
import { scopedDbName } from './accounts';
import { OFFLINE_DB_NAME } from './databases';

export const SNAP_STORE = 'snap';
export const MEDIA_STORE = 'media';

let opening: Promise<DbHandle | null> | null = null;

function open(): Promise<DbHandle | null> {
  const attempt: Promise<DbHandle | null> = openDb(scopedDbName(OFFLINE_DB_NAME), [SNAP_STORE, MEDIA_STORE], 1).catch(
    (error: unknown) => {
      console.warn('offline: database unavailable', error);
      if (opening === attempt) opening = null; // the next use tries again
      return null;
    },
  );
  opening = attempt;
  return attempt;
}

/** The open database; one that another tab closed (by deleting or upgrading it) is opened again. */
async function db(): Promise<DbHandle | null> {
  const pending = opening ?? open();
  const handle = await pending;
  if (!handle?.closed) return handle;
  return opening === pending ? open() : db();
}

export const OfflineDb = {
  async get<T = unknown>(store: string, key: string): Promise<T | undefined> {
    try {
      return (await (await db())?.get<T>(store, key)) ?? undefined;
    } catch {
      return undefined;
    }
  },

  /** The store's entries, or only those whose key starts with `prefix`. */
  async entries<T = unknown>(store: string, prefix?: string): Promise<Array<[string, T]>> {
    try {
      return (await (await db())?.entries<T>(store, prefix === undefined ? undefined : prefixRange(prefix))) ?? [];
    } catch {
      return [];
    }
  },

  /**
   * Like `entries`, but null when the database could not be opened or read: a caller that deletes
   * what it did not find must tell an empty store from a failed read.
   */
  async readEntries<T = unknown>(store: string, prefix?: string): Promise<Array<[string, T]> | null> {
    try {
      const handle = await db();
      return handle ? await handle.entries<T>(store, prefix === undefined ? undefined : prefixRange(prefix)) : null;
    } catch {
      return null;
    }
  },

  /** One read-write transaction; resolves true when it was stored. */
  async write(stores: string[], fn: (ops: WriteOps) => void): Promise<boolean> {
    try {
      const handle = await db();
      if (!handle) return false;
      await handle.write(stores, fn);
      return true;
    } catch (error) {
      console.warn('offline: write failed', error);
      return false;
    }
  },
};

export async function deleteOfflineDb(): Promise<void> {
  const pending = opening;
  opening = null;
  const handle = pending ? await pending : null;
  handle?.close();
  await deleteDb(scopedDbName(OFFLINE_DB_NAME));
}

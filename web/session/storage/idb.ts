// A thin layer over IndexedDB. Stores have no key path (keys come with each write), and every write
// is one readwrite transaction over all the stores it names, so it is stored whole or not at all.

export interface WriteOps {
  put(store: string, key: IDBValidKey, value: unknown): void;
  /** Deletes one key, or every key of a range (see `prefixRange`). */
  del(store: string, key: IDBValidKey | IDBKeyRange): void;
}

/** Every text key that starts with `prefix`. */
export function prefixRange(prefix: string): IDBKeyRange {
  return IDBKeyRange.bound(prefix, `${prefix}\uffff`);
}

export interface DbHandle {
  get<T = unknown>(store: string, key: IDBValidKey): Promise<T | undefined>;
  /** [key, value] pairs in key order: all of the store's, or those in `range`. */
  entries<T = unknown>(store: string, range?: IDBKeyRange): Promise<Array<[string, T]>>;
  write(storeNames: string[], fn: (ops: WriteOps) => void): Promise<void>;
  close(): void;
  /** True once the connection is closed (by this page, or for another tab's upgrade or deletion). */
  readonly closed: boolean;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function wrap(db: IDBDatabase): DbHandle {
  let closed = false;
  const close = () => {
    closed = true;
    db.close();
  };
  // Another tab that upgrades or deletes the database must never wait for this page.
  db.onversionchange = close;
  db.onclose = () => {
    closed = true;
  };
  return {
    get closed() {
      return closed;
    },
    get<T>(store: string, key: IDBValidKey) {
      const request = db.transaction(store, 'readonly').objectStore(store).get(key);
      return requestResult(request) as Promise<T | undefined>;
    },
    async entries<T>(store: string, range?: IDBKeyRange) {
      const objectStore = db.transaction(store, 'readonly').objectStore(store);
      // Keys and values are asked for in the same transaction, so they belong together.
      const [keys, values] = await Promise.all([
        requestResult(objectStore.getAllKeys(range)),
        requestResult(objectStore.getAll(range)),
      ]);
      return keys.map((key, i) => [String(key), values[i] as T] as [string, T]);
    },
    write(storeNames, fn) {
      return new Promise<void>((resolve, reject) => {
        let tx: IDBTransaction;
        try {
          tx = db.transaction(storeNames, 'readwrite');
        } catch (error) {
          reject(error);
          return;
        }
        // The first failed request says why (a full disk, a value that cannot be stored); the
        // transaction's own error may be empty by the time it aborts.
        let requestError: DOMException | null = null;
        const watch = (request: IDBRequest) => {
          request.onerror = () => {
            requestError ??= request.error;
          };
        };
        const failed = () => reject(requestError ?? tx.error ?? new Error('indexeddb abort'));
        tx.oncomplete = () => resolve();
        tx.onerror = failed;
        tx.onabort = failed;
        try {
          fn({
            put: (store, key, value) => watch(tx.objectStore(store).put(value, key)),
            del: (store, key) => watch(tx.objectStore(store).delete(key)),
          });
        } catch (error) {
          // A throwing callback must not leave half of its work committed.
          try {
            tx.abort();
          } catch {
            // already finished
          }
          reject(error);
        }
      });
    },
    close,
  };
}

export function openDb(name: string, storeNames: string[], version = 1): Promise<DbHandle> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = indexedDB.open(name, version);
    } catch (error) {
      reject(error);
      return;
    }
    request.onupgradeneeded = () => {
      const db = request.result;
      for (const store of storeNames) {
        if (!db.objectStoreNames.contains(store)) db.createObjectStore(store);
      }
    };
    request.onsuccess = () => resolve(wrap(request.result));
    request.onerror = () => reject(request.error);
    request.onblocked = () => reject(new Error('indexeddb blocked'));
  });
}

/** Resolves when the deletion succeeds, fails or is blocked; never rejects. */
export function deleteDb(name: string): Promise<void> {
  return new Promise((resolve) => {
    try {
      const request = indexedDB.deleteDatabase(name);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}

export const IdbStore = { openDb, deleteDb };

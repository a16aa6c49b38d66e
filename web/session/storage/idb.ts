// A thin layer over IndexedDB. Stores have no key path (keys come with each write), and every write
// is one readwrite transaction over all the stores it names, so it is stored whole or not at all.

export interface WriteOps {
  put(store: string, key: IDBValidKey, value: unknown): void;
  del(store: string, key: IDBValidKey): void;
}

export interface DbHandle {
  get<T = unknown>(store: string, key: IDBValidKey): Promise<T | undefined>;
  entries<T = unknown>(store: string): Promise<Array<[string, T]>>;
  write(storeNames: string[], fn: (ops: WriteOps) => void): Promise<void>;
  close(): void;
}

function requestResult<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function wrap(db: IDBDatabase): DbHandle {
  // Another tab that upgrades the database must never wait for this page.
  db.onversionchange = () => db.close();
  return {
    get<T>(store: string, key: IDBValidKey) {
      const request = db.transaction(store, 'readonly').objectStore(store).get(key);
      return requestResult(request) as Promise<T | undefined>;
    },
    async entries<T>(store: string) {
      const objectStore = db.transaction(store, 'readonly').objectStore(store);
      // Keys and values are asked for in the same transaction, so they belong together.
      const [keys, values] = await Promise.all([
        requestResult(objectStore.getAllKeys()),
        requestResult(objectStore.getAll()),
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
        tx.oncomplete = () => resolve();
        tx.onerror = () => reject(tx.error ?? new Error('indexeddb abort'));
        tx.onabort = () => reject(tx.error ?? new Error('indexeddb abort'));
        try {
          fn({
            put: (store, key, value) => void tx.objectStore(store).put(value, key),
            del: (store, key) => void tx.objectStore(store).delete(key),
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
    close: () => db.close(),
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

// Text values in the page's local storage, every key under the "velmor." prefix.
// Storage that is missing, disabled or full never throws into the caller: reads give null and
// writes are dropped, so the page then behaves as a fresh installation.

export const KEY_PREFIX = 'velmor.';

type Unsubscribe = () => void;

export interface KeyValueApi {
  get(key: string): string | null;
  set(key: string, value: string | null): void;
  getJson<T = unknown>(key: string): T | null;
  setJson(key: string, value: unknown): void;
  onChange(key: string, callback: () => void): Unsubscribe;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const KeyValueStore: KeyValueApi = {
  get(key) {
    try {
      return storage()?.getItem(KEY_PREFIX + key) ?? null;
    } catch {
      return null;
    }
  },

  set(key, value) {
    try {
      const s = storage();
      if (!s) return;
      if (value === null) s.removeItem(KEY_PREFIX + key);
      else s.setItem(KEY_PREFIX + key, value);
    } catch {
      // quota exceeded or storage disabled: the value is simply not kept
    }
  },

  getJson<T = unknown>(key: string): T | null {
    const text = KeyValueStore.get(key);
    if (!text) return null;
    try {
      return JSON.parse(text) as T;
    } catch {
      return null;
    }
  },

  setJson(key, value) {
    if (value === null || value === undefined) KeyValueStore.set(key, null);
    else KeyValueStore.set(key, JSON.stringify(value));
  },

  // Storage events only reach other tabs and windows, so the page's own writes never call back.
  onChange(key, callback) {
    const fullKey = KEY_PREFIX + key;
    const listener = (event: StorageEvent) => {
      if (event.key === fullKey) callback();
    };
    window.addEventListener('storage', listener);
    return () => window.removeEventListener('storage', listener);
  },
};

/** The same operations with every key first passed through `mapKey`. */
export function mappedStore(mapKey: (key: string) => string): KeyValueApi {
  return {
    get: (key) => KeyValueStore.get(mapKey(key)),
    set: (key, value) => KeyValueStore.set(mapKey(key), value),
    getJson: <T = unknown>(key: string) => KeyValueStore.getJson<T>(mapKey(key)),
    setJson: (key, value) => KeyValueStore.setJson(mapKey(key), value),
    onChange: (key, callback) => KeyValueStore.onChange(mapKey(key), callback),
  };
}

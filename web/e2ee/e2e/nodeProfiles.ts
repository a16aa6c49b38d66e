// Several browser profiles in one Node process. The session layer reaches its platform through
// globals (IndexedDB, local storage, Web Locks, broadcast channels, the page's address and
// relative fetches);
// here each of those answers for the profile whose work is running, so that devices of the
// messenger, each a module graph of its own, keep apart as pages in separate browsers do. Work
// started in a profile (its timers, sockets and promises) stays in it; outside any profile the
// globals are the process's own.
import { AsyncLocalStorage } from 'node:async_hooks';
import { IDBFactory } from 'fake-indexeddb';
import { fakeWebLocks } from '../../session/testing/webLocks';

export interface BrowserProfile {
  /** Names this profile's broadcast channels apart from other profiles'. */
  readonly id: string;
  readonly indexedDB: IDBFactory;
  readonly localStorage: Storage;
  /** The browser's: Web Locks shared by the profile's tabs, and online. */
  readonly navigator: Pick<Navigator, 'locks' | 'onLine' | 'userAgent'>;
  /** The origin the page was loaded from: relative requests and the page's address resolve against it. */
  readonly origin: string;
}

const running = new AsyncLocalStorage<BrowserProfile>();
let installed = false;

/** A local storage kept in memory. */
export function memoryStorage(): Storage {
  const items = new Map<string, string>();
  return {
    get length() {
      return items.size;
    },
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, String(v)),
    removeItem: (k: string) => void items.delete(k),
    clear: () => items.clear(),
  } as Storage;
}

/** A global that answers the running profile's value, and the process's own outside profiles. */
function perProfile<K extends keyof BrowserProfile>(name: string, key: K, fallback: () => unknown): void {
  let own = fallback();
  Object.defineProperty(globalThis, name, {
    configurable: true,
    get: () => running.getStore()?.[key] ?? own,
    set: (value: unknown) => void (own = value),
  });
}

function install(): void {
  if (installed) return;
  installed = true;
  perProfile('indexedDB', 'indexedDB', () => globalThis.indexedDB);
  perProfile('localStorage', 'localStorage', () => globalThis.localStorage);
  perProfile('navigator', 'navigator', () => globalThis.navigator);
  Object.defineProperty(globalThis, 'location', {
    configurable: true,
    get: () => {
      const origin = running.getStore()?.origin;
      return origin === undefined ? undefined : new URL(origin);
    },
  });
  const Channel = globalThis.BroadcastChannel;
  globalThis.BroadcastChannel = class extends Channel {
    constructor(name: string) {
      const profile = running.getStore();
      super(profile ? `${profile.id}/${name}` : name);
    }
  };
  const fetchOf = globalThis.fetch;
  globalThis.fetch = (input, init) => {
    const origin = running.getStore()?.origin;
    return fetchOf(origin !== undefined && typeof input === 'string' && input.startsWith('/') ? origin + input : input, init);
  };
}

/** A fresh profile: empty storage, pages loaded from `origin`. */
export function newProfile(origin: string): BrowserProfile {
  install();
  const navigator = { locks: fakeWebLocks() as unknown as LockManager, onLine: true, userAgent: 'Node' };
  return { id: crypto.randomUUID(), indexedDB: new IDBFactory(), localStorage: memoryStorage(), navigator, origin };
}

/** Runs `work` (and all it starts) in the profile. */
export function inProfile<T>(profile: BrowserProfile, work: () => T): T {
  return running.run(profile, work);
}

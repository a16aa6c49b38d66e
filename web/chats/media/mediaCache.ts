// Downloaded ciphertexts kept in the account's offline database, never plaintext, each user's
// under her own prefix (`userRecordPrefix`) with her own index and budget. An index of
// [key, bytes, stored at] lists the entries oldest store first; storing past the byte budget
// evicts from the front. Entry keys are the attachment id followed by ":t" (thumbnail) or ":f".
import { OfflineDb, SessionStore, userRecordPrefix } from '../../session';
import { MEDIA_CACHE_MAX_BYTES } from './limits';

const MEDIA_STORE = 'media';
const INDEX_KEY = 'index';

export type CacheIndexEntry = [key: string, bytes: number, storedAt: number];

/**
 * The index after storing `bytes` under `key`, and the keys to delete: the same key moves to the
 * end, then the oldest entries go while the total is above `max` and more than one entry is left.
 */
export function planStore(
  index: readonly CacheIndexEntry[],
  key: string,
  bytes: number,
  now: number,
  max: number = MEDIA_CACHE_MAX_BYTES,
): { index: CacheIndexEntry[]; evicted: string[] } {
  const next = index.filter(([entry]) => entry !== key);
  next.push([key, bytes, now]);
  let total = next.reduce((sum, [, size]) => sum + size, 0);
  const evicted: string[] = [];
  while (total > max && next.length > 1) {
    const [oldest, size] = next.shift()!;
    total -= size;
    evicted.push(oldest);
  }
  return { index: next, evicted };
}

function validIndex(stored: unknown): CacheIndexEntry[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (entry): entry is CacheIndexEntry =>
      Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'number' && typeof entry[2] === 'number',
  );
}

/** The signed-in user's index as last read or written. */
let index: { prefix: string; entries: Promise<CacheIndexEntry[]> } | null = null;
/** Stores run one after another, each on the index the previous one left. */
let storing: Promise<void> = Promise.resolve();

/** The signed-in user's record prefix; null without a session (nothing is read or kept then). */
function ownPrefix(): string | null {
  const userId = SessionStore.getSession()?.userId;
  return userId ? userRecordPrefix(userId) : null;
}

function indexOf(prefix: string): Promise<CacheIndexEntry[]> {
  if (index?.prefix !== prefix) index = { prefix, entries: OfflineDb.get(MEDIA_STORE, prefix + INDEX_KEY).then(validIndex) };
  return index.entries;
}

export const MediaCache = {
  async get(key: string): Promise<Uint8Array | undefined> {
    const prefix = ownPrefix();
    if (prefix === null) return undefined;
    const stored = await OfflineDb.get<unknown>(MEDIA_STORE, prefix + key);
    if (ArrayBuffer.isView(stored)) return new Uint8Array(stored.buffer, stored.byteOffset, stored.byteLength);
    return undefined;
  },

  /** Stores the ciphertext; resolves when its transaction has settled (callers need not wait). */
  store(key: string, bytes: Uint8Array): Promise<void> {
    const prefix = ownPrefix();
    if (prefix === null) return storing;
    storing = storing.then(async () => {
      const plan = planStore(await indexOf(prefix), key, bytes.byteLength, Date.now());
      const stored = await OfflineDb.write([MEDIA_STORE], (ops) => {
        ops.put(MEDIA_STORE, prefix + key, bytes);
        ops.put(MEDIA_STORE, prefix + INDEX_KEY, plan.index);
        for (const evicted of plan.evicted) ops.del(MEDIA_STORE, prefix + evicted);
      });
      // A failed write changed nothing on disk: the index must keep listing what is really there,
      // or entries it no longer names would never be evicted.
      if (stored) index = { prefix, entries: Promise.resolve(plan.index) };
    }).catch((error: unknown) => console.warn('media: cache', error)); // the next stores still run
    return storing;
  },

  /** Forgets the in-memory index (a new session reads it again). */
  reset(): void {
    index = null;
  },
};

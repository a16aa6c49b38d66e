// The phone-history link as it is kept: the record `link` in the store `keys` of `velmor-link`
// (opened for each read or write and closed again), with what the transfer has reached so far.
// An older layout kept the pair as `pending` with the handled parts in `done`; it is read as a
// link and replaced by the next save. The record names the user it was made for (`userId`): the
// database is the installation's, and a link is never read for another user signing in on it.
// Records saved before users were named carry none and are read as they were.
import { SessionStore, openDb } from '../../session';
import { LINK_DB } from '../linkKey';

const STORE = 'keys';
const RECORD = 'link';
const LEGACY_RECORD = 'pending';

export interface HistoryLink {
  /** ECDH P-256 private key, not extractable, for deriving bits only. */
  priv: CryptoKey;
  /** The matching public key, raw uncompressed point (65 bytes). */
  pub: Uint8Array;
  /** When the link was saved (the login's approval), ms. */
  at: number;
  /** Indexes of parts already handled, the latest 500. */
  seen: number[];
  /** Messages received so far and announced, for the progress. */
  sent: number;
  total: number;
  /** The phone sent its last bulk part. */
  finished: boolean;
  /** chatId -> lowest seq at which the phone says the chat's history begins. */
  begins: Record<string, number>;
  /** chatId -> the seq from which the phone says the chat is encrypted. */
  e2eFrom: Record<string, number>;
}

const numbers = (value: unknown): number[] =>
  Array.isArray(value) ? value.filter((n): n is number => Number.isInteger(n)) : [];
const count = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

function seqMap(value: unknown): Record<string, number> {
  const out: Record<string, number> = {};
  if (value && typeof value === 'object') {
    for (const [chatId, seq] of Object.entries(value)) if (typeof seq === 'number' && Number.isFinite(seq)) out[chatId] = seq;
  }
  return out;
}

/** A stored record as a link; null when it lacks the key pair. */
export function linkFromRecord(record: unknown, legacy = false): HistoryLink | null {
  if (!record || typeof record !== 'object') return null;
  const r = record as Record<string, unknown>;
  if (!ArrayBuffer.isView(r.pub) || typeof r.priv !== 'object' || r.priv === null) return null;
  return {
    priv: r.priv as CryptoKey,
    pub: new Uint8Array(r.pub.buffer, r.pub.byteOffset, r.pub.byteLength),
    at: count(r.at),
    seen: numbers(legacy ? r.done : r.seen),
    sent: count(r.sent),
    total: count(r.total),
    finished: r.finished === true,
    begins: seqMap(r.begins),
    e2eFrom: seqMap(r.e2eFrom),
  };
}

/**
 * Opens the link database only when it exists: merely looking for a link must not make one (a
 * login by phone number has none, and leaves no such database behind).
 */
function openExisting(): Promise<IDBDatabase | null> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(LINK_DB);
    let created = false;
    request.onupgradeneeded = () => {
      created = true;
      request.transaction?.abort();
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => (created ? resolve(null) : reject(request.error));
  });
}

function read(db: IDBDatabase, key: string): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(STORE, 'readonly').objectStore(STORE).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

const currentUser = (): string => SessionStore.getSession()?.userId ?? '';

/** Whether the record was made for another user than the one signed in. */
function otherUsers(record: unknown): boolean {
  const userId = (record as { userId?: unknown } | null | undefined)?.userId;
  return typeof userId === 'string' && userId !== '' && userId !== currentUser();
}

export async function loadHistoryLink(): Promise<HistoryLink | null> {
  const db = await openExisting();
  if (!db) return null;
  try {
    if (!db.objectStoreNames.contains(STORE)) return null;
    const record = await read(db, RECORD);
    if (otherUsers(record)) return null;
    return linkFromRecord(record) ?? linkFromRecord(await read(db, LEGACY_RECORD), true);
  } finally {
    db.close();
  }
}

/** Writes the link and drops a legacy record in the same transaction. */
export async function saveHistoryLink(link: HistoryLink): Promise<void> {
  const db = await openDb(LINK_DB, [STORE]);
  try {
    await db.write([STORE], (ops) => {
      ops.put(STORE, RECORD, {
        priv: link.priv,
        pub: link.pub,
        at: link.at,
        seen: [...link.seen],
        sent: link.sent,
        total: link.total,
        finished: link.finished,
        begins: { ...link.begins },
        e2eFrom: { ...link.e2eFrom },
        userId: currentUser(),
      });
      ops.del(STORE, LEGACY_RECORD);
    });
  } finally {
    db.close();
  }
}

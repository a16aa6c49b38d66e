// A user's decrypted history outlives her encryption device. The device database holds one
// device, of whoever signed in last; when another user's device takes its place, the decrypted
// messages (`opened`) and the copies of own sends (`own`) of the user who left are set aside in
// `velmor-e2e-kept`, under her prefix, and when she opens a device again they come back. Her
// sign-out (or a revocation) erases what is set aside for her; nobody else's.
import { prefixRange, userRecordPrefix, type DbHandle } from '../session';
import { DB_NAME, STORES, type E2eeDeps } from './core';

export const KEPT_DB_NAME = 'velmor-e2e-kept';
/** The stores of the device database that are the user's, not the device's. */
export const USER_STORES = ['opened', 'own'] as const;

/** The user of a stored device identity `<userId>/<deviceId>`; null when there is none. */
export function userOfStoredIdentity(identity: unknown): string | null {
  if (typeof identity !== 'string') return null;
  const slash = identity.indexOf('/');
  return slash > 0 ? identity.slice(0, slash) : null;
}

const keptKey = (userId: string, store: string, key: string) => `${userRecordPrefix(userId)}${store}:${key}`;

/** Copies `userId`'s records from the device database into the kept one (the device's go next). */
export async function setAside(deps: E2eeDeps, device: DbHandle, userId: string): Promise<void> {
  const records = await Promise.all(USER_STORES.map((store) => device.entries(store)));
  if (records.every((list) => list.length === 0)) return;
  const kept = await deps.openDb(KEPT_DB_NAME, [...USER_STORES]);
  try {
    await kept.write([...USER_STORES], (ops) =>
      USER_STORES.forEach((store, i) => records[i].forEach(([key, value]) => ops.put(store, keptKey(userId, store, key), value))),
    );
  } finally {
    kept.close();
  }
}

/** Moves what was set aside for `userId` into the device database. */
export async function takeBack(deps: E2eeDeps, device: DbHandle, userId: string): Promise<void> {
  const kept = await deps.openDb(KEPT_DB_NAME, [...USER_STORES]);
  try {
    const prefixes = USER_STORES.map((store) => keptKey(userId, store, ''));
    const records = await Promise.all(USER_STORES.map((store, i) => kept.entries(store, prefixRange(prefixes[i]))));
    if (records.every((list) => list.length === 0)) return;
    await device.write([...USER_STORES], (ops) =>
      USER_STORES.forEach((store, i) => records[i].forEach(([key, value]) => ops.put(store, key.slice(prefixes[i].length), value))),
    );
    await kept.write([...USER_STORES], (ops) => USER_STORES.forEach((store, i) => ops.del(store, prefixRange(prefixes[i]))));
  } finally {
    kept.close();
  }
}

/**
 * Before the device database is deleted for `userId`'s sign-out: another user's records in it are
 * set aside for her, and what was set aside for `userId` goes.
 */
export async function beforeWipe(deps: E2eeDeps, userId: string): Promise<void> {
  const device = await deps.openDb(DB_NAME, [...STORES]);
  try {
    const owner = userOfStoredIdentity(await device.get('meta', 'identity'));
    if (owner !== null && owner !== userId) await setAside(deps, device, owner);
  } finally {
    device.close();
  }
  if (!userId) return;
  const kept = await deps.openDb(KEPT_DB_NAME, [...USER_STORES]);
  try {
    await kept.write([...USER_STORES], (ops) => USER_STORES.forEach((store) => ops.del(store, prefixRange(keptKey(userId, store, '')))));
  } finally {
    kept.close();
  }
}

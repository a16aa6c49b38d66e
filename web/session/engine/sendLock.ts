// One send of an item at a time across the tabs of a profile: the tab that sends an item holds the
// item's lock until the send ends (sent, failed, or kept again), and the tab that owns the queue
// leaves an item alone while another tab holds it, so that a file is never uploaded twice.
import { heldWebLocks, scopedKey, webLockFreed, withFreeWebLock } from '../storage';

const lockName = (key: string) => scopedKey(`velmor-send:${key}`);

/** Runs the send holding the item's lock; answers false, without running it, while a tab holds it. */
export function whileSendingLocked(key: string, send: () => Promise<void>): Promise<boolean> {
  return withFreeWebLock(lockName(key), send);
}

/** The keys of the items that some tab of the profile is sending now. */
export async function keysBeingSent(): Promise<Set<string>> {
  const prefix = lockName('');
  const keys = new Set<string>();
  for (const name of await heldWebLocks()) if (name.startsWith(prefix)) keys.add(name.slice(prefix.length));
  return keys;
}

/** Resolves once no tab sends the item any more. */
export function sendEnded(key: string): Promise<void> {
  return webLockFreed(lockName(key));
}

// Runs `work` while holding the named Web Lock, or directly where the browser has no Web Locks.

export function hasWebLocks(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.locks?.request === 'function';
}

export async function withWebLock<T>(name: string, work: () => Promise<T>): Promise<T> {
  if (!hasWebLocks()) return work();
  return navigator.locks.request(name, work) as Promise<T>;
}

/**
 * Runs `work` holding the named Web Lock if no one holds it: answers false, without running it,
 * while another holder has it. Without Web Locks it always runs.
 */
export async function withFreeWebLock(name: string, work: () => Promise<void>): Promise<boolean> {
  if (!hasWebLocks()) {
    await work();
    return true;
  }
  const ran: unknown = await navigator.locks.request(name, { ifAvailable: true }, async (lock) => {
    if (!lock) return false;
    await work();
    return true;
  });
  return ran === true;
}

/** Resolves once no one holds the named Web Lock (at once without Web Locks). */
export async function webLockFreed(name: string): Promise<void> {
  if (hasWebLocks()) await navigator.locks.request(name, () => undefined);
}

/** The names of the Web Locks held now, in any tab of the profile (none without Web Locks). */
export async function heldWebLocks(): Promise<Set<string>> {
  if (!hasWebLocks() || typeof navigator.locks.query !== 'function') return new Set();
  const { held = [] } = await navigator.locks.query();
  return new Set(held.map((lock) => lock.name ?? ''));
}

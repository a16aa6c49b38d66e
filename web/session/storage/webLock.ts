// Runs `work` while holding the named Web Lock, or directly where the browser has no Web Locks.

export function hasWebLocks(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.locks?.request === 'function';
}

export async function withWebLock<T>(name: string, work: () => Promise<T>): Promise<T> {
  if (!hasWebLocks()) return work();
  return navigator.locks.request(name, work) as Promise<T>;
}

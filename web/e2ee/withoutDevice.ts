// Waiting for a device being opened in this tab (what may go out without one is the send policy's).
import type { ManagerCore } from './core';

/** Resolves once the device is no longer being opened (it is open, refused, failed or stopped). */
export function deviceSettled(m: ManagerCore): Promise<void> {
  const status = m.deps.status;
  if (status.getState().status !== 'loading') return Promise.resolve();
  return new Promise((resolve) => {
    const off = status.subscribe((state) => {
      if (state.status === 'loading') return;
      off();
      resolve();
    });
  });
}

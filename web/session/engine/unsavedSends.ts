// Unsent messages that live only in this page's memory: the browser refused to store their outbox
// record (a full disk, a blocked database), so a reload or a closed page would lose them. The row
// says so, the conversation tells the user once, and leaving or reloading the page asks first while
// any remains.
import { create } from 'zustand';

interface UnsavedState {
  /** Item keys of the unsent items that have no outbox record. */
  keys: ReadonlySet<string>;
}

export const useUnsavedStore = create<UnsavedState>()(() => ({ keys: new Set<string>() }));

function askBeforeLeaving(event: BeforeUnloadEvent): void {
  event.preventDefault();
  // Older engines (the shell's among them) ask only when a return value is set.
  event.returnValue = '';
}

let guarding = false;

function guard(on: boolean): void {
  if (on === guarding || typeof window === 'undefined') return;
  guarding = on;
  if (on) window.addEventListener('beforeunload', askBeforeLeaving);
  else window.removeEventListener('beforeunload', askBeforeLeaving);
}

export const UnsavedSends = {
  getState: useUnsavedStore.getState,
  subscribe: useUnsavedStore.subscribe,

  /** The items that are unsent and not on disk now (none: all are stored, or none waits). */
  set(keys: Iterable<string>): void {
    const next = new Set(keys);
    const current = useUnsavedStore.getState().keys;
    guard(next.size > 0);
    if (next.size === current.size && [...next].every((key) => current.has(key))) return;
    useUnsavedStore.setState({ keys: next });
  },
};

export function useUnsaved(key: string): boolean {
  return useUnsavedStore((s) => s.keys.has(key));
}

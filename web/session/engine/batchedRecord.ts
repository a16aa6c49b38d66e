// A record kept in a store's state (chats by id, timelines by chat), changed many times and
// published once. A chat list or a sync round changes a thousand chats: one copy of the record and
// one notification of the subscribers, instead of one of each per chat.

export interface BatchedRecord<V> {
  /** The record with the changes made so far in the batch under way. */
  current(): Record<string, V>;
  set(key: string, value: V): void;
  remove(key: string): void;
  /** Runs `fn`; its changes (and those of batches inside it) are published when the outermost ends. */
  batch<T>(fn: () => T): T;
  /** Forgets the changes of the batch under way (the store was replaced meanwhile). */
  discard(): void;
}

export function batchedRecord<V>(read: () => Record<string, V>, publish: (next: Record<string, V>) => void): BatchedRecord<V> {
  let depth = 0;
  /** The batch's copy of the record, made at its first change. */
  let draft: Record<string, V> | null = null;
  const writable = (): Record<string, V> => (draft ??= { ...read() });
  return {
    current: () => draft ?? read(),
    set(key, value) {
      if (depth === 0) publish({ ...read(), [key]: value });
      else writable()[key] = value;
    },
    remove(key) {
      if (depth > 0) {
        delete writable()[key];
        return;
      }
      const { [key]: _gone, ...rest } = read();
      publish(rest);
    },
    batch(fn) {
      depth += 1;
      try {
        return fn();
      } finally {
        depth -= 1;
        if (depth === 0 && draft) {
          const next = draft;
          draft = null;
          publish(next);
        }
      }
    },
    discard() {
      draft = null;
    },
  };
}

// Retries keyed by what they retry ("delivered:<chatId>", "read:<chatId>"): one pending per key,
// a later request for the same key only replaces what will be sent.

interface KeyedRetry {
  send: () => void;
  timer: ReturnType<typeof setTimeout>;
}

const retries = new Map<string, KeyedRetry>();

export function scheduleKeyedRetry(key: string, delayMs: number, send: () => void): void {
  const pending = retries.get(key);
  if (pending) {
    pending.send = send;
    return;
  }
  const entry: KeyedRetry = {
    send,
    timer: setTimeout(() => {
      retries.delete(key);
      entry.send();
    }, delayMs),
  };
  retries.set(key, entry);
}

export function clearKeyedRetries(): void {
  for (const entry of retries.values()) clearTimeout(entry.timer);
  retries.clear();
}

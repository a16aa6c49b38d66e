// One run per key at a time: callers that ask while a run is in flight share its promise; the key
// is forgotten as soon as the run settles, so a failure is retried by the next call.
export class SingleFlight<T> {
  private readonly running = new Map<string, Promise<T>>();

  run(key: string, work: () => Promise<T>): Promise<T> {
    const existing = this.running.get(key);
    if (existing) return existing;
    const started = work().finally(() => {
      if (this.running.get(key) === started) this.running.delete(key);
    });
    this.running.set(key, started);
    return started;
  }

  clear(): void {
    this.running.clear();
  }
}

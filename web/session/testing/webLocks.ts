// A stand-in for the browser's Web Locks (exclusive locks by name, with the abort signal and the
// if-available options), for tests whose "tabs" share one process.

type Work = (lock: { name: string } | null) => unknown;
interface Options {
  signal?: AbortSignal;
  ifAvailable?: boolean;
}

export interface FakeWebLocks {
  request(name: string, optionsOrWork: Options | Work, maybeWork?: Work): Promise<unknown>;
  /** The locks granted now (the names of `held`, as the browser answers). */
  query(): Promise<{ held: Array<{ name: string }> }>;
  /** Holds the lock as another tab would until the returned function is called. */
  hold(name: string): () => void;
}

export function fakeWebLocks(): FakeWebLocks {
  const tails = new Map<string, Promise<unknown>>();
  /** Requests granted or waiting, by name. */
  const queued = new Map<string, number>();
  const granted = new Set<string>();
  const request = (name: string, optionsOrWork: Options | Work, maybeWork?: Work) => {
    const work = (typeof optionsOrWork === 'function' ? optionsOrWork : maybeWork) as Work;
    const options = typeof optionsOrWork === 'function' ? {} : optionsOrWork;
    if (options.ifAvailable && (queued.get(name) ?? 0) > 0) return Promise.resolve().then(() => work(null));
    queued.set(name, (queued.get(name) ?? 0) + 1);
    const grant = () => {
      if (options.signal?.aborted) throw new DOMException('aborted', 'AbortError');
      granted.add(name);
      return work({ name });
    };
    const run = (tails.get(name) ?? Promise.resolve()).then(grant, grant);
    const settled = run
      .catch(() => undefined)
      .finally(() => {
        granted.delete(name);
        queued.set(name, (queued.get(name) ?? 1) - 1);
      });
    tails.set(name, settled);
    return run;
  };
  return {
    request,
    query: async () => ({ held: [...granted].map((name) => ({ name })) }),
    hold(name) {
      let release!: () => void;
      const held = new Promise<void>((resolve) => (release = resolve));
      void request(name, () => held);
      return release;
    },
  };
}

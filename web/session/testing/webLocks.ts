// A stand-in for the browser's Web Locks (exclusive locks by name, with the abort signal option),
// for tests whose "tabs" share one process.

type Work = () => unknown;

export interface FakeWebLocks {
  request(name: string, optionsOrWork: { signal?: AbortSignal } | Work, maybeWork?: Work): Promise<unknown>;
  /** Holds the lock as another tab would until the returned function is called. */
  hold(name: string): () => void;
}

export function fakeWebLocks(): FakeWebLocks {
  const tails = new Map<string, Promise<unknown>>();
  const request = (name: string, optionsOrWork: { signal?: AbortSignal } | Work, maybeWork?: Work) => {
    const work = (typeof optionsOrWork === 'function' ? optionsOrWork : maybeWork) as Work;
    const signal = typeof optionsOrWork === 'function' ? undefined : optionsOrWork.signal;
    const granted = () => {
      if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
      return work();
    };
    const run = (tails.get(name) ?? Promise.resolve()).then(granted, granted);
    tails.set(name, run.catch(() => undefined));
    return run;
  };
  return {
    request,
    hold(name) {
      let release!: () => void;
      const held = new Promise<void>((resolve) => (release = resolve));
      void request(name, () => held);
      return release;
    },
  };
}

// One owner among the tabs of a profile for a named job: the holder of the Web Lock of that name,
// or, where Web Locks are missing, the winner of a small election over a broadcast channel of the
// same name. Without either the tab owns the job alone. The owner keeps the job until it releases
// it or its page goes; then a waiting tab takes over.
import { hasWebLocks } from './webLock';

export interface OwnershipEvents {
  /** This tab owns the job from now on. */
  granted(): void;
  /** Another tab won after all (the broadcast election only); this tab no longer owns the job. */
  lost?(): void;
}

/** Election timing where Web Locks are missing (milliseconds). */
export const ELECTION = { answerWait: 250, heartbeat: 1_000, silence: 3_500 } as const;

type ElectionMessage = { kind: 'who' } | { kind: 'here'; id: string } | { kind: 'gone'; id: string };

function viaWebLock(name: string, events: OwnershipEvents): () => void {
  const abort = new AbortController();
  let release: (() => void) | null = null;
  let released = false;
  navigator.locks
    .request(name, { signal: abort.signal }, () => {
      if (released) return undefined;
      events.granted();
      return new Promise<void>((resolve) => (release = resolve));
    })
    .catch(() => undefined); // aborted while waiting
  return () => {
    released = true;
    if (release) release();
    else abort.abort();
  };
}

function viaBroadcast(name: string, events: OwnershipEvents): () => void {
  const channel = new BroadcastChannel(`${name}.owner`);
  const id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  let owner = false;
  let stopped = false;
  let lastHeard = Date.now();
  let claimTimer: ReturnType<typeof setTimeout> | null = null;
  const post = (message: ElectionMessage) => {
    try {
      channel.postMessage(message);
    } catch {
      // the channel is closed: this tab is going away
    }
  };

  const claim = () => {
    if (claimTimer !== null || owner || stopped) return;
    post({ kind: 'who' });
    const asked = Date.now();
    claimTimer = setTimeout(() => {
      claimTimer = null;
      if (stopped || owner || lastHeard >= asked) return;
      owner = true;
      post({ kind: 'here', id });
      events.granted();
    }, ELECTION.answerWait);
  };

  channel.onmessage = (event: MessageEvent<ElectionMessage>) => {
    const message = event.data;
    if (message.kind === 'who') {
      if (owner) post({ kind: 'here', id });
    } else if (message.kind === 'here') {
      lastHeard = Date.now();
      // Two tabs that claimed at once: the smaller id keeps the job.
      if (owner && message.id < id) {
        owner = false;
        events.lost?.();
      }
    } else if (message.kind === 'gone' && !owner) {
      lastHeard = 0;
      setTimeout(claim, Math.floor(Math.random() * 50));
    }
  };

  // The owner says so every second; a silent owner (a crashed tab) is replaced.
  const beat = setInterval(() => {
    if (owner) post({ kind: 'here', id });
    else if (Date.now() - lastHeard > ELECTION.silence) claim();
  }, ELECTION.heartbeat);
  claim();

  return () => {
    stopped = true;
    clearInterval(beat);
    if (claimTimer !== null) clearTimeout(claimTimer);
    if (owner) post({ kind: 'gone', id });
    owner = false;
    channel.close();
  };
}

/** Asks for the job; answers the function that gives it up (or stops waiting for it). */
export function claimTabOwnership(name: string, events: OwnershipEvents): () => void {
  if (hasWebLocks()) return viaWebLock(name, events);
  if (typeof BroadcastChannel === 'function') return viaBroadcast(name, events);
  events.granted();
  return () => undefined;
}

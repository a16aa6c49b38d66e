// One running session of the messaging engine, from `SyncEngine.start` to its stop. The parts of
// the engine get it passed in; work that finds its run no longer active ends without a trace, so a
// late answer never writes into the stores of a later session.
import { SyncLoop, type SyncHost } from './syncLoop';

export interface EngineRun {
  active: boolean;
  /** The chat list failed to load at start; the next realtime open loads it first. */
  chatListMissing: boolean;
  readonly sync: SyncLoop;
  typingTimer: ReturnType<typeof setInterval> | null;
  stopSnapshot: ((flush?: boolean) => void) | null;
  wiring: Array<() => void>;
}

export function newRun(host: SyncHost): EngineRun {
  return {
    active: true,
    chatListMissing: false,
    sync: new SyncLoop(host),
    typingTimer: null,
    stopSnapshot: null,
    wiring: [],
  };
}

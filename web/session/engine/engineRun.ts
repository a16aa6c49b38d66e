// One running session of the messaging engine, from `SyncEngine.start` to its stop. The parts of
// the engine get it passed in; work that finds its run no longer active ends without a trace, so a
// late answer never writes into the stores of a later session.
import type { Message } from '../realtime';
import { SyncLoop, type SyncHost } from './syncLoop';

/** How far the client has taken a chat from the server. */
export interface ChatCursor {
  cursor: number;
  changeCursor: number;
}

export interface EngineRun {
  active: boolean;
  /**
   * Cursors of the chats the server knows but that are hidden: never shown, yet sent with every
   * sync so that the server does not answer them from the start each round.
   */
  readonly hiddenCursors: Map<string, ChatCursor>;
  /** The chat list failed to load at start; the next realtime open loads it first. */
  chatListMissing: boolean;
  /** The realtime connection has opened before: a later opening is a reconnection. */
  opened: boolean;
  /** Set from a reconnection to the end of the next whole sync pass: what that pass brings. */
  news: Map<string, Message> | null;
  readonly sync: SyncLoop;
  typingTimer: ReturnType<typeof setInterval> | null;
  stopSnapshot: ((flush?: boolean) => void) | null;
  wiring: Array<() => void>;
}

/** A new run whose sync loop asks `host` (given the run) for cursors and hands it the answers. */
export function newRun(host: (run: EngineRun) => SyncHost): EngineRun {
  let run: EngineRun | null = null;
  const sync = new SyncLoop({
    cursors: () => host(run!).cursors(),
    applyRound: (result) => host(run!).applyRound(result),
    passDone: () => host(run!).passDone?.(),
  });
  run = {
    active: true,
    hiddenCursors: new Map(),
    chatListMissing: false,
    opened: false,
    news: null,
    sync,
    typingTimer: null,
    stopSnapshot: null,
    wiring: [],
  };
  return run;
}

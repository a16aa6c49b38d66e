// The sync loop: passes of up to 20 rounds of the realtime `sync` request, one pass at a time (a
// call during a pass makes one more pass follow), retries after rate limits and transient errors,
// and the scheduled pass that gaps and `syncRequired` ask for. What a round's answer does to the
// stores is the caller's: the loop only asks for cursors and hands each answer back.
import { WsError, isRateLimited, isTransient, rateLimitWait, retryBackoff } from '../api';
import { RealtimeConnection, type SyncResult } from '../realtime';
import { PAGE_SIZE } from './messagesApi';

export const MAX_SYNC_ROUNDS = 20;
export const SCHEDULED_SYNC_MS = 300;

export interface SyncCursor {
  chatId: string;
  lastSeq: bigint;
  lastChangeSeq: bigint;
}

export interface SyncHost {
  /** The cursors to send, one per chat. */
  cursors(): SyncCursor[];
  /** Applies one round's answer; true when another round should follow. */
  applyRound(result: SyncResult): boolean;
  /** A pass got its answers to the end (not called for a failed or stopped pass). */
  passDone?(): void;
}

type Timer = ReturnType<typeof setTimeout>;

export class SyncLoop {
  private running = true;
  private syncing = false;
  private again = false;
  private failures = 0;
  private scheduled: Timer | null = null;
  private retry: Timer | null = null;

  constructor(private readonly host: SyncHost) {}

  /** One sync pass; a call during a pass makes one more pass follow it. */
  async sync(): Promise<void> {
    if (!this.running || !RealtimeConnection.connected) return;
    if (this.syncing) {
      this.again = true;
      return;
    }
    this.syncing = true;
    try {
      do {
        this.again = false;
        await this.pass();
      } while (this.again && this.running);
    } finally {
      this.syncing = false;
    }
  }

  /** A sync pass 300 ms from now; a later call moves it. */
  schedule(): void {
    if (!this.running) return;
    if (this.scheduled !== null) clearTimeout(this.scheduled);
    this.scheduled = setTimeout(() => {
      this.scheduled = null;
      void this.sync();
    }, SCHEDULED_SYNC_MS);
  }

  /** The connection opened: transient failures start counting from 0 again. */
  resetFailures(): void {
    this.failures = 0;
  }

  /** Ends the loop: timers are cancelled and answers still on their way change nothing. */
  stop(): void {
    this.running = false;
    if (this.scheduled !== null) clearTimeout(this.scheduled);
    this.scheduled = null;
    this.clearRetry();
  }

  private async pass(): Promise<void> {
    try {
      let more = true;
      for (let round = 0; round < MAX_SYNC_ROUNDS && more; round++) {
        const reply = await RealtimeConnection.request({
          case: 'sync',
          value: { cursors: this.host.cursors(), limit: PAGE_SIZE, changes: true, confirmReceived: true },
        });
        if (!this.running || reply.payload.case !== 'syncResult') return;
        more = this.host.applyRound(reply.payload.value);
      }
      this.failures = 0;
      this.host.passDone?.();
      // Twenty rounds were not enough: the rest follows in another pass.
      if (more) this.schedule();
    } catch (error) {
      if (!this.running) return;
      if (isRateLimited(error)) {
        this.retryAfter(rateLimitWait((error as WsError).retryAfterMs));
      } else if (isTransient(error)) {
        this.retryAfter(retryBackoff(this.failures));
        this.failures += 1;
      } else if (!(error instanceof WsError)) {
        console.error('sync', error);
      }
    }
  }

  private retryAfter(delay: number): void {
    this.clearRetry();
    this.retry = setTimeout(() => {
      this.retry = null;
      void this.sync();
    }, delay);
  }

  private clearRetry(): void {
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
  }
}

// What the tabs of one account tell each other about waiting sends, over the broadcast channel of
// the run. Only the tab that owns the queue sends; the others hand their sends to it.
import { run, type OutboxEntry } from './outboxRun';
import type { SendOutcome } from './sendStep';

/** The Web Lock (and channel) of the tab that owns the queue; scoped per account. */
export const OUTBOX_OWNER = 'velmor-outbox';

/** What the tabs of one account tell each other about waiting sends. */
export type TabMessage =
  | { kind: 'keep'; userId: string; entry: OutboxEntry }
  /** A tab opened: what its page stored before a reload is on disk for the owner to send. */
  | { kind: 'look'; userId: string }
  | { kind: 'cancel'; userId: string; chatId: string; key: string }
  | { kind: 'settled'; userId: string; chatId: string; key: string; outcome: SendOutcome | { removed: true } };

export function post(message: TabMessage): void {
  try {
    run?.channel?.postMessage(message);
  } catch {
    // a value that cannot cross (an encrypted upload's descriptors): hand the bare item instead
    if (message.kind === 'keep') run?.channel?.postMessage({ ...message, entry: { draft: message.entry.draft } });
  }
}

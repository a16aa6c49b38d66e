// What the screen shows for a row of an encrypted chat, decided from what this device stored for
// the row and what it knows for itself: one pure function. The server's rows, and its headers,
// never decide on their own whose words a row shows.

/** What the device stored for the row's seq. */
export type StoredForRow =
  | 'nothing'
  /** A message this device opened itself (or rebuilt from its own copy at the row's echo). */
  | 'opened'
  /** This user's own message placed at the seq the server's `Ack` named. */
  | 'acked'
  /** A message from the phone; `phoneOver` tells what the device had found of the row before it. */
  | 'phone'
  | 'failed'
  | 'early';

export interface RowFacts {
  /** The row carries MLS (else it is plaintext as the server sent it). */
  mls: boolean;
  /** The row is deleted (shown as such, whatever it carried). */
  deleted: boolean;
  /** A side entry (edit, reaction, vote): it shows only through its target. */
  sideEntry: boolean;
  stored: StoredForRow;
  /** For a message from the phone: what the device had found of the row before ("early" or "failed"), if anything. */
  phoneOver?: 'early' | 'failed';
  /** The acked own message is this row: it came back as this user's, with the same client message id. */
  ackedIsThisRow: boolean;
  /** A plaintext copy of this user's own message with the row's client message id is kept. */
  ownCopy: boolean;
  /** The row is at or below how far the device dealt with the chat. */
  belowCursor: boolean;
  /** The row still waits to be processed here. */
  toProcess: boolean;
  /**
   * The device knows the row came before it joined the chat's group: below the seq at which it
   * joined, and of an earlier epoch. Never the row's header alone.
   */
  beforeJoin: boolean;
  /**
   * The message stored for the row is one the device holds at a lower seq as well (same sender,
   * same client message id): a resend the server stored twice.
   */
  repeat: boolean;
  /** For a plaintext row: it lies at or after where the chat's encryption starts. */
  afterStart: boolean;
  /** For a plaintext row: it is of a kind that is refused in an encrypted chat. */
  refusable: boolean;
}

export type RowView =
  /** A member's words, as this device opened them. */
  | 'opened'
  /** This user's own message (the acked copy, or the kept plaintext copy merged with the row). */
  | 'own'
  /** The phone's copy of a message sent before this device joined. */
  | 'phone'
  /** "Sent before you linked this browser": its words may come from the phone. */
  | 'early'
  /** "Couldn't decrypt this message". */
  | 'failed'
  /** The row as the server sent it (not processed yet, or plaintext where plaintext belongs). */
  | 'asSent'
  /** A plaintext row in an encrypted chat: only that it was refused shows. */
  | 'refused'
  /** Nothing (an unopened side entry). */
  | 'nothing'
  /** Nothing: the message shows at the first row that holds it. */
  | 'repeat';

/** What a stored record amounts to for this row, once records that do not stand for it are set aside. */
function standing(f: RowFacts): StoredForRow {
  if (f.stored === 'acked') return f.ackedIsThisRow ? 'acked' : 'nothing';
  if (f.stored !== 'phone') return f.stored;
  if (f.phoneOver === 'early') return 'phone';
  if (f.phoneOver === 'failed') return 'failed';
  return f.beforeJoin ? 'phone' : 'nothing';
}

/** What the screen shows for the row. */
export function decideView(f: RowFacts): RowView {
  if (!f.mls) return f.afterStart && f.refusable ? 'refused' : 'asSent';
  if (f.deleted) return 'asSent';
  const placeholder = (view: 'early' | 'failed'): RowView => (f.sideEntry ? 'nothing' : view);
  switch (standing(f)) {
    case 'opened':
      return f.repeat ? 'repeat' : 'opened';
    case 'acked':
      return f.repeat ? 'repeat' : 'own';
    case 'phone':
      return 'phone';
    case 'failed':
      return placeholder('failed');
    case 'early':
      return placeholder('early');
    case 'nothing':
      break;
  }
  if (f.ownCopy) return 'own';
  if (f.belowCursor) {
    // Passed by without being processed here: only a row from before the join can be history.
    if (!f.toProcess) return placeholder(f.beforeJoin ? 'early' : 'failed');
    return placeholder('early');
  }
  return f.sideEntry ? 'nothing' : 'asSent';
}

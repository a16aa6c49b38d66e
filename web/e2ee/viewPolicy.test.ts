// The view policy, one row per rule: what the screen shows for a row of an encrypted chat.
import { describe, expect, it } from 'vitest';
import { decideView, type RowFacts, type RowView } from './viewPolicy';

/** An MLS message row above the cursor that nothing was stored for yet. */
const base: RowFacts = {
  mls: true,
  deleted: false,
  sideEntry: false,
  stored: 'nothing',
  ackedIsThisRow: false,
  ownCopy: false,
  belowCursor: false,
  toProcess: true,
  beforeJoin: false,
  repeat: false,
  afterStart: false,
  refusable: false,
};

const passed = { belowCursor: true, toProcess: false } as const;

const rows: Array<[string, Partial<RowFacts>, RowView]> = [
  // plaintext rows
  ['a plaintext row where plaintext belongs shows as sent', { mls: false }, 'asSent'],
  ['a plaintext message after the encryption start is refused', { mls: false, afterStart: true, refusable: true }, 'refused'],
  ['a system row after the encryption start shows as sent', { mls: false, afterStart: true }, 'asSent'],
  // what this device opened
  ['a deleted row shows as deleted', { deleted: true, stored: 'opened' }, 'asSent'],
  ['a message this device opened shows its words', { stored: 'opened' }, 'opened'],
  ['a row still to be processed shows as pending', {}, 'asSent'],
  ['a side entry shows nothing of its own', { sideEntry: true }, 'nothing'],
  // own messages
  ['the acked own message shows once its row comes back as this user\'s', { stored: 'acked', ackedIsThisRow: true }, 'own'],
  ['an acked own message never takes another sender\'s row', { stored: 'acked' }, 'asSent'],
  ['a kept copy of the own message opens its row', { ownCopy: true }, 'own'],
  // a resend the server stored twice (same sender, same sealed client id)
  ['a message the device also holds at a lower seq shows only there', { stored: 'opened', repeat: true }, 'repeat'],
  ['the acked own message also held at a lower seq shows only there', { stored: 'acked', ackedIsThisRow: true, repeat: true }, 'repeat'],
  // the phone's history
  ['the phone\'s copy fills a row the device found early', { stored: 'phone', phoneOver: 'early' }, 'phone'],
  ['the phone\'s copy fills a row the device knows came before it joined', { stored: 'phone', beforeJoin: true }, 'phone'],
  ['the phone\'s copy never speaks for a row not known to be from before the join', { stored: 'phone' }, 'asSent'],
  ['the phone\'s copy never covers a row the device found undecryptable', { stored: 'phone', phoneOver: 'failed' }, 'failed'],
  ['the phone\'s copy of a row after the join, passed by here, leaves it undecryptable', { stored: 'phone', ...passed }, 'failed'],
  // placeholders
  ['a row the device could not open is undecryptable', { stored: 'failed' }, 'failed'],
  ['a row of an epoch before the join is early', { stored: 'early' }, 'early'],
  ['an undecryptable side entry shows nothing', { stored: 'failed', sideEntry: true }, 'nothing'],
  ['below the cursor and never processed here: early only when known from before the join', { ...passed, beforeJoin: true }, 'early'],
  ['below the cursor and never processed here, not from before the join: undecryptable', passed, 'failed'],
  ['below the cursor and still waiting to be processed: early for now', { belowCursor: true }, 'early'],
];

describe('decideView', () => {
  it.each(rows)('%s', (_rule, facts, view) => {
    expect(decideView({ ...base, ...facts })).toBe(view);
  });
});

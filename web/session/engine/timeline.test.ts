import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { utf8 } from './content';
import { applySideEntries, MAX_ORPHANS } from './sideEntries';
import {
  ackClash,
  applyHistoryStart,
  emptyTimeline,
  initialTimeline,
  markSent,
  mergeImported,
  mergeOlderPage,
  mergeRows,
  REPEAT_MARK,
  toTimelineItem,
  trimWindow,
  unreadCount,
  type Timeline,
} from './timeline';
import { ContentType, MessageSchema, ReactionsSchema, decodeEnvelope, encodeEnvelope, type Message } from '../realtime';

const ME = 'me';

function row(seq: number, init: Partial<{ sender: string; text: string; type: ContentType; target: number; clientMsgId: string; at: number }> = {}): Message {
  return create(MessageSchema, {
    chatId: 'c',
    seq: BigInt(seq),
    id: `m${seq}`,
    senderId: init.sender ?? 'bob',
    clientMsgId: init.clientMsgId ?? `cm${seq}`,
    content: utf8(init.text ?? `text ${seq}`),
    contentType: init.type ?? ContentType.TEXT,
    targetSeq: BigInt(init.target ?? 0),
    createdAtMs: BigInt(init.at ?? seq * 1000),
  });
}

const entry = (seq: number, type: ContentType, target: number, text: string, sender = 'bob') =>
  row(seq, { type, target, text, sender });

const withRows = (rows: Message[], base: Timeline = emptyTimeline()) => mergeRows(base, rows, false, ME);

function pending(clientMsgId: string, text = 'mine'): Timeline {
  const t = withRows([row(1)]);
  return {
    ...t,
    items: [
      ...t.items,
      { ...t.items[0], key: `c${clientMsgId}`, seq: 0, id: '', senderId: ME, clientMsgId, text, status: 'sending' as const },
    ],
  };
}

describe('initial window', () => {
  it.each([
    [100, 0, { cursor: 60, oldestLoaded: 61, noOlder: false }],
    [100, 70, { cursor: 70, oldestLoaded: 71, noOlder: true }],
    [10, 0, { cursor: 0, oldestLoaded: 1, noOlder: true }],
  ])('last_seq %i, cleared_seq %i', (lastSeq, clearedSeq, expected) => {
    const t = initialTimeline({ lastSeq: BigInt(lastSeq), clearedSeq: BigInt(clearedSeq), lastChangeSeq: 5n });
    expect(t).toMatchObject({ ...expected, changeCursor: 5, items: [] });
  });
});

describe('mergeRows', () => {
  it('inserts by seq before local items, moves the cursor, and gives back the same object for nothing new', () => {
    const base = pending('x');
    const t = withRows([row(3), row(2)], base);
    expect(t.items.map((i) => i.key)).toEqual(['s1', 's2', 's3', 'cx']);
    expect(t.cursor).toBe(3);
    expect(withRows([row(2)], t)).toBe(t);
    expect(mergeRows(t, [row(9)], true, ME)).toBe(t); // a changed row that is not held is dropped
    expect(mergeRows(t, [], false, ME)).toBe(t);
  });

  it('lets the echo of an own pending item replace it in place; the ack after it leaves one item', () => {
    const base = pending('x');
    const echoed = withRows([row(2, { sender: ME, clientMsgId: 'x', text: 'mine' })], base);
    expect(echoed.items.map((i) => i.key)).toEqual(['s1', 's2']);
    const acked = markSent(echoed, 'cx', 2, 'm2', 2000);
    expect(acked.items.map((i) => i.key)).toEqual(['s1', 's2']);
  });

  it('takes off a held item whose row repeats a message shown at another seq, and never inserts such a row', () => {
    const base = withRows([row(1), row(2), row(3)]);
    const repeat = create(MessageSchema, { chatId: 'c', seq: 2n, contentType: ContentType.MLS, content: REPEAT_MARK });
    expect(mergeRows(base, [repeat], true, ME).items.map((i) => i.seq)).toEqual([1, 3]);
    const later = create(MessageSchema, { ...repeat, seq: 4n });
    const t = mergeRows(base, [later], false, ME);
    expect([t.items.map((i) => i.seq), t.cursor]).toEqual([[1, 2, 3], 4]);
  });

  // Seq 2 holds a row the server pushed and never stored; the Ack of her message 'x' names seq 2,
  // and the row stored there is read again.
  const mine = row(2, { sender: ME, clientMsgId: 'x', text: 'mine' });
  const placeholderOf = (sender: string, clientMsgId: string) => row(2, { sender, clientMsgId, type: ContentType.MLS, text: 'refused' });
  it.each<[string, Message, Message, string[]]>([
    ['another\'s row; stored: her message, which takes the seq', row(2, { clientMsgId: 'lie' }), mine, ['s1', 's2']],
    ['a placeholder under her name and id; stored: her message, which takes the seq', placeholderOf(ME, 'x'), mine, ['s1', 's2']],
    ['another\'s row; stored: another\'s message, hers stays, not sent', row(2, { clientMsgId: 'lie' }), row(2, { sender: 'ann', clientMsgId: 'y' }), ['s1', 's2', 'cx']],
    ['another\'s row; stored: a placeholder under her name, hers stays, not sent', row(2, { clientMsgId: 'lie' }), placeholderOf(ME, 'x'), ['s1', 's2', 'cx']],
  ])('an Ack at a seq held by %s', (_name, lie, stored, keys) => {
    const held = withRows([lie], pending('x'));
    expect(ackClash(held, 'cx', 2)).toBe(true);
    const t = markSent(mergeRows(held, [stored], true, ME), 'cx', 2, 'm2', 1);
    expect(t.items.map((i) => [i.key, i.status])).toEqual(keys.map((k) => [k, k === 'cx' ? 'failed' : undefined]));
  });

  it.each<[string, Message, string[]]>([
    ['her message: it stays on screen, not sent, for Retry', row(2, { sender: ME, clientMsgId: 'x' }), ['s2', 'cx']],
    ['a placeholder under her name: nothing of hers is left behind', placeholderOf(ME, 'x'), ['s2']],
  ])('another\'s row at a held seq that showed %s', (_name, held, keys) => {
    const t = mergeRows(withRows([held]), [row(2, { clientMsgId: 'y' })], true, ME);
    expect(t.items.map((i) => i.key)).toEqual(keys);
  });

  it('an Ack at a seq its echo already holds is no clash, and leaves one item', () => {
    const echoed = withRows([mine], pending('x'));
    expect(echoed.items.map((i) => i.key)).toEqual(['s1', 's2']);
    expect(ackClash(pending('x'), 'cx', 2)).toBe(false);
  });

  it('never lets a row take over a confirmed item that shares its client id', () => {
    const base = withRows([row(1, { sender: ME, clientMsgId: 'dup' })]);
    const t = withRows([row(2, { sender: ME, clientMsgId: 'dup' })], base);
    expect(t.items.map((i) => i.seq)).toEqual([1, 2]);
  });

  it('keeps reactions from side entries when a refreshed copy has no reactions block', () => {
    let t = withRows([row(1), entry(2, ContentType.REACTION, 1, '👍', 'ann')]);
    t = mergeRows(t, [row(1, { text: 'edited' })], true, ME);
    expect(t.items[0].reactions.map((r) => r.emoji)).toEqual(['👍']);
    const refreshed = create(MessageSchema, { ...row(1), reactions: create(ReactionsSchema, { reactions: [] }) });
    expect(mergeRows(t, [refreshed], true, ME).items[0].reactions).toEqual([]);
  });
});

describe('side entries', () => {
  it.each<[string, Message[], (t: Timeline) => unknown, unknown]>([
    ['a newer reaction wins over an older one that comes later', [entry(60, ContentType.REACTION, 1, '🔥'), entry(50, ContentType.REACTION, 1, '👍')], (t) => t.items[0].reactions.map((r) => r.emoji), ['🔥']],
    ['an empty reaction removes the sender\'s', [entry(60, ContentType.REACTION, 1, '🔥'), entry(70, ContentType.REACTION, 1, '')], (t) => t.items[0].reactions, []],
    ['an edit by the author changes the text', [entry(5, ContentType.EDIT, 1, 'new text')], (t) => [t.items[0].text, t.items[0].editedAt], ['new text', 5000]],
    ['an edit by someone else changes nothing and is consumed', [entry(5, ContentType.EDIT, 1, 'hijack', 'eve')], (t) => [t.items[0].text, t.orphans.length], ['text 1', 0]],
    ['a delete empties the text', [entry(5, ContentType.DELETE, 1, '')], (t) => [t.items[0].deleted, t.items[0].text], [true, '']],
    ['a vote keeps whole numbers in order', [entry(5, ContentType.POLL_VOTE, 1, '{"options":[2,0,"x",1.5]}')], (t) => t.items[0].votes.map((v) => v.options), [[0, 2]]],
    ['an empty vote retracts', [entry(5, ContentType.POLL_VOTE, 1, '{"options":[1]}'), entry(6, ContentType.POLL_VOTE, 1, '')], (t) => t.items[0].votes, []],
    ['a commit is consumed without change', [entry(5, ContentType.MLS_COMMIT, 1, 'x')], (t) => [t.items[0].text, t.orphans.length], ['text 1', 0]],
    ['an entry whose target is not loaded waits', [entry(5, ContentType.DELETE, 99, '')], (t) => t.orphans.map((o) => o.seq), [5n]],
  ])('%s', (_name, entries, pick, expected) => {
    expect(pick(withRows([row(1), ...entries]))).toEqual(expected);
  });

  it('applies a waiting entry when its target arrives in an older page', () => {
    const t = withRows([row(10), entry(11, ContentType.EDIT, 3, 'fixed')], { ...emptyTimeline(9), oldestLoaded: 10 });
    expect(t.orphans).toHaveLength(1);
    const older = mergeOlderPage(t, [row(3)]);
    expect(older.items.map((i) => [i.seq, i.text])).toEqual([[3, 'fixed'], [10, 'text 10']]);
    expect(older.orphans).toEqual([]);
  });

  it('keeps the newest 500 orphans', () => {
    const entries = Array.from({ length: MAX_ORPHANS + 20 }, (_, i) => entry(i + 1, ContentType.DELETE, 100_000, ''));
    const { orphans } = applySideEntries([], [], entries);
    expect(orphans).toHaveLength(MAX_ORPHANS);
    expect(orphans[0].seq).toBe(21n);
  });
});

describe('cursor and counts', () => {
  it('an ack past a gap does not move the cursor over the missing messages', () => {
    const base = pending('x');
    expect(markSent(base, 'cx', 2, 'm2', 1).cursor).toBe(2);
    expect(markSent(base, 'cx', 5, 'm5', 1).cursor).toBe(1);
  });

  it('history start above the cursor moves the window up and ends older loading', () => {
    const t = applyHistoryStart(emptyTimeline(10), 20);
    expect(t).toMatchObject({ cursor: 20, historyStart: 20, oldestLoaded: 21, noOlder: true });
    expect(applyHistoryStart(t, 15)).toBe(t);
  });

  it('imported rows leave the cursor and merge only the newest 50 below the window', () => {
    const t = withRows([row(100)]);
    const rows = Array.from({ length: 60 }, (_, i) => row(i + 1));
    const merged = mergeImported(t, rows, ME);
    expect(merged.cursor).toBe(100);
    expect(merged.items).toHaveLength(51);
    expect(merged.items[0].seq).toBe(11);
  });

  it('counts unread foreign messages plus the part not loaded', () => {
    const t = withRows([row(21), row(22, { sender: ME }), row(23), row(24, { type: ContentType.SYSTEM }), row(25)]);
    expect(unreadCount(t, 10, ME)).toBe(3 + 10);
    expect(unreadCount(undefined, 10, ME)).toBe(0);
  });
});

describe('the window of a chat that is not open', () => {
  const rows = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => row(from + i));

  it('stays as it is up to 60 confirmed items', () => {
    const t = withRows(rows(1, 60));
    expect(trimWindow(t)).toBe(t);
  });

  it('past 60 it keeps its last 40 confirmed items and its local ones; the rest can be loaded again', () => {
    // Earlier history read once (from this device or the phone) is among what can be read again.
    const t = withRows(rows(1, 61), { ...pending('x'), noOlder: true, noEarlier: true });
    const trimmed = trimWindow(t);
    expect(trimmed.items.map((i) => i.seq)).toEqual([...Array.from({ length: 40 }, (_, i) => 22 + i), 0]);
    expect(trimmed).toMatchObject({ oldestLoaded: 22, noOlder: false, noEarlier: false, cursor: 61 });
  });
});

it('an item holds its bytes in a buffer of its own, not the frame its message came in', () => {
  const frame = encodeEnvelope('r', { case: 'syncResult', value: { chats: [{ messages: [row(1, { text: 'one' }), row(2, { text: 'two' })] }] } });
  const envelope = decodeEnvelope(frame);
  if (envelope?.payload.case !== 'syncResult') throw new Error('no sync answer');
  const item = toTimelineItem(envelope.payload.value.chats[0].messages[1]);
  expect(new TextDecoder().decode(item.content)).toBe('two');
  expect(item.content.buffer.byteLength).toBe(item.content.byteLength);
});

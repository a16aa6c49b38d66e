import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { HistoryChatSchema, HistoryPartSchema, HistoryStage, MessageSchema } from '../../session';
import type { HistoryLink } from './historyLink';
import { applyProgress, askWindow, coveredAfter, keepLatestSeen, mergeBegins, mergeE2eFrom, olderDecision } from './historyRules';
import { screenHistory, type ScreenContext, type ScreenRow } from './screening';

const link = (init: Partial<HistoryLink> = {}): HistoryLink => ({
  priv: {} as CryptoKey,
  pub: new Uint8Array(65),
  at: 0,
  seen: [],
  sent: 0,
  total: 0,
  finished: false,
  begins: {},
  e2eFrom: {},
  ...init,
});

const message = (chatId: string, seq: number, senderId = 'bakyt') => create(MessageSchema, { chatId, seq: BigInt(seq), senderId });
const chat = (chatId: string, seqs: number[], init: { reachedStart?: boolean; encryptedFrom?: bigint } = {}) =>
  create(HistoryChatSchema, { chatId, messages: seqs.map((seq) => message(chatId, seq)), ...init });

describe('asking the phone for early rows', () => {
  it.each([
    ['three early rows, nothing covered', [10, 20, 30], undefined, undefined, { before: 31, limit: 50, lowest: 10 }],
    ['120 early rows ask for at most 100', Array.from({ length: 120 }, (_, i) => i + 1), undefined, undefined, { before: 121, limit: 100, lowest: 1 }],
    ['rows at or above the covered mark are done', [10, 20, 30], 20, undefined, { before: 11, limit: 50, lowest: 10 }],
    ['rows below where the history begins are not asked', [10, 20, 30], undefined, 20, { before: 31, limit: 50, lowest: 20 }],
    ['seq 0 (a local item) is never asked', [0], undefined, undefined, null],
    ['everything covered', [10, 20], 10, undefined, null],
  ])('%s', (_, seqs, covered, begins, expected) => {
    expect(askWindow(seqs, covered, begins)).toEqual(expected);
  });

  it('an answer covers down to its lowest message; an empty one covers the whole window, so it is not asked again', () => {
    expect(coveredAfter(undefined, 31, [25, 28, 30], 10)).toBe(25);
    expect(coveredAfter(40, 31, [], 10)).toBe(10);
    // Asking again with the early rows 10, 20, 30 now finds nothing to ask.
    expect(askWindow([10, 20, 30], coveredAfter(undefined, 31, [], 10), undefined)).toBeNull();
  });

  it.each([
    [40, 40, false, 'none'],
    [40, 41, false, 'ask'],
    [40, 41, true, 'wait'],
    [undefined, 2, false, 'ask'],
  ] as const)('begins %s, loading below %i, asking %s: %s', (begins, before, asking, expected) => {
    expect(olderDecision(begins, before, asking)).toBe(expected);
  });
});

describe('progress of a part', () => {
  const part = (stage: HistoryStage, init: object = {}) =>
    create(HistoryPartSchema, { stage, chats: [chat('c1', [1, 2, 3])], ...init });

  it('a part of the old format adds its messages and raises the total to the listed one', () => {
    const l = link({ sent: 10, total: 100 });
    expect(applyProgress(l, part(HistoryStage.UNSPECIFIED), 80)).toBe(true);
    expect([l.sent, l.total]).toEqual([13, 100]);
    applyProgress(l, part(HistoryStage.UNSPECIFIED), 150);
    expect([l.sent, l.total]).toEqual([16, 150]);
  });

  it('a staged part says both itself; the last one finishes the transfer', () => {
    const l = link({ sent: 500, total: 1000 });
    applyProgress(l, part(HistoryStage.BACKGROUND, { total: 40, done: 12, last: true }), 999);
    expect(l).toMatchObject({ sent: 12, total: 40, finished: true });
  });

  it('an answer to a request is no progress', () => {
    const l = link({ sent: 5, total: 9 });
    expect(applyProgress(l, part(HistoryStage.ON_DEMAND, { total: 1, done: 1, last: true }), 0)).toBe(false);
    expect(l).toMatchObject({ sent: 5, total: 9, finished: false });
  });

  it('encryption starts only move down; 0 marks an unknown chat and leaves a known one', () => {
    const chats = [chat('a', [], { encryptedFrom: 50n }), chat('b', [], { encryptedFrom: 0n }), chat('c', [], { encryptedFrom: 0n }), chat('d', [])];
    expect(mergeE2eFrom({ a: 70, c: 9 }, chats)).toEqual({ a: 50, b: 0, c: 9 });
    expect(mergeE2eFrom({ a: 40 }, [chat('a', [], { encryptedFrom: 50n })])).toBeNull();
  });

  it('a plain part that reached a chat\'s start says where its history begins', () => {
    const begins: Record<string, number> = { b: 3 };
    const plain = create(HistoryPartSchema, { plain: true, chats: [chat('a', [7, 5], { reachedStart: true }), chat('b', [9], { reachedStart: true }), chat('c', [4])] });
    expect(mergeBegins(begins, plain)).toBe(true);
    expect(begins).toEqual({ a: 5, b: 3 });
    expect(mergeBegins(begins, create(HistoryPartSchema, { chats: [chat('c', [1], { reachedStart: true })] }))).toBe(false);
  });

  it('seen keeps the latest 500 part numbers', () => {
    const seen = keepLatestSeen(Array.from({ length: 503 }, (_, i) => i));
    expect([seen.length, seen[0], seen[499]]).toEqual([500, 3, 502]);
  });
});

describe('screening imported messages', () => {
  const row = (status: ScreenRow['status']): ScreenRow => ({ senderId: 'bakyt', status });
  const [early, readable, failed, pending] = [row('early'), row('readable'), row('failed'), row('pending')];
  const ctx: ScreenContext = {
    myUserId: 'aida',
    chat: (chatId) =>
      chatId === 'direct' ? { lastSeq: 20, historyStart: 0, peerId: 'bakyt' } : chatId === 'group' ? { lastSeq: 20, historyStart: 2, peerId: null } : undefined,
    row: (chatId, seq) =>
      chatId === 'direct' ? ({ 5: early, 6: readable, 7: failed, 8: pending } as Record<number, ScreenRow | undefined>)[seq] : undefined,
  };

  it.each([
    ['a message of a chat the user does not have', 'elsewhere', message('elsewhere', 3), 'unknown chat'],
    ['a message that names another chat', 'direct', message('group', 3), 'other chat'],
    ['a seq the server never gave out', 'direct', message('direct', 21), 'seq'],
    ['seq 0', 'direct', message('direct', 0), 'seq'],
    ['a stranger in a one-to-one chat', 'direct', message('direct', 3, 'mallory'), 'sender'],
    ['another sender than the server\'s row', 'direct', message('direct', 5, 'aida'), 'sender'],
    ['a row this device shows readable', 'direct', message('direct', 6), 'readable row'],
    ['a row of this device\'s own epochs that failed to open', 'direct', message('direct', 7), 'failed row'],
  ])('refuses %s', (_, chatId, m, reason) => {
    const screened = screenHistory([create(HistoryChatSchema, { chatId, messages: [m] })], ctx);
    expect(screened.accepted).toEqual([]);
    expect(screened.refused.map((r) => r.reason)).toEqual([reason]);
  });

  it('takes an early row with its sender, unopened and unloaded rows of the two people, and any sender in a group (bound to its row later)', () => {
    const screened = screenHistory(
      [
        create(HistoryChatSchema, { chatId: 'direct', messages: [message('direct', 5), message('direct', 3, 'aida'), message('direct', 4), message('direct', 8)] }),
        create(HistoryChatSchema, { chatId: 'group', messages: [message('group', 2, 'someone'), message('group', 3, 'someone')] }),
      ],
      ctx,
    );
    expect(screened.refused).toEqual([]);
    // An early row on screen shows at once; the others wait for their server row (or for an
    // unopened row to end early), except below where the server's history starts, where none will come.
    expect(screened.accepted.map((c) => [c.chatId, c.messages.map((m) => Number(m.seq)), c.awaitRow ?? false])).toEqual([
      ['direct', [5], false],
      ['direct', [3, 4, 8], true],
      ['group', [2], false],
      ['group', [3], true],
    ]);
  });
});

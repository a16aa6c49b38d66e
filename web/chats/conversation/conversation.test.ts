// Local-time rules are checked in a zone with daylight saving time.
process.env.TZ = 'Europe/Berlin';

import { beforeEach, describe, expect, it } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { ChatType, ContentType, MemberRole } from '../../session';
import { chat, item } from '../testing/items';
import { jumpTarget } from './ChatView';
import { headerStatus } from './ChatHeader';
import { canPinMessages, canPostIn, chatTitle } from '../list/chatRules';
import { feedRows, firstUnreadSeq, joinsRun, searchHits, unreadBadge, type FeedRow } from './feedLayout';

beforeEach(() => LocaleStore.setState({ locale: 'en' }));

const at = (day: number, hour: number, minute = 0, second = 0) => new Date(2026, 2, day, hour, minute, second).getTime();

describe('runs', () => {
  it.each([
    ['4 min 59 s apart join', item({ createdAt: at(10, 12) }), item({ seq: 2, createdAt: at(10, 12, 4, 59) }), true],
    ['5 min apart do not', item({ createdAt: at(10, 12) }), item({ seq: 2, createdAt: at(10, 12, 5) }), false],
    ['across midnight do not', item({ createdAt: at(10, 23, 59) }), item({ seq: 2, createdAt: at(11, 0, 1) }), false],
    ['another sender does not', item({ createdAt: at(10, 12) }), item({ seq: 2, senderId: 'u3', createdAt: at(10, 12, 1) }), false],
    ['a system item does not', item({ createdAt: at(10, 12) }), item({ seq: 2, type: ContentType.SYSTEM, createdAt: at(10, 12, 1) }), false],
  ])('%s', (_, a, b, joins) => {
    expect(joinsRun(a, b)).toBe(joins);
  });

  const describeRows = (rows: FeedRow[]) =>
    rows.map((row) => (row.kind === 'tile' ? `tile${row.item.seq}${row.joinedAbove ? '^' : ''}${row.joinedBelow ? 'v' : ''}${row.showName ? '@' : ''}` : row.kind));

  it('lays out days, the note, system lines, the unread separator and runs', () => {
    const items = [
      item({ seq: 1, createdAt: at(9, 10) }),
      item({ seq: 2, createdAt: at(10, 10) }),
      item({ seq: 3, createdAt: at(10, 10, 1) }),
      item({ seq: 4, type: ContentType.SYSTEM, createdAt: at(10, 10, 2) }),
      item({ seq: 5, createdAt: at(10, 10, 3) }),
      item({ seq: 6, createdAt: at(10, 10, 4), senderId: 'me' }),
    ];
    const rows = feedRows(items, { meId: 'me', showNames: true, firstUnreadSeq: 5, noteIndex: 2 });
    expect(describeRows(rows)).toEqual(['day', 'tile1@', 'day', 'tile2@', 'note', 'tile3@', 'system', 'unread', 'tile5@', 'tile6']);
    // Without the note the two messages of the 10th join; names only in groups.
    const plain = feedRows(items.slice(1, 3), { meId: 'me', showNames: false, firstUnreadSeq: 0, noteIndex: null });
    expect(describeRows(plain)).toEqual(['day', 'tile2v', 'tile3^']);
  });

  it('a note after the last item closes the feed', () => {
    const rows = feedRows([item()], { meId: 'me', showNames: false, firstUnreadSeq: 0, noteIndex: 1 });
    expect(rows.map((r) => r.kind)).toEqual(['day', 'tile', 'note']);
  });
});

describe('unread', () => {
  const items = [
    item({ seq: 10 }),
    item({ seq: 11, senderId: 'me' }),
    item({ seq: 12, type: ContentType.SYSTEM }),
    item({ seq: 13 }),
    item({ seq: 14 }),
  ];
  it('the separator goes before the first message of someone else above the read mark', () => {
    expect(firstUnreadSeq(items, 10, 'me')).toBe(13);
    expect(firstUnreadSeq(items, 14, 'me')).toBe(0);
  });
  it('the badge counts others’ messages above the read mark, "99+" above 99', () => {
    expect(unreadBadge(items, 10, 'me')).toBe('2');
    expect(unreadBadge(items, 14, 'me')).toBe('');
    const many = Array.from({ length: 100 }, (_, i) => item({ seq: i + 1 }));
    expect(unreadBadge(many, 1, 'me')).toBe('99');
    expect(unreadBadge(many, 0, 'me')).toBe('99+');
  });
});

describe('in-chat search', () => {
  const items = [
    item({ seq: 1, text: 'Plov tonight?' }),
    item({ seq: 2, text: 'plov!', deleted: true }),
    item({ seq: 0, text: 'plov sending', clientMsgId: 'p' }),
    item({ seq: 3, text: 'Yes, PLOV' }),
  ];
  it('finds sent, kept messages by lower-cased text, newest first', () => {
    expect(searchHits(items, '  PLOV ')).toEqual([3, 1]);
  });
  it('needs two characters', () => {
    expect(searchHits(items, ' p ')).toEqual([]);
  });
});

describe('jump target in the address', () => {
  it.each([
    ['120', 120],
    ['0', null],
    ['abc', null],
    ['', null],
    ['-3', null],
    ['1.5', null],
  ])('m=%s', (m, expected) => {
    expect(jumpTarget(m)).toBe(expected);
  });
  it('no parameter', () => {
    expect(jumpTarget(null)).toBe(null);
  });
});

describe('header status', () => {
  const peer = { id: 'u2', displayName: 'Bakyt' };
  const base = { meId: 'me', typing: false, online: false, lastSeen: 0, now: at(10, 12) };
  it.each([
    ['typing wins', { chat: chat({ type: ChatType.DIRECT, peer }), typing: true }, 'typing…', true],
    ['notes to self', { chat: chat({ type: ChatType.DIRECT, peer: { id: 'me' } }) }, 'Notes to self', false],
    ['online peer', { chat: chat({ type: ChatType.DIRECT, peer }), online: true }, 'online', true],
    ['last seen', { chat: chat({ type: ChatType.DIRECT, peer }), lastSeen: at(10, 9, 30) }, 'last seen at 09:30', false],
    ['channel', { chat: chat({ type: ChatType.CHANNEL, memberCount: 1 }) }, '1 subscriber', false],
    ['group with members', { chat: chat({ memberCount: 3 }) }, '3 members', false],
    ['group without a count', { chat: chat({ memberCount: 0 }) }, 'group', false],
  ])('%s', (_, input, text, highlight) => {
    expect(headerStatus({ ...base, ...input })).toEqual({ text, highlight });
  });
});

describe('chat rules', () => {
  it.each([
    [ChatType.DIRECT, MemberRole.MEMBER, true, true],
    [ChatType.GROUP, MemberRole.MEMBER, true, false],
    [ChatType.GROUP, MemberRole.ADMIN, true, true],
    [ChatType.CHANNEL, MemberRole.MEMBER, false, false],
    [ChatType.CHANNEL, MemberRole.OWNER, true, true],
    [ChatType.CALL, MemberRole.OWNER, false, true],
  ])('type %i, role %i: post %s, pin %s', (type, myRole, post, pin) => {
    const c = chat({ type, myRole });
    expect([canPostIn(c), canPinMessages(c)]).toEqual([post, pin]);
  });

  it('titles', () => {
    expect(chatTitle(chat({ type: ChatType.DIRECT, peer: { id: 'me' } }), 'me')).toBe('Saved messages');
    expect(chatTitle(chat({ type: ChatType.DIRECT, peer: { id: 'u2', displayName: 'Bakyt' } }), 'me')).toBe('Bakyt');
    expect(chatTitle(chat({ type: ChatType.DIRECT }), 'me')).toBe('Deleted account');
    expect(chatTitle(chat({ title: '' }), 'me')).toBe('Group');
  });
});

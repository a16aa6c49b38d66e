import { create, type MessageInitShape } from '@bufbuild/protobuf';
import { afterEach, describe, expect, it } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { ChatSchema, ChatType, MemberRole, type Chat } from '../../session';
import { canPinMessages, canPostIn, chatTitle, compareChats, isMuted, isVisibleChat, muteLabel, muteUntil, MUTE_FOREVER_MS } from './chatRules';

type ChatInit = MessageInitShape<typeof ChatSchema>;
const chat = (init: ChatInit = {}) => create(ChatSchema, { id: 'c', type: ChatType.GROUP, ...init });

afterEach(() => LocaleStore.setState({ locale: 'ky' }));

describe('chat predicates', () => {
  it.each([
    ['a direct chat', { type: ChatType.DIRECT }, true, true, true],
    ['a hidden chat', { type: ChatType.DIRECT, hidden: true }, false, true, true],
    ['a call chat', { type: ChatType.CALL }, false, false, false],
    ['a channel as a member', { type: ChatType.CHANNEL, myRole: MemberRole.MEMBER }, true, false, false],
    ['a channel as its admin', { type: ChatType.CHANNEL, myRole: MemberRole.ADMIN }, true, true, true],
    ['a group as a member', { type: ChatType.GROUP, myRole: MemberRole.MEMBER }, true, true, false],
    ['a group as its owner', { type: ChatType.GROUP, myRole: MemberRole.OWNER }, true, true, true],
    ['a business chat', { type: ChatType.BUSINESS }, true, true, true],
  ] as const)('%s: visible, can post, can pin', (_, init, visible, post, pin) => {
    const c = chat(init);
    expect([isVisibleChat(c), canPostIn(c), canPinMessages(c)]).toEqual([visible, post, pin]);
  });

  it('a mute in the past counts as no mute', () => {
    expect(isMuted(chat({ mutedUntilMs: 999n }), 1000)).toBe(false);
    expect(isMuted(chat({ mutedUntilMs: 1001n }), 1000)).toBe(true);
  });
});

describe('chat titles', () => {
  it.each([
    ['the chat with oneself', { type: ChatType.DIRECT, peer: { id: 'me', displayName: 'Me' } }, 'Saved messages'],
    ['a direct chat without a peer', { type: ChatType.DIRECT }, 'Deleted account'],
    ['a peer saved as a contact', { type: ChatType.DIRECT, peer: { id: 'p', displayName: 'Bakyt', contactName: 'Uncle' } }, 'Uncle'],
    ['a peer with a phone only', { type: ChatType.DIRECT, peer: { id: 'p', phone: '+996555123456' } }, '+996 555 123 456'],
    ['a business chat shows its title', { type: ChatType.BUSINESS, title: 'Shop', peer: { id: 'p', displayName: 'Owner' } }, 'Shop'],
    ['a group without a title', { type: ChatType.GROUP, title: '' }, 'Group'],
  ] as const)('%s', (_, init, title) => {
    LocaleStore.setState({ locale: 'en' });
    expect(chatTitle(chat(init as ChatInit), 'me')).toBe(title);
  });
});

describe('list order', () => {
  it('pinned first, the later pin on top even with older messages; then by activity', () => {
    const entries = [
      { id: 'old-pin', c: chat({ pinnedAtMs: 100n }), activity: 1 },
      { id: 'plain-new', c: chat(), activity: 50 },
      { id: 'new-pin', c: chat({ pinnedAtMs: 200n }), activity: 0 },
      { id: 'plain-old', c: chat(), activity: 10 },
    ];
    entries.sort((a, b) => compareChats(a.c, b.c, a.activity, b.activity));
    expect(entries.map((e) => e.id)).toEqual(['new-pin', 'old-pin', 'plain-new', 'plain-old']);
  });
});

describe('mute labels', () => {
  const now = new Date(2026, 4, 10, 12, 0).getTime();
  it.each([
    ['not muted', 0, null],
    ['ran out', now - 1, null],
    ['forever', MUTE_FOREVER_MS, 'Muted forever'],
    ['later today', new Date(2026, 4, 10, 20, 5).getTime(), 'Muted until 20:05'],
    ['tomorrow', new Date(2026, 4, 11, 8, 30).getTime(), 'Muted until tomorrow, 08:30'],
    ['in a week', new Date(2026, 4, 17, 12, 0).getTime(), 'Muted until 17 May'],
  ])('%s', (_, until, label) => {
    LocaleStore.setState({ locale: 'en' });
    expect(muteLabel(chat({ mutedUntilMs: BigInt(until) }), now)).toBe(label);
  });

  it('"forever" ends at 9999-12-31 UTC; other choices run from now', () => {
    expect(new Date(muteUntil(null)).toISOString()).toBe('9999-12-31T00:00:00.000Z');
    expect(muteUntil(28_800_000, 1_000)).toBe(28_801_000);
  });
});

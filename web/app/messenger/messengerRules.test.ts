import { create } from '@bufbuild/protobuf';
import { describe, expect, it } from 'vitest';
import { translate } from '../../core/i18n';
import { emptyTimeline, ChatSchema, ChatType, ContentType, type Timeline, type TimelineItem, type Chat } from '../../session';
import { badgeText, pageTitle } from './pageTitle';
import { shortcutFor, type ShortcutKey } from './shortcuts';
import { neighbourId } from '../../chats/list/chatListHandle';
import { countUnreadChats } from './unreadChats';

const ME = 'me';
const NOW = Date.parse('2026-12-17T12:00:00Z');

function item(seq: number, senderId = 'peer', type = ContentType.TEXT): TimelineItem {
  return { key: `s${seq}`, seq, senderId, type } as TimelineItem;
}

function timeline(...items: TimelineItem[]): Timeline {
  return { ...emptyTimeline(), items };
}

function chat(id: string, init: Partial<Omit<Chat, '$typeName' | '$unknown'>> = {}): Chat {
  return create(ChatSchema, { id, type: ChatType.DIRECT, lastReadSeq: 10n, ...init });
}

describe('unread chats', () => {
  it('counts only visible, unarchived, unmuted chats with others\' messages after the last read', () => {
    const chats = Object.fromEntries(
      [
        chat('unread'),
        chat('muted', { mutedUntilMs: BigInt(NOW + 86_400_000) }),
        chat('archived', { archived: true }),
        chat('mute-over', { mutedUntilMs: BigInt(NOW - 1) }),
        chat('hidden', { hidden: true }),
        chat('call', { type: ChatType.CALL }),
        chat('own-only'),
        chat('system-only'),
        chat('marked', { markedUnread: true }),
        chat('no-timeline'),
      ].map((c) => [c.id, c]),
    );
    const timelines: Record<string, Timeline> = {
      unread: timeline(item(11)),
      muted: timeline(item(11)),
      archived: timeline(item(11)),
      'mute-over': timeline(item(12)),
      hidden: timeline(item(11)),
      call: timeline(item(11)),
      'own-only': timeline(item(11, ME)),
      'system-only': timeline(item(11, 'peer', ContentType.SYSTEM)),
      marked: timeline(item(10)),
    };
    expect(countUnreadChats(chats, timelines, ME, NOW)).toBe(2);
  });

  it('counts messages between the last read one and the first loaded one', () => {
    const chats = { c: chat('c', { lastReadSeq: 10n }) };
    expect(countUnreadChats(chats, { c: timeline(item(21, ME)) }, ME, NOW)).toBe(1);
    expect(countUnreadChats(chats, { c: timeline(item(11, ME)) }, ME, NOW)).toBe(0);
  });
});

describe('title and badge', () => {
  it.each([
    [0, 'Velmor Web'],
    [1, '(1) Velmor Web'],
    [150, '(150) Velmor Web'],
  ])('%i unread chats give "%s"', (n, title) => {
    expect(pageTitle(translate, n)).toBe(title);
  });

  it.each([
    [1, '1'],
    [99, '99'],
    [100, '99+'],
  ])('a badge of %i reads %s', (n, text) => {
    expect(badgeText(n)).toBe(text);
  });
});

describe('keyboard shortcuts', () => {
  const press = (key: string, mods: Partial<ShortcutKey> = {}): ShortcutKey => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    defaultPrevented: false,
    isComposing: false,
    ...mods,
  });
  const desktop = { desktop: true, chatOpen: false };
  const desktopChat = { desktop: true, chatOpen: true };
  const browserChat = { desktop: false, chatOpen: true };

  it.each([
    ['Ctrl+F with a chat on the desktop', press('f', { ctrlKey: true }), desktopChat, 'inChatSearch'],
    ['Cmd+F without a chat on the desktop', press('F', { metaKey: true }), desktop, 'focusListSearch'],
    ['Ctrl+F in the browser', press('f', { ctrlKey: true }), browserChat, null],
    ['Ctrl+Shift+F', press('f', { ctrlKey: true, shiftKey: true }), desktopChat, null],
    ['Ctrl+K in the browser', press('k', { ctrlKey: true }), browserChat, 'focusListSearch'],
    ['Ctrl+Shift+K', press('K', { ctrlKey: true, shiftKey: true }), desktop, 'focusListSearch'],
    ['Ctrl+Alt+K', press('k', { ctrlKey: true, altKey: true }), desktop, null],
    ['Alt+ArrowDown', press('ArrowDown', { altKey: true }), desktop, 'moveRow'],
    ['Escape with a chat', press('Escape'), browserChat, 'escape'],
    ['Escape without a chat', press('Escape'), desktop, null],
    ['an event already handled', press('k', { ctrlKey: true, defaultPrevented: true }), desktop, null],
    ['a key of a text composition', press('Escape', { isComposing: true }), desktopChat, null],
  ] as const)('%s', (_, event, context, kind) => {
    expect(shortcutFor(event, context)?.kind ?? null).toBe(kind);
  });

  it.each([
    ['no open chat: the first row', undefined, 1, 'a'],
    ['down from the middle', 'b', 1, 'c'],
    ['up from the middle', 'b', -1, 'a'],
    ['up from the first: nothing', 'a', -1, null],
    ['down from the last: nothing', 'c', 1, null],
    ['an open chat that is not listed: the first row', 'x', -1, 'a'],
  ] as const)('Alt+arrow neighbour: %s', (_, active, direction, expected) => {
    expect(neighbourId(['a', 'b', 'c'], active, direction)).toBe(expected);
  });
});

// @vitest-environment jsdom
import { act } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const session = vi.hoisted(() => ({ postRead: vi.fn(async (..._args: unknown[]) => undefined) }));
vi.mock('../../session', async (original) => ({ ...(await original<typeof import('../../session')>()), ...session }));
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ToastStore } from '../../core/ui';
import { ChatsStore, ChatType, ContentType, emptyTimeline, TimelineStore, type Chat } from '../../session';
import { chat as chatOf, item, json } from '../testing/items';
import { ChatsHostProvider, NO_HOST } from '../chatsHost';
import { Feed } from './Feed';

globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

beforeEach(() => {
  LocaleStore.setState({ locale: 'en' });
  ToastStore.setState({ text: '' });
});
const { host, renderAsync } = reactTestRoot();

const chat = { id: 'c-1', type: ChatType.DIRECT, lastReadSeq: 0n, peerLastReadSeq: 0n, peerLastDeliveredSeq: 0n } as unknown as Chat;

/** Dispatches a copy of the feed's selection; answers whether the page let the browser copy. */
async function copyFromFeed(blocked: boolean): Promise<boolean> {
  await renderAsync(
    <ChatsHostProvider value={{ ...NO_HOST, useBlockForwardToPersonal: () => blocked }}>
      <MemoryRouter><Feed chat={chat} meId="me" actions={{} as never} handle={{ current: null }} /></MemoryRouter>
    </ChatsHostProvider>,
  );
  const feed = host.querySelector('.feed')!;
  const event = new Event('copy', { bubbles: true, cancelable: true });
  act(() => {
    feed.dispatchEvent(event);
  });
  return !event.defaultPrevented;
}

it.each([
  { blocked: false, copied: true, toast: '' },
  { blocked: true, copied: false, toast: "Your company doesn't allow copying or sharing from the work account" },
])('copying selected text out of the feed when the company blocks sharing: $blocked', async ({ blocked, copied, toast }) => {
  expect(await copyFromFeed(blocked)).toBe(copied);
  expect(ToastStore.getState().text).toBe(toast);
});

describe('read marks', () => {
  // The feed's box: 2,000 px of messages seen through 500 px; the bottom is 1,500 px down.
  const HEIGHT = 2000;
  const VISIBLE = 500;
  let visibility: DocumentVisibilityState = 'visible';
  const scrollTops = new WeakMap<Element, number>();
  const onFeed = (el: Element, value: number) => (el.classList.contains('feed') ? value : 0);

  beforeEach(() => {
    visibility = 'visible';
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return onFeed(this, HEIGHT);
    });
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return onFeed(this, VISIBLE);
    });
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'get').mockImplementation(function (this: HTMLElement) {
      return scrollTops.get(this) ?? 0;
    });
    vi.spyOn(HTMLElement.prototype, 'scrollTop', 'set').mockImplementation(function (this: HTMLElement, top: number) {
      scrollTops.set(this, Math.max(0, Math.min(top, onFeed(this, HEIGHT - VISIBLE))));
    });
    session.postRead.mockClear();
    // Three messages, the first read: the chat opens at the unread separator, away from the bottom.
    const open = chatOf({ id: 'c-1', type: ChatType.DIRECT, lastReadSeq: 1n });
    ChatsStore.setAll([open]);
    TimelineStore.update('c-1', () => ({ ...emptyTimeline(), items: [1, 2, 3].map((seq) => item({ seq, chatId: 'c-1' })) }));
  });
  afterEach(() => {
    vi.restoreAllMocks();
    TimelineStore.reset();
    ChatsStore.setAll([]);
  });

  it.each([
    { when: 'the page is hidden at the bottom', scrollTo: HEIGHT, during: 'hidden', then: 'hidden', event: 'focus', sent: false },
    { when: 'the feed is scrolled up on a visible page', scrollTo: 600, during: 'visible', then: 'visible', event: 'focus', sent: false },
    { when: 'the feed reaches the bottom on a visible page', scrollTo: HEIGHT, during: 'visible', then: 'visible', event: null, sent: true },
    { when: 'a hidden page at the bottom shows again', scrollTo: HEIGHT, during: 'hidden', then: 'visible', event: 'visibilitychange', sent: true },
  ] as const)('$when: a read mark goes out: $sent', async ({ scrollTo, during, then, event, sent }) => {
    await renderAsync(<MemoryRouter><Feed chat={ChatsStore.getChat('c-1')!} meId="me" actions={{} as never} handle={{ current: null }} /></MemoryRouter>);
    const feed = host.querySelector<HTMLElement>('.feed')!;
    expect(feed.scrollTop).toBeLessThan(HEIGHT - VISIBLE - 80);
    visibility = during;
    act(() => {
      feed.scrollTop = scrollTo;
      feed.dispatchEvent(new Event('scroll'));
    });
    visibility = then;
    act(() => {
      if (event === 'focus') window.dispatchEvent(new Event('focus'));
      if (event === 'visibilitychange') document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(session.postRead.mock.calls).toEqual(sent ? [['c-1', 3]] : []);
  });
});

it('a language switch redraws the date separators and service lines at once', async () => {
  const day = new Date(2025, 0, 15, 12).getTime();
  const created = item({ seq: 1, chatId: 'c-2', type: ContentType.SYSTEM, createdAt: day, content: json({ event: 'group_created', actor_name: 'Aida', value: 'Hike' }) });
  ChatsStore.setAll([chatOf({ id: 'c-2', type: ChatType.GROUP })]);
  TimelineStore.update('c-2', () => ({ ...emptyTimeline(), items: [created, item({ seq: 2, chatId: 'c-2', createdAt: day + 1000 })] }));
  await renderAsync(<MemoryRouter><Feed chat={ChatsStore.getChat('c-2')!} meId="me" actions={{} as never} handle={{ current: null }} /></MemoryRouter>);
  const texts = () => [host.querySelector('.day-sep')!.textContent, host.querySelector('.system-line')!.textContent];
  expect(texts()[1]).toBe('Aida created the group “Hike”');
  const english = texts();

  act(() => LocaleStore.getState().setLocale('ru'));
  expect(texts()[1]).toBe('Aida создал(а) группу «Hike»');
  expect(texts()[0]).not.toBe(english[0]);
  TimelineStore.reset();
  ChatsStore.setAll([]);
});

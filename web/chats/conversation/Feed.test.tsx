// @vitest-environment jsdom
import { act } from 'react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ToastStore } from '../../core/ui';
import { ChatType, type Chat } from '../../session';
import { provideSlots, resetSlots } from '../messages/slots';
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
afterEach(() => resetSlots());
const { host, renderAsync } = reactTestRoot();

const chat = { id: 'c-1', type: ChatType.DIRECT, lastReadSeq: 0n, peerLastReadSeq: 0n, peerLastDeliveredSeq: 0n } as unknown as Chat;

/** Dispatches a copy of the feed's selection; answers whether the page let the browser copy. */
async function copyFromFeed(): Promise<boolean> {
  await renderAsync(<MemoryRouter><Feed chat={chat} meId="me" actions={{} as never} handle={{ current: null }} /></MemoryRouter>);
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
  provideSlots({ useBlockForwardToPersonal: () => blocked });
  expect(await copyFromFeed()).toBe(copied);
  expect(ToastStore.getState().text).toBe(toast);
});

// @vitest-environment jsdom
import { create } from '@bufbuild/protobuf';
import { act } from 'react';
import { createMemoryRouter, RouterProvider } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Chat } from '../../session';
import { reactTestRoot } from '../../core/testing/reactRoot';

// The engine is not started here: the page's own wiring is under test.
vi.mock('./engine', () => ({ useSyncEngine: () => undefined, useOutbox: () => undefined, useOpenChat: () => undefined }));

beforeEach(() => {
  vi.resetModules();
});
afterEach(() => {
  document.body.innerHTML = '';
  localStorage.clear();
  delete (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__;
});
const { host, renderAsync, unmount } = reactTestRoot();

/** Loads the page fresh (the desktop flag is read at load) and renders it at `path`. */
async function mount(path: string, { desktop = false, lastChat = '' } = {}) {
  if (desktop) (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__ = {};
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.prefs', JSON.stringify({ ctrlEnter: true }));
  if (lastChat) localStorage.setItem('velmor.u.me.prefs.chats', JSON.stringify({ folders: [], lastChat }));
  const [{ default: MessengerPage }, session] = await Promise.all([import('./MessengerPage'), import('../../session')]);
  const { ChatsStore } = session;
  const page = <MessengerPage />;
  const router = createMemoryRouter(
    ['/', '/chat/:chatId', '/j/:inviteCode'].map((p) => ({ path: p, element: page })),
    { initialEntries: [path] },
  );
  await renderAsync(<RouterProvider router={router} />);
  const chat = (id: string, init: Partial<Omit<Chat, '$typeName' | '$unknown'>> = {}) =>
    create(session.ChatSchema, { id, type: session.ChatType.GROUP, title: id, ...init });
  const loadChats = (chats: Chat[]) => act(() => ChatsStore.setAll(chats));
  return { router, chat, loadChats, ChatType: session.ChatType };
}

const page = () => host.querySelector<HTMLElement>('[data-page="messenger"]')!;
const key = (name: string) =>
  act(() => {
    window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  });

// Each test loads the page's modules afresh; on a busy machine that alone can take seconds.
describe('last chat', { timeout: 20_000 }, () => {
  it('on the desktop the stored last chat reopens once the list has loaded', async () => {
    const { router, chat, loadChats } = await mount('/', { desktop: true, lastChat: 'c2' });
    expect(router.state.location.pathname).toBe('/');
    await loadChats([chat('c1'), chat('c2')]);
    expect(router.state.location.pathname).toBe('/chat/c2');
    // Opening another chat stores it and keeps the other preferences.
    await act(() => router.navigate('/chat/c1'));
    expect(JSON.parse(localStorage.getItem('velmor.u.me.prefs.chats')!)).toMatchObject({ lastChat: 'c1' });
    expect(JSON.parse(localStorage.getItem('velmor.prefs')!)).toMatchObject({ ctrlEnter: true });
  });

  it.each([
    ['in the browser', '/', false, 'c2'],
    ['at an invite address', '/j/CODE', true, 'c2'],
    ['when the chat is gone', '/', true, 'gone'],
  ])('%s nothing is reopened', async (_, path, desktop, lastChat) => {
    const { router, chat, loadChats } = await mount(path, { desktop, lastChat });
    await loadChats([chat('c2')]);
    expect(router.state.location.pathname).toBe(path);
  });
});

describe('page wiring', { timeout: 20_000 }, () => {
  it('Escape closes the information panel first, and does nothing while a modal is open', async () => {
    const { router, chat, loadChats } = await mount('/chat/c1');
    await loadChats([chat('c1')]);
    await act(async () => host.querySelector<HTMLButtonElement>('.chat-head button[aria-label]:last-child')!.click());
    expect(host.querySelector('.info-panel')).not.toBeNull();

    const modal = document.createElement('div');
    modal.setAttribute('aria-modal', 'true');
    document.body.append(modal);
    key('Escape');
    expect(host.querySelector('.info-panel')).not.toBeNull();
    modal.remove();

    key('Escape');
    expect(host.querySelector('.info-panel')).toBeNull();
    expect(router.state.location.pathname).toBe('/chat/c1');
    key('Escape');
    expect(router.state.location.pathname).toBe('/');
  });

  it.each([
    ['the emoji picker', '.composer-emoji button', '.emoji-picker'],
    ['the attach menu', '.composer-attach button', '.attach-menu'],
  ])('Escape closes %s, and only then the chat', async (_, opener, popup) => {
    const { router, chat, loadChats } = await mount('/chat/c1');
    await loadChats([chat('c1')]);
    await act(async () => host.querySelector<HTMLButtonElement>(opener)!.click());
    expect(host.querySelector(popup)).not.toBeNull();

    key('Escape');
    expect(host.querySelector(popup)).toBeNull();
    expect(router.state.location.pathname).toBe('/chat/c1');
    key('Escape');
    expect(router.state.location.pathname).toBe('/');
  });

  it('Alt+ArrowDown pressed again before the page has drawn the opened chat moves on from that chat', async () => {
    const { router, chat, loadChats } = await mount('/');
    await loadChats([chat('c1'), chat('c2'), chat('c3')]);
    const order = [...host.querySelectorAll('.chat-list .row[data-chat-id]')].map((row) => row.getAttribute('data-chat-id'));
    expect(order).toHaveLength(3);
    // Inside one act() React draws nothing until the end, as a busy page draws nothing between two
    // quick presses; each press still comes in its own task, as in the browser.
    await act(async () => {
      for (let press = 0; press < 2; press++) {
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', altKey: true, bubbles: true, cancelable: true }));
        await new Promise((next) => setTimeout(next, 0));
      }
    });
    expect(router.state.location.pathname).toBe(`/chat/${order[1]}`);
    expect(host.querySelector('.chat-list .row.active')?.getAttribute('data-chat-id')).toBe(order[1]);
  });

  it('the address of a call chat switches to the call log and returns to "/"', async () => {
    const { router, chat, loadChats, ChatType } = await mount('/chat/call1');
    await loadChats([chat('call1', { type: ChatType.CALL })]);
    expect(router.state.location.pathname).toBe('/');
    expect(host.querySelector('[data-section="calls"]')!.getAttribute('aria-selected')).toBe('true');
  });

  it('the title and the rail carry the unread count; leaving the page sets the title back', async () => {
    const { chat, loadChats } = await mount('/');
    const { TimelineStore, emptyTimeline } = await import('../../session');
    await loadChats([chat('c1', { lastReadSeq: 4n })]);
    act(() => TimelineStore.init('c1', { ...emptyTimeline(5), items: [{ key: 's5', seq: 5, senderId: 'peer', senderName: 'Peer', text: 'hi', createdAt: 1, attachments: [] } as never] }));
    expect(document.title).toBe('(1) Velmor Web');
    expect(page().querySelector('[data-badge="chats"]')!.textContent).toBe('1');
    unmount();
    expect(document.title).toBe('Velmor Web');
  });
});

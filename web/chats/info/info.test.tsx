import { create } from '@bufbuild/protobuf';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ToastStore } from '../../core/ui';
import { ApiError, ChatSchema, ChatsStore, ChatType, MemberRole, MeStore, useChat, UserSchema, type Chat } from '../../session';
import { attachment, item } from '../testing/items';
import { collectSharedMedia } from '../media';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), patch: vi.fn(), delete: vi.fn() }));
vi.mock('../../session', async (original) => ({ ...(await original<object>()), ApiClient: api }));
const { ChatInfoPanel } = await import('./ChatInfoPanel');
const { shownTab } = await import('./SharedMediaTabs');

beforeEach(() => {
  LocaleStore.setState({ locale: 'en' });
  MeStore.setMe(create(UserSchema, { id: 'me', displayName: 'Me' }));
});
afterEach(() => {
  document.body.innerHTML = '';
  vi.resetAllMocks();
  ChatsStore.reset();
});
const { host, render } = reactTestRoot();

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const texts = (selector: string) => [...host.querySelectorAll(selector)].map((e) => e.textContent?.trim());

async function panel(chat: Chat) {
  const handlers = { onClose: vi.fn(), onSearch: vi.fn(), onOpenChat: vi.fn(), onGone: vi.fn() };
  render(<ChatInfoPanel chat={chat} {...handlers} />);
  await flush();
  return handlers;
}

/** Answers GET requests by path. */
function serve(routes: Record<string, unknown>) {
  api.get.mockImplementation(async (path: string) => {
    if (path in routes) {
      const answer = routes[path];
      if (answer instanceof Error) throw answer;
      return answer;
    }
    throw new ApiError(404, 'not_found');
  });
}

describe('the shared media tab', () => {
  const shared = collectSharedMedia([
    item({ seq: 1, attachments: [attachment({ id: 'f', kind: 'file' })], text: 'https://a.kg' }),
  ]);
  it.each([
    ['the chosen tab while it has entries', 'links', 'links'],
    ['else the first with entries', 'media', 'files'],
  ] as const)('%s', (_, chosen, expected) => {
    expect(shownTab(shared, chosen)).toBe(expected);
  });
  it('none when nothing is shared', () => {
    expect(shownTab(collectSharedMedia([]), 'media')).toBeNull();
  });
});

describe('ChatInfoPanel', () => {
  it('a person: the refreshed record, a phone that copies as stored, blocking, and clearing or deleting', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    serve({ '/v1/users/p1': { id: 'p1', display_name: 'Bakyt', phone: '+996555123456', username: 'bakyt' }, '/v1/blocks': { users: [] } });
    const chat = create(ChatSchema, { id: 'd1', type: ChatType.DIRECT, peer: { id: 'p1', displayName: 'Bakyt' } });
    await panel(chat);
    expect(host.querySelector('h3')?.textContent).toBe('Profile');
    expect(texts('.item .txt small')).toEqual(['Phone', 'Username', 'On']);
    act(() => (host.querySelector('.item') as HTMLButtonElement).click());
    await flush();
    expect(writeText).toHaveBeenCalledWith('+996555123456');
    expect(ToastStore.getState().text).toBe('Copied');
    expect(host.querySelector('a[href="tel:+996555123456"]')).not.toBeNull();
    expect(texts('button.item')).toEqual(expect.arrayContaining(['Block', 'Report', 'Clear history', 'Delete chat']));
  });

  it('notes to oneself: no call, no blocking', async () => {
    serve({});
    await panel(create(ChatSchema, { id: 'self', type: ChatType.DIRECT, peer: { id: 'me', phone: '+996555000000' } }));
    expect(host.querySelector('.info-status')?.textContent).toBe('Notes to self');
    expect(host.querySelector('a[href^="tel:"]')).toBeNull();
    expect(texts('button.item')).toEqual(['Clear history', 'Delete chat']);
    expect(api.get).not.toHaveBeenCalledWith('/v1/users/me');
  });

  it.each([
    ['a plain member sees neither the editor nor the invite link', MemberRole.MEMBER, false],
    ['an admin sees both', MemberRole.ADMIN, true],
  ])('%s', async (_, myRole, admin) => {
    serve({ '/v1/groups/g1/members': { members: [{ user: { id: 'me' }, role: 'MEMBER_ROLE_OWNER' }] } });
    const chat = create(ChatSchema, { id: 'g1', type: ChatType.GROUP, title: 'Hike', description: 'Line one\nline two', memberCount: 1, myRole });
    await panel(chat);
    expect(host.querySelector('button[aria-label="Edit group"]') !== null).toBe(admin);
    expect(texts('button.item').includes('Create an invite link')).toBe(admin);
    expect(host.querySelector('.info-description')?.textContent).toBe('Line one\nline two');
    expect(host.querySelector('.members-section .group-title')?.textContent).toBe('Members · 1');
    expect(texts('button.item').at(-1)).toBe('Leave group');
  });

  it("a group's count follows the member list it loads: the panel's status and the store the header reads", async () => {
    // The server already lists the member just added; the chat in the store still counts two.
    const members = ['me', 'p1', 'p2'].map((id) => ({ user: { id, display_name: id }, role: 'MEMBER_ROLE_MEMBER' }));
    serve({ '/v1/groups/g1/members': { members } });
    ChatsStore.upsert(create(ChatSchema, { id: 'g1', type: ChatType.GROUP, title: 'Hike', memberCount: 2, myRole: MemberRole.OWNER }));
    function Shown() {
      const chat = useChat('g1');
      return chat ? <ChatInfoPanel chat={chat} onClose={vi.fn()} onSearch={vi.fn()} onOpenChat={vi.fn()} onGone={vi.fn()} /> : null;
    }
    render(<Shown />);
    await flush();
    await flush();
    expect(host.querySelector('.members-section .group-title')?.textContent).toBe('Members · 3');
    expect(host.querySelector('.info-status')?.textContent).toBe('3 members');
    expect(ChatsStore.getChat('g1')?.memberCount).toBe(3);
  });
});

import { create } from '@bufbuild/protobuf';
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ConfirmStore } from '../../core/ui';
import {
  ApiError,
  ChatMemberSchema,
  ChatSchema,
  ChatsStore,
  ChatType,
  MemberRole,
  UserSchema,
  type Chat,
  type ChatMember,
} from '../../session';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn(), put: vi.fn(), patch: vi.fn(), delete: vi.fn() }));
vi.mock('../../session', async (original) => ({ ...(await original<object>()), ApiClient: api }));
const { canManage, inviteLink, menuPosition, sortedMembers } = await import('./memberRules');
const { inviteRequiredIds } = await import('./groupsApi');
const { JoinDialog } = await import('./JoinDialog');
const { GroupEditDialog } = await import('./GroupEditDialog');
const { LeaveOrDeleteSection } = await import('./LeaveOrDeleteSection');
const { promptInviteRequired } = await import('./promptInviteRequired');
const { BlockReportSection } = await import('../info/BlockReportSection');
const { ChatMenu } = await import('../info/ChatMenu');

const member = (id: string, role: MemberRole): ChatMember => create(ChatMemberSchema, { user: { id, displayName: id }, role });
const group = (init: Partial<Omit<Chat, '$typeName' | '$unknown'>> = {}) =>
  create(ChatSchema, { id: 'g1', type: ChatType.GROUP, title: 'Hike', description: 'Sunday', memberCount: 3, ...init });

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const typeInto = (element: HTMLInputElement | HTMLTextAreaElement, text: string) => {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(element), 'value')!.set!;
  act(() => {
    setter.call(element, text);
    element.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

beforeEach(() => LocaleStore.setState({ locale: 'en' }));
afterEach(() => {
  document.body.innerHTML = '';
  vi.resetAllMocks();
  ConfirmStore.setState({ current: null });
  ChatsStore.reset();
});
const { host, render } = reactTestRoot();

describe('who manages whom', () => {
  const owner = member('o', MemberRole.OWNER);
  const admin = member('a', MemberRole.ADMIN);
  const plain = member('m', MemberRole.MEMBER);
  it.each([
    ['the owner promotes and removes an admin', MemberRole.OWNER, 'o', admin, true],
    ['the owner manages a plain member', MemberRole.OWNER, 'o', plain, true],
    ['nobody manages himself', MemberRole.OWNER, 'o', owner, false],
    ['an admin manages a plain member', MemberRole.ADMIN, 'a2', plain, true],
    ['an admin does not manage another admin', MemberRole.ADMIN, 'a2', admin, false],
    ['an admin does not manage the owner', MemberRole.ADMIN, 'a2', owner, false],
    ['a member manages nobody', MemberRole.MEMBER, 'm2', plain, false],
    ['an admin does not manage himself', MemberRole.ADMIN, 'a', admin, false],
  ])('%s', (_, myRole, meId, target, expected) => {
    expect(canManage(myRole, meId, target)).toBe(expected);
  });

  it('lists the owner first, then admins, keeping the server order within a role; members without a user are left out', () => {
    const list = [plain, member('a1', MemberRole.ADMIN), owner, create(ChatMemberSchema, { role: MemberRole.MEMBER }), admin];
    expect(sortedMembers(list).map((m) => m.user!.id)).toEqual(['o', 'a1', 'a', 'm']);
  });

  it('keeps the member menu inside the window', () => {
    expect(menuPosition(-150, 900, 1000)).toEqual({ left: 8, top: 880 });
    expect(menuPosition(300, 200, 1000)).toEqual({ left: 300, top: 200 });
  });
});

describe('reading replies', () => {
  it.each([
    [{ invite_required_user_ids: ['u1', 2] }, ['u1', '2']],
    [{ inviteRequiredUserIds: ['u3'] }, ['u3']],
    [{ id: 'chat' }, []],
    [null, []],
    [['u1'], []],
  ])('%j -> %j', (reply, expected) => {
    expect(inviteRequiredIds(reply)).toEqual(expected);
  });

  it('an invite link is the share address, /j/ and the code', () => {
    expect(inviteLink('https://web.velmor.kg', 'AbC_1')).toBe('https://web.velmor.kg/j/AbC_1');
  });
});

describe('JoinDialog', () => {
  it('for a member: "already a member" and a button that opens the chat without a request', async () => {
    api.get.mockResolvedValue({ code: 'c', chat_id: 'g1', type: 'CHAT_TYPE_GROUP', title: 'Hike', member_count: 4, member: true });
    const onJoined = vi.fn();
    render(<JoinDialog code="c" onJoined={onJoined} onClose={() => undefined} />);
    await flush();
    expect(api.get).toHaveBeenCalledWith('/v1/groups/invite/c');
    expect(document.body.textContent).toContain("You're already a member");
    act(() => button('Open chat')!.click());
    expect(onJoined).toHaveBeenCalledWith('g1');
    expect(api.post).not.toHaveBeenCalled();
  });

  it('a channel is subscribed to, and the joined chat is put in the store', async () => {
    api.get.mockResolvedValue({ code: 'c/x', chat_id: 'ch', type: 'CHAT_TYPE_CHANNEL', title: 'News', member_count: 1 });
    api.post.mockResolvedValue({ id: 'ch', type: 'CHAT_TYPE_CHANNEL', title: 'News' });
    const onJoined = vi.fn();
    render(<JoinDialog code="c/x" onJoined={onJoined} onClose={() => undefined} />);
    await flush();
    expect(document.body.textContent).toContain('1 subscriber');
    act(() => button('Subscribe')!.click());
    await flush();
    expect(api.post).toHaveBeenCalledWith('/v1/groups/join/c%2Fx', undefined);
    expect(ChatsStore.getChat('ch')?.title).toBe('News');
    expect(onJoined).toHaveBeenCalledWith('ch');
  });

  it.each([
    [new ApiError(404, 'not_found'), 'The link is invalid or has expired'],
    [new ApiError(400, 'invalid_argument'), 'The link is invalid or has expired'],
    [new ApiError(500, 'internal'), 'Something went wrong. Please try again'],
  ])('a preview that fails with %s says so', async (error, text) => {
    api.get.mockRejectedValue(error);
    render(<JoinDialog code="old" onJoined={() => undefined} onClose={() => undefined} />);
    await flush();
    expect(document.querySelector('.join-dialog .body h3')?.textContent).toBe(text);
  });
});

describe('GroupEditDialog', () => {
  it('spaces added around the name change nothing; a real change is saved trimmed and put in the store', async () => {
    const chat = group();
    ChatsStore.setAll([chat]);
    api.patch.mockResolvedValue({ id: 'g1', type: 'CHAT_TYPE_GROUP', title: 'Hike 2', description: 'Sunday' });
    const onClose = vi.fn();
    render(<GroupEditDialog chat={chat} onClose={onClose} />);
    const [name] = document.querySelectorAll('input');
    typeInto(name, '  Hike  ');
    expect(button('Save')!.disabled).toBe(true);
    typeInto(name, '   ');
    expect(button('Save')!.disabled).toBe(true);
    typeInto(name, ' Hike 2 ');
    act(() => button('Save')!.click());
    await flush();
    expect(api.patch).toHaveBeenCalledWith('/v1/groups/g1/', { title: 'Hike 2', description: 'Sunday' });
    expect(ChatsStore.getChat('g1')?.title).toBe('Hike 2');
    expect(onClose).toHaveBeenCalled();
  });
});

describe('LeaveOrDeleteSection', () => {
  it.each([
    ['the owner of a channel', ChatType.CHANNEL, MemberRole.OWNER, 'Delete channel', 'DELETE', '/v1/groups/g1/'],
    ['a subscriber', ChatType.CHANNEL, MemberRole.MEMBER, 'Leave channel', 'POST', '/v1/groups/g1/leave'],
    ['an admin of a group', ChatType.GROUP, MemberRole.ADMIN, 'Leave group', 'POST', '/v1/groups/g1/leave'],
  ])('%s sees only "%s", and after confirming the chat is gone', async (_, type, role, label, method, path) => {
    const chat = group({ type, myRole: role });
    ChatsStore.setAll([chat]);
    api.post.mockResolvedValue(undefined);
    api.delete.mockResolvedValue(undefined);
    const onGone = vi.fn();
    render(<LeaveOrDeleteSection chat={chat} onGone={onGone} />);
    expect([...host.querySelectorAll('button')].map((b) => b.textContent)).toEqual([label]);
    act(() => button(label)!.click());
    await act(async () => ConfirmStore.getState().answer(true));
    await flush();
    expect(method === 'POST' ? api.post : api.delete).toHaveBeenCalledWith(path, ...(method === 'POST' ? [undefined] : []));
    expect(ChatsStore.getChat('g1')).toBeUndefined();
    expect(onGone).toHaveBeenCalled();
  });
});

describe('promptInviteRequired', () => {
  it('confirmed, copies the existing link (or a new one when there is none)', async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    api.get.mockRejectedValue(new ApiError(404, 'not_found'));
    api.post.mockResolvedValue({ code: 'NEW', chat_id: 'g1' });
    const asked = promptInviteRequired('g1', 1, false);
    expect(ConfirmStore.getState().current?.text).toBe('1 person only lets their contacts add them to groups. Send them an invite link.');
    await act(async () => ConfirmStore.getState().answer(true));
    await asked;
    expect(api.post).toHaveBeenCalledWith('/v1/groups/g1/invite', undefined);
    expect(writeText).toHaveBeenCalledWith(expect.stringMatching(/\/j\/NEW$/));
  });
});

describe('BlockReportSection', () => {
  it('a report with "also block" on marks the person blocked without a block request', async () => {
    api.get.mockResolvedValue({ users: [] });
    api.post.mockResolvedValue(undefined);
    const peer = create(UserSchema, { id: 'p1', displayName: 'Bakyt' });
    render(<BlockReportSection user={peer} chatId="c1" />);
    await flush();
    expect(button('Block')!.disabled).toBe(false);
    act(() => button('Report')!.click());
    const comment = document.querySelector('.report-dialog textarea') as HTMLTextAreaElement;
    typeInto(comment, '  spam links  ');
    act(() => button('Send report')!.click());
    await flush();
    expect(api.post).toHaveBeenCalledWith('/v1/reports', { user_id: 'p1', chat_id: 'c1', reason: 'spam', block: true, comment: 'spam links' });
    expect(api.put).not.toHaveBeenCalled();
    expect(button('Unblock')).toBeDefined();
  });
});

describe('ChatMenu', () => {
  it('opens with the panel and search first, then the chat actions; an entry closes it and runs', () => {
    const onInfo = vi.fn();
    render(<ChatMenu chat={create(ChatSchema, { id: 'd1', type: ChatType.DIRECT, peer: { id: 'p1' } })} onInfo={onInfo} onSearch={() => undefined} onDeleted={() => undefined} />);
    act(() => (document.querySelector('button[aria-label="More"]') as HTMLButtonElement).click());
    const labels = [...document.querySelectorAll('[role=menuitem]')].map((item) => item.textContent);
    expect(labels).toEqual(['Profile', 'Search in chat', 'Pin', 'Mute', 'Add to favourites', 'Mark as unread', 'Archive', 'Clear history', 'Delete chat']);
    act(() => (document.querySelector('[role=menuitem]') as HTMLButtonElement).click());
    expect(onInfo).toHaveBeenCalled();
    expect(document.querySelector('[role=menu]')).toBeNull();
  });
});

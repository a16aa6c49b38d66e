import { create } from '@bufbuild/protobuf';
import { act, useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { LocaleStore } from '../../core/i18n';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ChatSchema, ChatType, ChatsStore, UserKind, UserSchema, type User } from '../../session';
import { contactUser, filterContacts, pickable } from './contacts';
import { displayName, userHandle } from './displayName';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
vi.mock('../../session', async (original) => ({ ...(await original<object>()), ApiClient: api }));
const { openDirectChat } = await import('./openDirectChat');
const { useUserSearch } = await import('./useUserSearch');
const { UserPicker } = await import('./UserPicker');

const user = (init: Partial<Omit<User, '$typeName' | '$unknown'>>) => create(UserSchema, { id: 'u', ...init });

afterEach(() => {
  vi.resetAllMocks();
  vi.useRealTimers();
  LocaleStore.setState({ locale: 'ky' });
});

describe('naming people', () => {
  it.each([
    ['the contact name wins', { contactName: 'Mum', displayName: 'Aida', username: 'aida' }, 'Mum', '@aida'],
    ['then the own name', { displayName: 'Aida', phone: '+996555123456' }, 'Aida', '+996 555 123 456'],
    ['then the username', { username: 'aida' }, '@aida', '@aida'],
    ['then the phone', { phone: '+996555123456' }, '+996 555 123 456', '+996 555 123 456'],
    ['then a generic word', {}, 'User', ''],
  ])('%s', (_, init, name, handle) => {
    LocaleStore.setState({ locale: 'en' });
    expect([displayName(user(init)), userHandle(user(init))]).toEqual([name, handle]);
  });

  it('a contact is named as saved; organisations and excluded people cannot be picked', () => {
    expect(displayName(contactUser({ name: 'Boss', phone: '', source: '', $typeName: 'messenger.v1.Contact', user: user({ displayName: 'Ann' }) }))).toBe('Boss');
    const people = [user({ id: 'a' }), user({ id: 'org', kind: UserKind.ORGANIZATION }), user({ id: 'x' })];
    expect(pickable(people, ['x']).map((p) => p.id)).toEqual(['a']);
  });

  it('the contacts filter matches names, and phone digits whatever the separators', () => {
    const contacts = [
      { name: 'Aida', phone: '+996555123456' },
      { name: 'Bakyt', phone: '+996700111222' },
    ];
    expect(filterContacts(contacts, ' aI ').map((c) => c.name)).toEqual(['Aida']);
    expect(filterContacts(contacts, '+996 700-111').map((c) => c.name)).toEqual(['Bakyt']);
    expect(filterContacts(contacts, '').length).toBe(2);
  });
});

describe('opening a direct chat', () => {
  it('uses the chat in the store without asking the server', async () => {
    ChatsStore.setAll([create(ChatSchema, { id: 'held', type: ChatType.DIRECT, peer: { id: 'p1' } })]);
    expect(await openDirectChat('p1')).toBe('held');
    expect(api.post).not.toHaveBeenCalled();
  });
});

describe('user search', () => {
  const { render } = reactTestRoot();
  it('starts 300 ms after the last change, cancels the one before, and drops results below two characters', async () => {
    vi.useFakeTimers();
    const search = vi.fn(async (q: string, _signal?: AbortSignal) => [user({ id: q })]);
    let shown: User[] | null = null;
    function Probe({ q }: { q: string }) {
      shown = useUserSearch(q, search);
      return null;
    }
    const show = async (q: string) => render(<Probe q={q} />);
    await show('a');
    await show('ai');
    await act(() => vi.advanceTimersByTime(200));
    await show('aid');
    await act(async () => vi.advanceTimersByTime(300));
    expect(search.mock.calls.map(([q, signal]) => [q, signal!.aborted])).toEqual([['aid', false]]);
    expect(shown!.map((u) => u.id)).toEqual(['aid']);
    await show('a');
    expect(shown).toBeNull();
  });
});

describe('picking people', () => {
  const { host, render } = reactTestRoot();
  it('after a pick, from the list or a chip, the search field has the focus and typing replaces its text', async () => {
    api.get.mockImplementation(async (path: string) =>
      path === '/v1/contacts' ? { contacts: [{ name: 'Bakyt', user: { id: 'b', display_name: 'Bakyt' } }] } : {},
    );
    function Picker() {
      const [picked, setPicked] = useState<User[]>([]);
      return <UserPicker picked={picked} onChange={setPicked} />;
    }
    render(<Picker />);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    const field = host.querySelector<HTMLInputElement>('input[type="search"]')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'Bak');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    for (const selector of ['.row[data-user-id="b"]', '.chip']) {
      const clicked = host.querySelector<HTMLButtonElement>(selector)!;
      act(() => {
        clicked.focus(); // as a click on a button takes the focus in the engine
        clicked.click();
      });
      expect(document.activeElement).toBe(field);
      expect([field.selectionStart, field.selectionEnd]).toEqual([0, 3]);
    }
    expect(host.querySelector('.chip')).toBeNull();
  });
});

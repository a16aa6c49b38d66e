// Picks people: contacts at first, the server's search once two characters are typed. Used for new
// groups, adding members and calls.
import { useMemo, useRef, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import type { User } from '../../session';
import { contactUser, filterPickerContacts, pickable } from './contacts';
import { displayName, userHandle } from './displayName';
import { UserAvatar } from './UserAvatar';
import { useUserSearch } from './useUserSearch';
import { PeopleSearchField, useAccountContacts } from './peopleSearch';

export interface UserPickerProps {
  exclude?: readonly string[];
  picked: User[];
  onChange: (users: User[]) => void;
}

const NO_ONE: readonly string[] = [];

export function UserPicker({ exclude = NO_ONE, picked, onChange }: UserPickerProps) {
  const t = useTranslate();
  const [text, setText] = useState('');
  const accountContacts = useAccountContacts();
  const contacts = useMemo(() => accountContacts.map(contactUser), [accountContacts]);
  const query = text.trim();
  const found = useUserSearch(query);

  const showingContacts = found === null;
  const list = useMemo(
    () => pickable(found ?? filterPickerContacts(contacts, query), exclude),
    [found, contacts, query, exclude],
  );
  const pickedIds = new Set(picked.map((user) => user.id));
  const field = useRef<HTMLInputElement>(null);
  const toggle = (user: User) => {
    onChange(pickedIds.has(user.id) ? picked.filter((p) => p.id !== user.id) : [...picked, user]);
    // The search field keeps the focus, its text selected: typing goes on with the next name.
    field.current?.focus();
    field.current?.select();
  };

  return (
    <div className="user-picker">
      {picked.length > 0 && (
        <div className="chips">
          {picked.map((user) => (
            <button key={user.id} type="button" className="chip" onClick={() => toggle(user)}>
              <UserAvatar user={user} size={24} />
              {displayName(user)}
              <Icon name="close" size={14} />
            </button>
          ))}
        </div>
      )}
      <PeopleSearchField value={text} placeholder={t('newChat.placeholder')} onChange={setText} fieldRef={field} />
      <div className="list">
        {showingContacts && list.length > 0 && <h4 className="group-title">{t('newChat.contacts')}</h4>}
        {list.map((user) => (
          <button key={user.id} type="button" className="row" data-user-id={user.id} onClick={() => toggle(user)}>
            <UserAvatar user={user} size={40} online={user.online} />
            <span className="row-body">
              <span className="row-name">{displayName(user)}</span>
              <span className="row-preview">{userHandle(user)}</span>
            </span>
            <span className={`check-dot${pickedIds.has(user.id) ? ' on' : ''}`} />
          </button>
        ))}
        {list.length === 0 && <p className="empty-list">{t(showingContacts ? 'newChat.hint' : 'newChat.nobody')}</p>}
      </div>
    </div>
  );
}

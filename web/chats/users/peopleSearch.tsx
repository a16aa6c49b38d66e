// What the people screens share: the user's contacts with an account, loaded once while the screen
// is shown (failures leave the list empty), and the search field.
import { useEffect, useState } from 'react';
import { Icon } from '../../core/ui';
import type { Contact, User } from '../../session';
import { fetchContacts } from './usersApi';

export type AccountContact = Contact & { user: User };

export function useAccountContacts(): AccountContact[] {
  const [contacts, setContacts] = useState<AccountContact[]>([]);
  useEffect(() => {
    let live = true;
    fetchContacts().then(
      (list) => live && setContacts(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return contacts;
}

export function PeopleSearchField({ value, placeholder, onChange }: { value: string; placeholder: string; onChange: (text: string) => void }) {
  return (
    <label className="search">
      <Icon name="search" size={18} />
      <input
        type="search"
        autoFocus
        value={value}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(event) => onChange(event.target.value)}
      />
    </label>
  );
}

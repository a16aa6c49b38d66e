// What the people screens share: the user's contacts with an account, loaded once while the screen
// is shown (failures leave the list empty), the search field, the rows to a new group or channel,
// and opening the chat with a picked person.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, showToast } from '../../core/ui';
import type { Contact, User } from '../../session';
import { openDirectChat } from './openDirectChat';
import { fetchContacts } from './usersApi';

export type AccountContact = Contact & { user: User };

/** What the people screens take from the messenger page. */
export interface NewChatScreenProps {
  onBack: () => void;
  onOpened: (chatId: string) => void;
  onNewGroup?: () => void;
  onNewChannel?: () => void;
  title?: string;
}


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

export function PeopleSearchField({
  value,
  placeholder,
  onChange,
  fieldRef,
}: {
  value: string;
  placeholder: string;
  onChange: (text: string) => void;
  fieldRef?: RefObject<HTMLInputElement | null>;
}) {
  return (
    <label className="search">
      <Icon name="search" size={18} />
      <input
        ref={fieldRef}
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

/** The rows that lead to a new group or channel, shown while nothing is searched. */
export function NewChatEntries({ onNewGroup, onNewChannel }: { onNewGroup?: () => void; onNewChannel?: () => void }) {
  const t = useTranslate();
  return (
    <>
      {onNewGroup && (
        <button type="button" className="row" onClick={onNewGroup}>
          <span className="new-entry"><Icon name="users" size={22} /></span>
          <span className="row-name">{t('group.newGroup')}</span>
        </button>
      )}
      {onNewChannel && (
        <button type="button" className="row" onClick={onNewChannel}>
          <span className="new-entry"><Icon name="topic_megaphone" size={22} /></span>
          <span className="row-name">{t('group.newChannel')}</span>
        </button>
      )}
    </>
  );
}

/** Opens the one-to-one chat with a picked person; picks while one opens are ignored. */
export function useOpenPerson(onOpened: (chatId: string) => void): (userId: string) => Promise<void> {
  const opening = useRef(false);
  return async (userId: string) => {
    if (opening.current) return;
    opening.current = true;
    try {
      onOpened(await openDirectChat(userId));
    } catch {
      showToast(translate('newChat.openFailed'));
    } finally {
      opening.current = false;
    }
  };
}

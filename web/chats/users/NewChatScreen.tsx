// The screen a chat starts from: contacts, the user search of the service, and the ways to a new
// group or channel. Picking a person opens (or creates) the one-to-one chat.
import { useMemo, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { PanelHead } from '../../core/ui';
import { IS_WORK_ACCOUNT, useMyUserId, type User } from '../../session';
import { CompanyDirectoryScreen } from './CompanyDirectoryScreen';
import { filterContacts } from './contacts';
import { displayName, userHandle } from './displayName';
import { UserAvatar } from './UserAvatar';
import { useUserSearch } from './useUserSearch';
import { NewChatEntries, PeopleSearchField, useAccountContacts, useOpenPerson, type NewChatScreenProps } from './peopleSearch';

export type { NewChatScreenProps } from './peopleSearch';

/** In a work account the company directory, otherwise the contacts and the service's user search. */
export function NewChatScreen(props: NewChatScreenProps) {
  return IS_WORK_ACCOUNT ? <CompanyDirectoryScreen {...props} /> : <ContactsScreen {...props} />;
}

function ContactsScreen({ onBack, onOpened, onNewGroup, onNewChannel, title }: NewChatScreenProps) {
  const t = useTranslate();
  const myUserId = useMyUserId();
  const [text, setText] = useState('');
  const contacts = useAccountContacts();
  const found = useUserSearch(text.trim());

  const people = useMemo(() => found?.filter((user) => user.id !== myUserId) ?? null, [found, myUserId]);
  const shownContacts = useMemo(() => filterContacts(contacts, text), [contacts, text]);

  const pick = useOpenPerson(onOpened);

  const personRow = (user: User, label: string) => (
    <button key={user.id} type="button" className="row" data-user-id={user.id} onClick={() => void pick(user.id)}>
      <UserAvatar user={user} size={44} online={user.online} />
      <span className="row-body">
        <span className="row-name">{label}</span>
        <span className="row-preview">{userHandle(user)}</span>
      </span>
    </button>
  );

  return (
    <div className="panel new-chat">
      <PanelHead title={title ?? t('newChat.title')} onBack={onBack} backLabel={t('common.back')} />
      <PeopleSearchField value={text} placeholder={t('newChat.placeholder')} onChange={setText} />
      <div className="panel-body chat-list">
        {text === '' && <NewChatEntries onNewGroup={onNewGroup} onNewChannel={onNewChannel} />}
        {people !== null &&
          (people.length > 0 ? (
            <>
              <h4 className="list-heading">{t('newChat.found')}</h4>
              {people.map((user) => personRow(user, displayName(user)))}
            </>
          ) : (
            <p className="empty-list">{t('newChat.nobody')}</p>
          ))}
        {shownContacts.length > 0 && (
          <>
            <h4 className="list-heading">{t('newChat.contacts')}</h4>
            {shownContacts.map((contact) => personRow(contact.user, contact.name || displayName(contact.user)))}
          </>
        )}
        {people === null && contacts.length === 0 && <p className="empty-list">{t('newChat.hint')}</p>}
      </div>
    </div>
  );
}

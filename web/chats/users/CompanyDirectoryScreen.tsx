// A work account's people screen: the company directory, searched as the user types, with phone
// numbers only where the company shows them. Picking a colleague opens the one-to-one chat.
import { useEffect, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Avatar, PanelHead } from '../../core/ui';
import { useMyUserId } from '../../session';
import { directoryEntryLabel, searchWorkDirectory, type DirectoryEntry } from './directory';
import { useChatsHost } from '../chatsHost';
import { NewChatEntries, PeopleSearchField, useOpenPerson, type NewChatScreenProps } from './peopleSearch';
import { USER_SEARCH_DELAY_MS } from './useUserSearch';

type Found = { state: 'loading' } | { state: 'failed' } | { state: 'ready'; items: DirectoryEntry[] };

/** The first page for `text`: at once when it is empty, else 300 ms after the last change. */
function useDirectorySearch(text: string, showPhones: boolean): Found {
  const [found, setFound] = useState<Found>({ state: 'loading' });
  useEffect(() => {
    const controller = new AbortController();
    const timer = setTimeout(
      () => {
        searchWorkDirectory(text, '', controller.signal).then(
          (page) => !controller.signal.aborted && setFound({ state: 'ready', items: page.items }),
          () => !controller.signal.aborted && setFound({ state: 'failed' }),
        );
      },
      text === '' ? 0 : USER_SEARCH_DELAY_MS,
    );
    return () => {
      clearTimeout(timer);
      controller.abort();
    };
    // A changed phone policy asks again: the labels and what a search matches may differ.
  }, [text, showPhones]);
  return found;
}

export function CompanyDirectoryScreen({ onBack, onOpened, onNewGroup, onNewChannel, title }: NewChatScreenProps) {
  const t = useTranslate();
  const myUserId = useMyUserId();
  const showPhones = useChatsHost().useShowPhones();
  const [text, setText] = useState('');
  const found = useDirectorySearch(text, showPhones);

  const pick = useOpenPerson(onOpened);

  const colleagues = found.state === 'ready' ? found.items.filter((entry) => entry.userId !== myUserId) : [];
  return (
    <div className="panel new-chat">
      <PanelHead title={title ?? t('newChat.title')} onBack={onBack} backLabel={t('common.back')} />
      <PeopleSearchField value={text} placeholder={t('work.directorySearch')} onChange={setText} />
      <div className="panel-body chat-list">
        {text === '' && <NewChatEntries onNewGroup={onNewGroup} onNewChannel={onNewChannel} />}
        {found.state === 'failed' && <p className="empty-list">{t('work.directoryError')}</p>}
        {found.state === 'ready' && colleagues.length === 0 && <p className="empty-list">{t('work.directoryEmpty')}</p>}
        {colleagues.length > 0 && (
          <>
            <h4 className="list-heading">{t('work.directoryTitle')}</h4>
            {colleagues.map((entry) => {
              const label = directoryEntryLabel(entry, showPhones);
              return (
                <button key={entry.userId} type="button" className="row" data-user-id={entry.userId} onClick={() => void pick(entry.userId)}>
                  <Avatar seed={entry.userId} name={entry.displayName} size={44} />
                  <span className="row-body">
                    <span className="row-name">{label.name}</span>
                    {label.sub && <span className="row-preview">{label.sub}</span>}
                  </span>
                </button>
              );
            })}
          </>
        )}
      </div>
    </div>
  );
}

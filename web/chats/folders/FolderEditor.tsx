// One folder: its name, its chat types and the chats picked by hand; save and delete go to the server.
import { useMemo, useState } from 'react';
import { currentIntlTag, translate, useTranslate } from '../../core/i18n';
import { ask, Icon, PanelHead } from '../../core/ui';
import { useChatsStore, useMyUserId, type Chat } from '../../session';
import { ChatAvatar } from '../list/ChatAvatar';
import { chatTitle, isVisibleChat } from '../list/chatRules';
import { deleteFolder, saveFolder } from './foldersApi';
import { FOLDER_NAME_MAX, FOLDER_TYPES, isEmptyFolderRule, type Folder } from './folderRules';
import { useFoldersStore } from './foldersStore';

/** Picked chats first, then by title in the language's order; filtered by title. */
export function folderChatOrder(chats: Chat[], picked: readonly string[], search: string, title: (chat: Chat) => string): Chat[] {
  const needle = search.trim().toLowerCase();
  const collator = new Intl.Collator(currentIntlTag());
  return chats
    .filter((chat) => isVisibleChat(chat) && (needle === '' || title(chat).toLowerCase().includes(needle)))
    .sort((a, b) => {
      const pa = picked.includes(a.id) ? 0 : 1;
      const pb = picked.includes(b.id) ? 0 : 1;
      return pa - pb || collator.compare(title(a), title(b));
    });
}

export function FolderEditor({ folder, onDone }: { folder: Folder; onDone: () => void }) {
  const t = useTranslate();
  const exists = useFoldersStore((s) => s.folders.some((f) => f.id === folder.id));
  const chats = useChatsStore((s) => s.chats);
  const myUserId = useMyUserId();
  const [draft, setDraft] = useState<Folder>(folder);
  const [search, setSearch] = useState('');
  const [failed, setFailed] = useState(false);
  const [busy, setBusy] = useState(false);

  const title = (chat: Chat) => chatTitle(chat, myUserId);
  const shown = useMemo(
    () => folderChatOrder(Object.values(chats), draft.chatIds, search, (chat) => chatTitle(chat, myUserId)),
    [chats, draft.chatIds, search, myUserId],
  );
  const name = draft.name.trim();
  const canSave = name !== '' && !isEmptyFolderRule(draft) && !busy;

  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
      onDone();
    } catch {
      setFailed(true);
      setBusy(false);
    }
  };
  const remove = async () => {
    const confirmed = await ask({
      title: translate('folders.delete'),
      text: translate('folders.deleteConfirm', { name: folder.name }),
      ok: translate('folders.delete'),
      icon: 'menu_trash',
      danger: true,
    });
    if (confirmed) await run(() => deleteFolder(folder.id));
  };
  const toggleChat = (chatId: string) =>
    setDraft((d) => ({
      ...d,
      chatIds: d.chatIds.includes(chatId) ? d.chatIds.filter((id) => id !== chatId) : [...d.chatIds, chatId],
    }));

  return (
    <div className="panel folder-editor">
      <PanelHead title={t(exists ? 'folders.edit' : 'folders.new')} onBack={onDone} backLabel={t('common.back')} />
      <div className="panel-body">
        <input
          className="field"
          value={draft.name}
          maxLength={FOLDER_NAME_MAX}
          placeholder={t('folders.namePlaceholder')}
          aria-label={t('folders.namePlaceholder')}
          onChange={(event) => setDraft((d) => ({ ...d, name: event.target.value.slice(0, FOLDER_NAME_MAX) }))}
        />
        <h4 className="group-title">{t('folders.types')}</h4>
        <div className="card">
          {FOLDER_TYPES.map((type) => (
            <label key={type.key} className="item">
              <span className="ii" style={{ background: type.color, color: '#FFFFFF' }}>
                <Icon name={type.icon} size={18} />
              </span>
              <span className="txt">{t(type.label)}</span>
              <input
                type="checkbox"
                className="switch"
                checked={draft[type.key]}
                onChange={(event) => setDraft((d) => ({ ...d, [type.key]: event.target.checked }))}
              />
            </label>
          ))}
        </div>
        <h4 className="group-title">{t('folders.chats')}</h4>
        <label className="search">
          <Icon name="search" size={18} />
          <input type="search" value={search} placeholder={t('chats.search')} aria-label={t('chats.search')} onChange={(event) => setSearch(event.target.value)} />
        </label>
        <div className="folder-chats">
          {shown.map((chat) => {
            const picked = draft.chatIds.includes(chat.id);
            return (
              <label key={chat.id} className="row" data-chat-id={chat.id}>
                <ChatAvatar chat={chat} size={40} />
                <span className="row-name">{title(chat)}</span>
                <input type="checkbox" checked={picked} onChange={() => toggleChat(chat.id)} aria-label={title(chat)} />
              </label>
            );
          })}
        </div>
        {failed && <p className="auth-error">{t('folders.failed')}</p>}
        <button type="button" className="btn-primary" disabled={!canSave} onClick={() => void run(() => saveFolder({ ...draft, name }))}>
          {t('common.save')}
        </button>
        {exists && (
          <button type="button" className="btn-ghost-danger" disabled={busy} onClick={() => void remove()}>
            {t('folders.delete')}
          </button>
        )}
      </div>
    </div>
  );
}

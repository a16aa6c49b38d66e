// Simple stand-ins for the screens that later changes bring: group screens, settings, chat
// information, and the dialogs and banners around them. Each takes the props its real screen will
// take, so the page wiring stays as it is.
import { useState } from 'react';
import { useTranslate } from '../i18n';
import { Icon } from '../ui';
import { useChat, ChatType, type Chat } from '../../session';
import { FoldersEditor } from '../../chats';
import { displayName } from '../../chats/users/displayName';

function chatName(chat: Chat | undefined, t: (key: string) => string): string {
  if (!chat) return '';
  if (chat.title) return chat.title;
  if (chat.type === ChatType.DIRECT) return displayName(chat.peer);
  return t('chats.group');
}

function SidePanel({ title, onBack, children }: { title: string; onBack: () => void; children?: React.ReactNode }) {
  const t = useTranslate();
  return (
    <div className="panel">
      <div className="panel-head">
        <button type="button" className="icon-btn" aria-label={t('common.back')} onClick={onBack}>
          <Icon name="caret_left" size={20} />
        </button>
        <h3>{title}</h3>
      </div>
      <div className="panel-body">{children}</div>
    </div>
  );
}

export function NewGroupScreen(props: { type: 'group' | 'channel'; onBack: () => void; onCreated: (chatId: string) => void }) {
  const t = useTranslate();
  return <SidePanel title={t(props.type === 'group' ? 'group.newGroup' : 'group.newChannel')} onBack={props.onBack} />;
}

export function SettingsPanel(props: { onClose: () => void; onAddWork: () => void }) {
  const t = useTranslate();
  const [folders, setFolders] = useState(false);
  if (folders) return <FoldersEditor onBack={() => setFolders(false)} />;
  return (
    <SidePanel title={t('settings.title')} onBack={props.onClose}>
      <button type="button" className="row" onClick={() => setFolders(true)}>
        <Icon name="topic_folder" size={22} />
        <span className="row-name">{t('folders.title')}</span>
      </button>
    </SidePanel>
  );
}

export function ChatInfoPanel({ chatId, onClose }: { chatId: string; onClose: () => void; onSearch: () => void; onOpen: (chatId: string) => void }) {
  const t = useTranslate();
  const chat = useChat(chatId);
  return (
    <aside className="info-panel" aria-label={t('info.title')}>
      <div className="panel-head">
        <button type="button" className="icon-btn" aria-label={t('common.close')} onClick={onClose}>
          <Icon name="close" size={20} />
        </button>
        <h3>{chat ? chatName(chat, t) : t('info.title')}</h3>
      </div>
    </aside>
  );
}

/** The dialogs, banners and layers that have nothing to show until their changes land. */
export function JoinDialog(_props: { code: string; onJoined: (chatId: string) => void; onClose: () => void }) {
  return null;
}
export function AddWorkDialog(_props: { onClose: () => void }) {
  return null;
}
export function AccountSwitcher(_props: { onAdd: () => void }) {
  return null;
}
export function WorkBanner() {
  return null;
}

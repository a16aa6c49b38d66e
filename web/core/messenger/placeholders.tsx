// Simple stand-ins for the screens that later changes bring: conversation, group screens, chat
// information, and the dialogs and banners around them. Each takes the props its real screen will
// take, so the page wiring stays as it is.
import { useTranslate } from '../i18n';
import { Icon } from '../ui';
import { useChat, ChatType, type Chat } from '../../session';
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

export interface ChatViewProps {
  chatId: string;
  onBack: () => void;
  onOpen: (chatId: string, seq?: number) => void;
  onInfo: () => void;
  search: boolean;
  onSearch: (open: boolean) => void;
}

export function ChatView({ chatId, onBack, onInfo, search }: ChatViewProps) {
  const t = useTranslate();
  const chat = useChat(chatId);
  return (
    <div className="chat-view" data-chat-view={chatId}>
      <div className="panel-head chat-head">
        <button type="button" className="icon-btn chat-back" aria-label={t('common.back')} onClick={onBack}>
          <Icon name="caret_left" size={20} />
        </button>
        <h3>{chat ? chatName(chat, t) : ''}</h3>
        <button type="button" className="icon-btn" aria-label={t('info.title')} onClick={onInfo}>
          <Icon name="info" size={20} />
        </button>
      </div>
      {search && (
        <label className="search in-chat-search">
          <Icon name="search" size={18} />
          <input type="search" placeholder={t('chats.search')} aria-label={t('info.search')} autoFocus />
        </label>
      )}
      {!chat && <p className="empty-list">{t('chat.notFound')}</p>}
    </div>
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

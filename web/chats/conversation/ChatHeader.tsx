// The chat's header: back, avatar, title and status line, then the call buttons, the in-chat
// search and the information panel.
import { formatLastSeen, useNow } from '../../core/format';
import { translate, useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import { ChatType, useLastSeen, useMyUserId, useOnline, useTypingUsers, type Chat } from '../../session';
import { ChatMenu } from '../info/ChatMenu';
import { useChatsHost } from '../chatsHost';
import { ChatAvatar } from '../list/ChatAvatar';
import { chatTitle, isMuted } from '../list/chatRules';

export interface HeaderStatusInput {
  chat: Chat;
  meId: string | undefined;
  typing: boolean;
  online: boolean;
  lastSeen: number;
  now: number;
}

/** The status line under the title; the first rule that applies wins. */
export function headerStatus({ chat, meId, typing, online, lastSeen, now }: HeaderStatusInput): { text: string; highlight: boolean } {
  if (typing) return { text: translate('chats.typing'), highlight: true };
  if (chat.type === ChatType.DIRECT) {
    if (chat.peer && meId && chat.peer.id === meId) return { text: translate('chat.selfNotes'), highlight: false };
    if (online) return { text: translate('chat.online'), highlight: true };
    return { text: formatLastSeen(lastSeen, now), highlight: false };
  }
  if (chat.type === ChatType.CHANNEL) return { text: translate('chat.subscribers', { count: chat.memberCount }), highlight: false };
  if (chat.memberCount !== 0) return { text: translate('chat.members', { count: chat.memberCount }), highlight: false };
  return { text: translate('chat.groupStatus'), highlight: false };
}

export interface ChatHeaderProps {
  chat: Chat;
  onBack: () => void;
  onInfo: () => void;
  onSearch: () => void;
}

export function ChatHeader({ chat, onBack, onInfo, onSearch }: ChatHeaderProps) {
  const t = useTranslate();
  const { CallButtons } = useChatsHost();
  const meId = useMyUserId();
  // Ages the last-seen text.
  const now = useNow(30_000);
  const typing = useTypingUsers(chat.id).length > 0;
  const peerId = chat.type === ChatType.DIRECT ? chat.peer?.id : undefined;
  const online = useOnline(peerId, chat.peer?.online ?? false);
  const lastSeen = useLastSeen(peerId, Number(chat.peer?.lastSeenMs ?? 0n));
  const status = headerStatus({ chat, meId, typing, online, lastSeen, now });
  return (
    <div className="panel-head chat-head">
      <button type="button" className="icon-btn chat-back" aria-label={t('common.back')} onClick={onBack}>
        <Icon name="caret_left" size={20} />
      </button>
      <button type="button" className="chat-head-who" onClick={onInfo}>
        <ChatAvatar chat={chat} size={40} />
        <span className="chat-head-text">
          <span className="chat-head-title">
            <h3>{chatTitle(chat, meId)}</h3>
            {isMuted(chat, now) && <Icon name="volume_off" size={16} />}
          </span>
          <span className={`chat-head-status${status.highlight ? ' on' : ''}`}>{status.text}</span>
        </span>
      </button>
      <span className="chat-head-actions">
        <CallButtons chat={chat} />
        <button type="button" className="icon-btn" aria-label={t('search.inChat')} onClick={onSearch}>
          <Icon name="search" size={20} />
        </button>
        <ChatMenu chat={chat} onInfo={onInfo} onSearch={onSearch} onDeleted={onBack} />
        <button type="button" className="icon-btn chat-info-btn" aria-label={t('info.title')} onClick={onInfo}>
          <Icon name="chat_panel" size={20} />
        </button>
      </span>
    </div>
  );
}

// One row of the chat list. Memoised per chat id and subscribed only to its own chat, timeline,
// last item, typing marks, draft and presence, so a message in one chat re-renders one row.
import { memo, useCallback, useState, type MouseEvent } from 'react';
import { formatListTime } from '../../core/format';
import { useLocale, useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import {
  ChatType,
  ContentType,
  unreadCount,
  useChat,
  useDraft,
  useLastItem,
  useMyUserId,
  useOnline,
  useTimelineStore,
  useTypingUsers,
  type Chat,
  type TimelineItem,
} from '../../session';
import { messagePreview } from '../messages/messagePreview';
import { ChatAvatar } from './ChatAvatar';
import { ChatRowMenu } from './ChatRowMenu';
import { chatTitle, isMuted, isPersonalChat, isPinned } from './chatRules';
import { DeliveryTicks, deliveryState } from '../../core/ui/DeliveryTicks';

export interface ChatRowProps {
  chatId: string;
  active: boolean;
  onOpen: (chatId: string, seq?: number) => void;
}

const oneLine = (text: string) => text.replace(/\s+/g, ' ');

/** The unread badge shows at most "999+". */
export function badgeText(count: number): string {
  return count > 999 ? '999+' : String(count);
}

function useUnreadCount(chatId: string, lastReadSeq: number, myUserId: string | undefined): number {
  return useTimelineStore((s) => unreadCount(s.timelines[chatId], lastReadSeq, myUserId));
}

export const ChatRow = memo(function ChatRow({ chatId, active, onOpen }: ChatRowProps) {
  const chat = useChat(chatId);
  const myUserId = useMyUserId();
  const last = useLastItem(chatId);
  const unread = useUnreadCount(chatId, Number(chat?.lastReadSeq ?? 0n), myUserId);
  const personal = chat ? isPersonalChat(chat) : false;
  const online = useOnline(personal ? chat?.peer?.id : undefined, chat?.peer?.online ?? false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  // The row's time is a weekday or date in the current language.
  useLocale();
  if (!chat) return null;

  const openMenu = (event: MouseEvent) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY });
  };
  const own = last !== undefined && last.senderId === myUserId && last.type !== ContentType.SYSTEM;
  return (
    <>
      <button
        type="button"
        className={`row${active ? ' active' : ''}`}
        data-chat-id={chatId}
        onClick={() => onOpen(chatId)}
        onContextMenu={openMenu}
      >
        <ChatAvatar chat={chat} online={personal && online} />
        <span className="row-body">
          <span className="row-line">
            <span className="row-name">{chatTitle(chat, myUserId)}</span>
            {own && (
              <DeliveryTicks state={deliveryState(last, Number(chat.peerLastReadSeq), Number(chat.peerLastDeliveredSeq))} />
            )}
            <span className={`row-time${unread > 0 ? ' unread' : ''}`}>{last ? formatListTime(last.createdAt) : ''}</span>
          </span>
          <span className="row-line">
            <RowPreview chat={chat} last={last} active={active} myUserId={myUserId} />
            <ChatRowMarks chat={chat} unread={unread} />
          </span>
        </span>
      </button>
      {menu && <ChatRowMenu chat={chat} at={menu} onClose={closeMenu} />}
    </>
  );
});

function RowPreview({ chat, last, active, myUserId }: { chat: Chat; last: TimelineItem | undefined; active: boolean; myUserId: string | undefined }) {
  const t = useTranslate();
  const typing = useTypingUsers(chat.id);
  const draft = useDraft(chat.id).trim();
  if (typing.length > 0) {
    return <span className="row-preview"><span className="typing">{t('chats.typing')}</span></span>;
  }
  if (draft !== '' && !active) {
    return (
      <span className="row-preview">
        <span className="draft">{t('chats.draft')}: </span>
        {oneLine(draft)}
      </span>
    );
  }
  let author = '';
  if (chat.type === ChatType.GROUP && last && last.type !== ContentType.SYSTEM) {
    if (last.senderId === myUserId) author = t('chats.you');
    else author = last.senderName.trim().split(/\s+/)[0] || t('chats.member');
  }
  return (
    <span className="row-preview">
      {author && <span className="author">{author}: </span>}
      {last ? messagePreview(last) : chat.description}
    </span>
  );
}

export function ChatRowMarks({ chat, unread }: { chat: Chat; unread: number }) {
  const muted = isMuted(chat);
  return (
    <span className="row-marks">
      {muted && <Icon name="volume_off" size={16} />}
      {isPinned(chat) && <Icon name="chats_pin" size={16} />}
      {unread > 0 ? (
        <span className={`badge${muted ? ' muted' : ''}`}>{badgeText(unread)}</span>
      ) : (
        chat.markedUnread && <span className="dot" />
      )}
    </span>
  );
}

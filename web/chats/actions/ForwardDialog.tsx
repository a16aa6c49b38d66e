// Forwarding one message to chats the user picks.
import { useMemo, useState } from 'react';
import { translate, useTranslate } from '../../core/i18n';
import { Icon, showToast } from '../../core/ui';
import { useChatsStore, useMyUserId, type Chat, type TimelineItem } from '../../session';
import { ChatAvatar } from '../list/ChatAvatar';
import { useChatsWithActivity } from '../list/chatActivity';
import { canPostIn, chatTitle, compareChats, isVisibleChat } from '../list/chatRules';
import { ModalDialog } from '../../core/ui/ModalDialog';
import { messagePreview } from '../messages/messagePreview';
import { useChatsHost } from '../chatsHost';
import { forwardMessage } from './messageActions';

export interface ForwardDialogProps {
  item: TimelineItem;
  onClose: () => void;
  /** A single target chat that received the message. */
  onDone: (chatId: string) => void;
}

/** The chats a message can go to, filtered by title, in the chat list's order. */
export function forwardTargets(chats: Array<{ chat: Chat; activity: number }>, query: string, meId: string | undefined): Chat[] {
  const q = query.trim().toLowerCase();
  return chats
    .filter(({ chat }) => canPostIn(chat) && isVisibleChat(chat))
    .filter(({ chat }) => q === '' || chatTitle(chat, meId).toLowerCase().includes(q))
    .sort((a, b) => compareChats(a.chat, b.chat, a.activity, b.activity))
    .map(({ chat }) => chat);
}

export function ForwardDialog({ item, onClose, onDone }: ForwardDialogProps) {
  const t = useTranslate();
  const meId = useMyUserId();
  const chats = useChatsWithActivity(useChatsStore((s) => s.chats));
  const [query, setQuery] = useState('');
  const [picked, setPicked] = useState<string[]>([]);
  const [sending, setSending] = useState(false);
  const { phone } = useChatsHost();
  const targets = useMemo(() => forwardTargets(chats, query, meId), [chats, query, meId]);

  const toggle = (chatId: string) =>
    setPicked((current) => (current.includes(chatId) ? current.filter((id) => id !== chatId) : [...current, chatId]));

  const send = async () => {
    setSending(true);
    const failed = await forwardMessage(item, picked, phone);
    setSending(false);
    showToast(translate(failed > 0 ? 'forward.failed' : 'forward.done'));
    if (failed === 0 && picked.length === 1) onDone(picked[0]);
    onClose();
  };

  return (
    <ModalDialog title={t('forward.title')} className="forward-dialog" onClose={onClose}>
      <div className="forward-quote">
        <Icon name="forwarded" size={18} />
        <span>{messagePreview(item, meId)}</span>
      </div>
      <label className="search">
        <Icon name="search" size={18} />
        <input
          type="search"
          placeholder={t('chats.search')}
          aria-label={t('chats.search')}
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          autoFocus
        />
      </label>
      <div className="forward-list">
        {targets.map((chat) => {
          const on = picked.includes(chat.id);
          return (
            <button
              key={chat.id}
              type="button"
              className="row"
              role="checkbox"
              aria-checked={on}
              data-chat-id={chat.id}
              onClick={() => toggle(chat.id)}
            >
              <ChatAvatar chat={chat} size={40} />
              <span className="row-body">
                <span className="row-name">{chatTitle(chat, meId)}</span>
              </span>
              <span className={`check-dot${on ? ' on' : ''}`} />
            </button>
          );
        })}
      </div>
      <div className="dialog-foot">
        <span>{picked.length > 0 ? t('forward.picked', { count: picked.length }) : t('forward.pick')}</span>
        <button type="button" className="btn-primary btn-small" disabled={picked.length === 0 || sending} onClick={() => void send()}>
          {t('forward.send')}
        </button>
      </div>
    </ModalDialog>
  );
}

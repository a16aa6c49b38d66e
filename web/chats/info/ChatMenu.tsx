// The more button of the conversation header and its menu: the information panel, the in-chat
// search, and the chat's own actions (pin, mute, favourite, unread, archive, clear, delete).
import { useCallback, useRef, useState } from 'react';
import { useTranslate } from '../../core/i18n';
import { Icon } from '../../core/ui';
import type { Chat } from '../../session';
import { chatMenuEntries, type ChatMenuEntry } from '../list/chatMenuEntries';
import { isPersonalChat } from '../list/chatRules';
import { MuteDialog } from '../list/MuteDialog';
import { PopupMenu } from '../../core/ui/PopupMenu';

export interface ChatMenuProps {
  chat: Chat;
  onInfo?: () => void;
  onSearch?: () => void;
  /** After a confirmed deletion: the page leaves the chat. */
  onDeleted: () => void;
}

export function ChatMenu({ chat, onInfo, onSearch, onDeleted }: ChatMenuProps) {
  const t = useTranslate();
  // Where the open menu stands (under the button, its right edge at the button's); null: closed.
  const [at, setAt] = useState<{ right: number; top: number } | null>(null);
  const [muting, setMuting] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = useCallback(() => setAt(null), []);

  const toggle = () => {
    const box = button.current?.getBoundingClientRect();
    setAt((shown) => (shown || !box ? null : { right: Math.max(8, window.innerWidth - box.right), top: box.bottom + 4 }));
  };

  const entries: ChatMenuEntry[] = [];
  if (onInfo) entries.push({ key: isPersonalChat(chat) ? 'info.profile' : 'info.title', icon: 'info', run: onInfo });
  if (onSearch) entries.push({ key: 'search.inChat', icon: 'search', run: onSearch });
  entries.push(...chatMenuEntries(chat, { onMute: () => setMuting(true), onDeleted }));

  return (
    <>
      <button ref={button} type="button" className="icon-btn" aria-label={t('chat.more')} aria-expanded={!!at} onClick={toggle}>
        <Icon name="dots_vertical" size={20} />
      </button>
      {at && <PopupMenu entries={entries} place={at} onClose={close} anchor={button} />}
      {muting && <MuteDialog chat={chat} onClose={() => setMuting(false)} />}
    </>
  );
}

// The per-user chat actions as menu entries, in menu order; the chat list's row menu shows them and
// so can any other chat menu.
import type { Chat } from '../../session';
import { confirmClearChat, runChatAction } from './chatActions';
import { isMuted, isPersonalChat, isPinned } from './chatRules';

export interface ChatMenuEntry {
  key: string;
  icon: string;
  danger?: boolean;
  run: () => void | Promise<unknown>;
}

export interface ChatMenuHandlers {
  /** Opens the mute dialog for the chat. */
  onMute: () => void;
  /** After a confirmed deletion (the page leaves the chat). */
  onDeleted?: () => void;
}

export function chatMenuEntries(chat: Chat, { onMute, onDeleted }: ChatMenuHandlers): ChatMenuEntry[] {
  const pinned = isPinned(chat);
  const muted = isMuted(chat);
  const entries: ChatMenuEntry[] = [
    {
      key: pinned ? 'chat.unpin' : 'chat.pin',
      icon: pinned ? 'menu_unpin' : 'menu_pin',
      run: () => runChatAction(chat, 'pin', !pinned, pinned ? 'chat.unpinned' : 'chat.pinned'),
    },
    {
      key: muted ? 'chat.unmute' : 'chat.mute',
      icon: muted ? 'menu_unmute' : 'menu_mute',
      run: () => (muted ? runChatAction(chat, 'mute', false, 'chat.unmuted') : onMute()),
    },
    {
      key: chat.favorite ? 'chat.unfavorite' : 'chat.favorite',
      icon: chat.favorite ? 'star_off' : 'star',
      run: () => runChatAction(chat, 'favorite', !chat.favorite, chat.favorite ? 'chat.unfavorited' : 'chat.favorited'),
    },
    { key: 'chat.markUnread', icon: 'menu_unread', run: () => runChatAction(chat, 'unread', true) },
    {
      key: chat.archived ? 'chat.fromArchive' : 'chat.toArchive',
      icon: chat.archived ? 'menu_unarchive' : 'archive',
      run: () => runChatAction(chat, 'archive', !chat.archived, chat.archived ? 'chat.unarchived' : 'chat.archived'),
    },
    { key: 'chat.clear', icon: 'menu_clear', run: () => confirmClearChat(chat, false) },
  ];
  if (isPersonalChat(chat)) {
    entries.push({
      key: 'chat.delete',
      icon: 'menu_trash',
      danger: true,
      run: async () => {
        if (await confirmClearChat(chat, true)) onDeleted?.();
      },
    });
  }
  return entries;
}

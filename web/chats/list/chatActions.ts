// Chat actions: each waits for the server and only then changes the stores; a failure changes
// nothing and says so.
import { translate } from '../../core/i18n';
import { ask, showToast } from '../../core/ui';
import { ChatsStore, TimelineStore, emptyTimeline, type Chat } from '../../session';
import { clearChat, setChatFlag, type ChatFlag } from './chatsApi';
import { MUTE_FOREVER_MS } from './chatRules';

/** The local form of a flag change, for a server that answered without the chat. */
export function patchChatFlag(chat: Chat, action: ChatFlag, on: boolean, until: number = MUTE_FOREVER_MS, now: number = Date.now()): Chat {
  switch (action) {
    case 'pin':
      return { ...chat, pinnedAtMs: on ? BigInt(now) : 0n };
    case 'archive':
      return { ...chat, archived: on };
    case 'mute':
      return { ...chat, mutedUntilMs: on ? BigInt(until) : 0n };
    case 'favorite':
      return { ...chat, favorite: on };
    case 'unread':
      return { ...chat, markedUnread: on };
  }
}

export async function runChatAction(chat: Chat, action: ChatFlag, on: boolean, toastKey?: string, until?: number): Promise<boolean> {
  let answered: Chat | undefined;
  try {
    answered = await setChatFlag(chat.id, action, on, until);
  } catch {
    showToast(translate('common.tryAgain'));
    return false;
  }
  const stored = ChatsStore.getChat(chat.id) ?? chat;
  ChatsStore.upsert(answered ?? patchChatFlag(stored, action, on, until));
  if (toastKey) showToast(translate(toastKey));
  return true;
}

/** Asks, then clears (or, with `deleteChat`, clears and hides) the chat for this user. */
export async function confirmClearChat(chat: Chat, deleteChat: boolean): Promise<boolean> {
  const confirmed = await ask({
    title: translate(deleteChat ? 'chat.delete' : 'chat.clear'),
    ok: translate(deleteChat ? 'chat.delete' : 'chat.clear'),
    text: translate(deleteChat ? 'chat.deleteConfirm' : 'chat.clearConfirm'),
    icon: deleteChat ? 'menu_trash' : 'menu_clear',
    danger: true,
  });
  if (!confirmed) return false;
  let answered: Chat;
  try {
    answered = await clearChat(chat.id, chat.lastSeq, deleteChat);
  } catch {
    showToast(translate('common.tryAgain'));
    return false;
  }
  ChatsStore.upsert(answered);
  const historyStart = Number(answered.clearedSeq);
  TimelineStore.update(chat.id, (timeline) => ({
    ...emptyTimeline(Math.max(timeline.cursor, historyStart), timeline.changeCursor, true),
    historyStart,
  }));
  showToast(translate(deleteChat ? 'chat.deleted' : 'chat.cleared'));
  return true;
}

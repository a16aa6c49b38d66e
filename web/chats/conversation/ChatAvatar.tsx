import { Avatar } from '../../core/ui';
import type { Chat } from '../../session';
import { chatTitle, isPersonalChat } from './chatRules';

export function ChatAvatar({ chat, size = 52, online = false, myUserId }: { chat: Chat; size?: number; online?: boolean; myUserId?: string }) {
  if (isPersonalChat(chat)) {
    return <Avatar url={chat.peer?.avatarUrl} seed={chat.peer?.id ?? chat.id} size={size} online={online} />;
  }
  return <Avatar url={chat.avatarUrl} seed={chat.id} name={chatTitle(chat, myUserId)} size={size} person={false} online={online} />;
}

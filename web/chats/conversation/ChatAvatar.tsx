// A chat's picture: the peer's for personal chats, the chat's own (or a coloured letter) otherwise.
import { Avatar } from '../../core/ui';
import { useMyUserId, type Chat } from '../../session';
import { chatTitle, isPersonalChat } from './chatRules';

export function ChatAvatar({ chat, size = 52, online = false }: { chat: Chat; size?: number; online?: boolean }) {
  const myUserId = useMyUserId();
  if (isPersonalChat(chat)) {
    return <Avatar url={chat.peer?.avatarUrl} seed={chat.peer?.id ?? chat.id} size={size} online={online} person />;
  }
  return <Avatar url={chat.avatarUrl} seed={chat.id} name={chatTitle(chat, myUserId)} size={size} online={online} person={false} />;
}

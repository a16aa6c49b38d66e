// Which chats can be encrypted at all, and which behave as groups.
import { ChatType } from '../session';

/** Direct, group and call chats are encrypted; channels and business chats never are. */
export function isEncryptableChat(type: ChatType): boolean {
  return type === ChatType.DIRECT || type === ChatType.GROUP || type === ChatType.CALL;
}

export function isGroupLike(type: ChatType): boolean {
  return type === ChatType.GROUP || type === ChatType.CALL;
}

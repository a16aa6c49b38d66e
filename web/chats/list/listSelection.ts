// Which chats the list shows, in which order, and the counts on the chips and the archive row.
// Pure: the view hands in the chats with their activity times and unread counts.
import type { Chat } from '../../session';
import { folderIncludes, folderRecord, isBuiltinFolder, ALL_CHATS, type Folder } from '../folders/folderRules';
import { chatTitle, compareChats, isGroupOrChannel, isVisibleChat } from './chatRules';

export interface ListedChat {
  chat: Chat;
  /** createdAt of the timeline's last item, or the chat's creation time. */
  activity: number;
  unreadCount: number;
}

export function isUnread(entry: Pick<ListedChat, 'chat' | 'unreadCount'>): boolean {
  return entry.unreadCount > 0 || entry.chat.markedUnread;
}

/** The selected folder, or "all" when the selection names no folder that exists any more. */
export function selectedFolder(folderId: string, folders: Folder[]): Folder | typeof ALL_CHATS {
  if (folderId === ALL_CHATS) return ALL_CHATS;
  const folder = folders.find((candidate) => candidate.id === folderId);
  if (folder) return folder;
  // A built-in keeps working while the server's list leaves it out.
  return isBuiltinFolder(folderId) ? folderRecord({ id: folderId }) : ALL_CHATS;
}

export function passesFolder(folder: Folder | typeof ALL_CHATS, entry: ListedChat): boolean {
  if (folder === ALL_CHATS) return true;
  if (folder.id === 'unread') return isUnread(entry);
  if (folder.id === 'groups') return isGroupOrChannel(entry.chat);
  return folderIncludes(folder, entry.chat);
}

export interface ListQuery {
  /** The search text, trimmed and lower-cased. */
  query: string;
  archive: boolean;
  folder: Folder | typeof ALL_CHATS;
  myUserId: string | undefined;
}

/** The listed chats in order: by title while searching (archived ones too), else by archive flag and folder. */
export function listChats(entries: ListedChat[], { query, archive, folder, myUserId }: ListQuery): ListedChat[] {
  const shown = entries.filter((entry) => {
    if (!isVisibleChat(entry.chat)) return false;
    if (query !== '') return chatTitle(entry.chat, myUserId).toLowerCase().includes(query);
    return entry.chat.archived === archive && passesFolder(folder, entry);
  });
  // Array.prototype.sort is stable: equal keys keep the store's order.
  return shown.sort((a, b) => compareChats(a.chat, b.chat, a.activity, b.activity));
}

/** The count on a folder chip: unread unarchived chats it holds; none for "groups". */
export function chipCount(folder: Folder, entries: ListedChat[]): number | null {
  if (folder.id === 'groups') return null;
  let count = 0;
  for (const entry of entries) {
    if (!isVisibleChat(entry.chat) || entry.chat.archived || !isUnread(entry)) continue;
    if (folder.id === 'unread' || folderIncludes(folder, entry.chat)) count += 1;
  }
  return count;
}

export function archivedCount(entries: ListedChat[]): number {
  return entries.filter((entry) => isVisibleChat(entry.chat) && entry.chat.archived).length;
}

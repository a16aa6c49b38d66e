// Chat folders: the built-in ones, which chats a custom folder takes in, the editor's types and
// templates, and the limits.
import { translate } from '../../core/i18n';
import { ChatType, type Chat, type ChatFolder } from '../../session';

export const MAX_FOLDERS = 10;
export const FOLDER_NAME_MAX = 24;

export const BUILTIN_FOLDER_IDS = ['unread', 'groups'] as const;
export const ALL_CHATS = 'all';

/** A folder as plain data (the wire message without its type tag). */
export type Folder = Pick<ChatFolder, 'id' | 'name' | 'contacts' | 'nonContacts' | 'groups' | 'channels' | 'favorites' | 'chatIds'>;

export function folderRecord(init: Partial<Folder> & { id: string }): Folder {
  return {
    name: '',
    contacts: false,
    nonContacts: false,
    groups: false,
    channels: false,
    favorites: false,
    chatIds: [],
    ...init,
  };
}

/** What the client shows while the server has no folders for the user. */
export function defaultFolders(): Folder[] {
  return BUILTIN_FOLDER_IDS.map((id) => folderRecord({ id }));
}

export function isBuiltinFolder(id: string): boolean {
  return (BUILTIN_FOLDER_IDS as readonly string[]).includes(id);
}

export function folderLabel(folder: Pick<Folder, 'id' | 'name'>): string {
  if (folder.id === 'unread') return translate('chats.unread');
  if (folder.id === 'groups') return translate('chats.groups');
  return folder.name;
}

export function newFolder(): Folder {
  return folderRecord({ id: crypto.randomUUID() });
}

type TypeSwitch = 'contacts' | 'nonContacts' | 'groups' | 'channels' | 'favorites';

export const FOLDER_TYPES: ReadonlyArray<{ key: TypeSwitch; label: string; icon: string; color: string }> = [
  { key: 'contacts', label: 'folders.contacts', icon: 'attach_user_circle', color: '#FEE500' },
  { key: 'nonContacts', label: 'folders.nonContacts', icon: 'user_plus', color: '#007AFF' },
  { key: 'groups', label: 'folders.groups', icon: 'topic_users', color: '#34C759' },
  { key: 'channels', label: 'folders.channels', icon: 'topic_megaphone', color: '#7C3AED' },
  { key: 'favorites', label: 'folders.favorites', icon: 'topic_star', color: '#FF9500' },
];

export const FOLDER_TEMPLATES: ReadonlyArray<{ name: string; hint: string; switches: readonly TypeSwitch[] }> = [
  { name: 'folders.personal', hint: 'folders.personalHint', switches: ['contacts', 'nonContacts'] },
  { name: 'folders.favorites', hint: 'folders.favoritesHint', switches: ['favorites'] },
  { name: 'folders.channels', hint: 'folders.channelsHint', switches: ['channels'] },
];

export function isEmptyFolderRule(folder: Folder): boolean {
  return folder.chatIds.length === 0 && FOLDER_TYPES.every(({ key }) => !folder[key]);
}

/** A template is present when a custom folder without picked chats has exactly its switches on. */
export function isTemplatePresent(template: (typeof FOLDER_TEMPLATES)[number], folders: Folder[]): boolean {
  return folders.some(
    (folder) =>
      !isBuiltinFolder(folder.id) &&
      folder.chatIds.length === 0 &&
      FOLDER_TYPES.every(({ key }) => folder[key] === template.switches.includes(key)),
  );
}

export function customFolderCount(folders: Folder[]): number {
  return folders.filter((folder) => !isBuiltinFolder(folder.id)).length;
}

type FolderChat = Pick<Chat, 'id' | 'type' | 'favorite' | 'peer'>;

/** Whether a custom folder takes the chat in: picked by hand, a favourite, or by its type. */
export function folderIncludes(folder: Folder, chat: FolderChat): boolean {
  if (folder.chatIds.includes(chat.id)) return true;
  if (folder.favorites && chat.favorite) return true;
  switch (chat.type) {
    case ChatType.DIRECT:
      return chat.peer?.contactName ? folder.contacts : folder.nonContacts;
    case ChatType.BUSINESS:
      return folder.nonContacts;
    case ChatType.GROUP:
      return folder.groups;
    case ChatType.CHANNEL:
      return folder.channels;
    default:
      return false;
  }
}

// The chats area's public face: the screens the messenger page mounts, the chat predicates and
// names every screen uses, people, and folders.

// Chat list, chat predicates, titles and actions.
export { ChatListView, type ChatListViewProps } from './list/ChatListView';
export { ChatRow, type ChatRowProps } from './list/ChatRow';
export { ChatAvatar } from './list/ChatAvatar';
export { MuteDialog } from './list/MuteDialog';
export { SearchSnippet, MessageSearchResults } from './list/MessageSearchResults';
export { chatListHandle, registerChatList, type ChatListHandle } from './list/chatListHandle';
export {
  isPersonalChat,
  isGroupOrChannel,
  isMuted,
  isPinned,
  isVisibleChat,
  canPostIn,
  canPinMessages,
  chatTitle,
  compareChats,
  muteLabel,
  muteUntil,
  MUTE_OPTIONS,
  MUTE_FOREVER_MS,
} from './list/chatRules';
export { fetchChats, fetchChat, createDirectChat, setChatFlag, clearChat, type ChatFlag } from './list/chatsApi';
export { runChatAction, confirmClearChat, patchChatFlag } from './list/chatActions';
export { chatMenuEntries, type ChatMenuEntry } from './list/chatMenuEntries';
export { deliveryState, DeliveryTicks, type DeliveryState } from './list/DeliveryTicks';

// People.
export { displayName, userHandle } from './users/displayName';
export { UserAvatar } from './users/UserAvatar';
export { UserPicker, type UserPickerProps } from './users/UserPicker';
export { NewChatScreen, type NewChatScreenProps } from './users/NewChatScreen';
export { openDirectChat } from './users/openDirectChat';
export * from './users/usersApi';

// Folders.
export { FoldersStore, useFoldersStore } from './folders/foldersStore';
export { useFoldersSync } from './folders/useFoldersSync';
export { loadFolders, saveFolder, deleteFolder, reorderFolders } from './folders/foldersApi';
export { migrateLocalFolders } from './folders/migrateLocalFolders';
export {
  folderIncludes,
  folderLabel,
  isBuiltinFolder,
  isEmptyFolderRule,
  newFolder,
  FOLDER_TYPES,
  FOLDER_TEMPLATES,
  MAX_FOLDERS,
  FOLDER_NAME_MAX,
  type Folder,
} from './folders/folderRules';
export { FoldersEditor } from './folders/FoldersEditor';

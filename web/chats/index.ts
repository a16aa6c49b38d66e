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

// People.
export { displayName, userHandle } from './users/displayName';
export { UserAvatar } from './users/UserAvatar';
export { UserPicker, type UserPickerProps } from './users/UserPicker';
export { contactUser } from './users/contacts';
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

// The conversation: the view the messenger page mounts, message previews and texts, and the
// pieces other screens reuse (links, voice bars, the chat's gallery, files waiting to be sent).
export { ChatView, type ChatViewProps } from './conversation/ChatView';
export { messagePreview } from './messages/messagePreview';
export { systemText } from './messages/systemText';
export { firstEmojiCluster } from './messages/firstEmojiCluster';
export { splitLinks, type TextPiece } from './messages/links';
export { waveformBars } from './messages/waveform';
export { galleryItems } from './messages/gallery';
export {
  parseCallMessage,
  isMissedCall,
  callTitle,
  callSubtitle,
  callLogSubtitle,
  callPreview,
  formatCallDuration,
  type CallEntry,
  type CallMessageLike,
} from './messages/callMessage';
export { PendingFilesStore, filesFromTransfer } from './composer/pendingFiles';
// What the page hands down to the chat screens from the areas above them.
export { ChatsHostProvider, NO_HOST, NO_PHONE, useChatsHost, type ChatsHost, type PhoneLink } from './chatsHost';
export { provideMediaTransfer, type MediaTransfer } from './messages/mediaTransfer';

// The chat and media preferences (send key, automatic downloads, last open chat); settings edits them.
export {
  ChatPrefs,
  useChatPrefs,
  getPrefs,
  shouldAutoDownload,
  AUTO_DOWNLOAD_STEPS,
  type ChatPrefsState,
} from './prefs/chatPrefs';

// Attachment transfer, groups and invites, and the chat information panel.
export { startMediaTransfer, collectSharedMedia, probeMedia, uploadEncrypted } from './media';
export { ChatInfoPanel, type ChatInfoPanelProps } from './info/ChatInfoPanel';
export { ChatMenu } from './info/ChatMenu';
export { JoinDialog, type JoinDialogProps } from './groups/JoinDialog';
export { NewGroupScreen, type NewGroupScreenProps } from './groups/NewGroupScreen';
export { promptInviteRequired } from './groups/promptInviteRequired';
export * from './groups/groupsApi';

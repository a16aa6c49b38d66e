// The settings area's public face: the settings panel, the chat and notification preferences, the
// message notifications, and the work accounts (adding, switching, company policies, directory).

// Settings panel and sign-out.
export { SettingsPanel } from './panel/SettingsPanel';
export { signOutHere } from './panel/signOut';

// Chat and media preferences (the media screens ask `shouldAutoDownload`), handed with the company's
// policies to the conversation screens by `installChatPreferences`.
export { installChatPreferences } from './chatSlots';
export {
  ChatPrefs,
  useChatPrefs,
  getPrefs,
  shouldAutoDownload,
  AUTO_DOWNLOAD_STEPS,
  type ChatPrefsState,
} from './prefs/chatPrefs';

// Notifications.
export { NotifyPrefs, useNotifyPrefs, type NotifyPrefsState } from './notify/notifyPrefs';
export { useMessageNotifications } from './notify/messageNotifications';
export { playMessageSound } from './notify/messageSound';

// Work accounts.
export { AddWorkDialog } from './work/AddWorkDialog';
export { WorkBanner } from './work/WorkBanner';
export { CompanyBadge } from './work/CompanyBadge';
export {
  WorkInfoStore,
  useWorkInfoStore,
  startWorkInfoSync,
  refreshWorkInfo,
  getPolicies,
  type WorkInfo,
  type WorkPolicies,
} from './work/workInfo';
export {
  useBlockSaveMedia,
  useBlockForwardToPersonal,
  useShowPhones,
  toastSaveBlocked,
  toastCopyBlocked,
  BLOCKED_BUTTON_PROPS,
  onBlockedMiddleClick,
} from './work/policies';
export { searchWorkDirectory, directoryEntryLabel, type DirectoryEntry, type DirectoryPage } from './work/directory';

// Accounts.
export { AccountSwitcher } from './accounts/AccountSwitcher';
export { AccountsCard } from './accounts/AccountsCard';
export { useAccountsUnread } from './accounts/accountsUnread';
export { switchToAccount } from './accounts/accountsStore';
export { SaveGuardedMediaViewer } from './work/SaveGuardedMediaViewer';

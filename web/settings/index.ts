// The settings area's public face: the settings panel, the chat and notification preferences, the
// message notifications, and the work accounts (adding, switching, company policies, directory).

// Settings panel and sign-out.
export { SettingsPanel } from './panel/SettingsPanel';
export { signOutHere } from './panel/signOut';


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

// Accounts.
export { AccountSwitcher } from './accounts/AccountSwitcher';
export { AccountsCard } from './accounts/AccountsCard';
export { useAccountsUnread } from './accounts/accountsUnread';
export { switchToAccount } from './accounts/accountsStore';
export { endWorkAccountsOnRevoke } from './accounts/workSignOut';
export { SaveGuardedMediaViewer } from './work/SaveGuardedMediaViewer';

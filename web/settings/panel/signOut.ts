// Signing out on this computer: the server is told, the account's encrypted and offline data and
// its drafts and deleted-for-me list are removed. The session goes before the offline database, so
// the last snapshot that the unmounting messenger page writes has no user to write for. Logging out
// of the personal account also ends the work accounts added under it.
import { clearHidden, deleteOfflineDb, DraftStore, e2ee, IS_WORK_ACCOUNT, SessionStore } from '../../session';
import { logout } from '../../login/authApi';
import { signOutOfWorkAccounts } from '../accounts/workSignOut';

export async function signOutHere(): Promise<void> {
  await logout();
  if (!IS_WORK_ACCOUNT) await signOutOfWorkAccounts();
  try {
    await e2ee().wipe();
  } catch (error) {
    console.warn('e2e: wipe failed', error);
  }
  DraftStore.clearDrafts();
  clearHidden();
  SessionStore.signOut();
  await deleteOfflineDb();
}

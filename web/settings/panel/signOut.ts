// Signing out on this computer: the server is told, the account's encrypted and offline data and
// its drafts and deleted-for-me list are removed. The session goes before the offline database, so
// the last snapshot that the unmounting messenger page writes has no user to write for.
import { clearHidden, deleteOfflineDb, DraftStore, e2ee, SessionStore } from '../../session';
import { logout } from '../../login/authApi';

export async function signOutHere(): Promise<void> {
  await logout();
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

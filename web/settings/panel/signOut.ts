// Signing out on this computer: the server is told, and the user's encrypted and offline data, her
// drafts and deleted-for-me list are removed; what other users of the profile kept stays for them.
// The session goes before the offline data, so the last snapshot that the unmounting messenger page
// writes has no user to write for. Logging out of the personal account also ends the work accounts
// added under it.
import { e2ee, eraseUserData, IS_WORK_ACCOUNT, personalUserId, SessionStore } from '../../session';
import { logout } from '../../login/authApi';
import { signOutOfWorkAccounts } from '../accounts/workSignOut';

export async function signOutHere(): Promise<void> {
  // Whose work accounts end is read first: a refused logout request may already end the session.
  const owner = personalUserId();
  const userId = SessionStore.getSession()?.userId ?? '';
  await logout();
  if (!IS_WORK_ACCOUNT) await signOutOfWorkAccounts(owner);
  try {
    await e2ee().wipe();
  } catch (error) {
    console.warn('e2e: wipe failed', error);
  }
  SessionStore.signOut();
  await eraseUserData(userId);
}

// Logging out of the personal account on this computer, or the server revoking it, ends every work
// account added under it: each company server is told (within the request time limit, failures
// ignored), and the account leaves the registry with its keys and offline database, so that whoever
// logs in next finds none. Work accounts of other personal users stay for when they are back.
import {
  appHeaders,
  IS_WORK_ACCOUNT,
  listWorkAccounts,
  onSessionWiped,
  personalUserId,
  removeWorkAccount,
  SessionStore,
  withTimeLimit,
  type WorkAccount,
} from '../../session';
import { AccountsStore } from './accountsStore';

async function tellCompanyServer(account: WorkAccount): Promise<void> {
  const session = SessionStore.getSessionFor(account.key);
  if (!session) return;
  try {
    await withTimeLimit((signal) =>
      fetch(`${SessionStore.serverUrlFor(account.key)}/v1/auth/logout`, {
        method: 'POST',
        headers: appHeaders({ Authorization: `Bearer ${session.access}` }),
        signal,
      }),
    );
  } catch {
    // the account goes from this computer regardless
  }
}

/**
 * `owner`: the personal user whose accounts end. Entries stored before owners were kept are
 * nobody's until someone signs in to them again: no one's sign-out ends them.
 */
export async function signOutOfWorkAccounts(owner: string | null = personalUserId()): Promise<void> {
  if (!owner) return;
  const doomed = listWorkAccounts().filter((account) => account.owner === owner);
  await Promise.all(
    doomed.map(async (account) => {
      await tellCompanyServer(account);
      await removeWorkAccount(account.key);
    }),
  );
  AccountsStore.rebuild();
}

/**
 * While the personal account's messenger runs: the server revoking its session (its data erased)
 * ends the work accounts added under it, as logging out does. Answers the stop function.
 */
export function endWorkAccountsOnRevoke(): () => void {
  if (IS_WORK_ACCOUNT) return () => undefined;
  return onSessionWiped((userId) => signOutOfWorkAccounts(userId));
}

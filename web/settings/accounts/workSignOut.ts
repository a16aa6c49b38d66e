// Logging out of the personal account on this computer ends every work account added under it:
// each company server is told (within the request time limit, failures ignored), and the account
// leaves the registry with its keys and offline database, so that whoever logs in next finds none.
import { appHeaders, listWorkAccounts, removeWorkAccount, SessionStore, withTimeLimit, type WorkAccount } from '../../session';
import { AccountsStore } from './accountsStore';

async function tellCompanyServer(account: WorkAccount): Promise<void> {
  const session = SessionStore.getSessionFor(account.id);
  if (!session) return;
  try {
    await withTimeLimit((signal) =>
      fetch(`${SessionStore.serverUrlFor(account.id)}/v1/auth/logout`, {
        method: 'POST',
        headers: appHeaders({ Authorization: `Bearer ${session.access}` }),
        signal,
      }),
    );
  } catch {
    // the account goes from this computer regardless
  }
}

export async function signOutOfWorkAccounts(): Promise<void> {
  await Promise.all(
    listWorkAccounts().map(async (account) => {
      await tellCompanyServer(account);
      await removeWorkAccount(account.id);
    }),
  );
  AccountsStore.rebuild();
}

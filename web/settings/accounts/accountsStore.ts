// The accounts the switcher and the settings list: the personal account first, then the work
// accounts of the registry in their order, with whether each has unread chats. Another tab that
// changes the registry, and a dropped account, rebuild the list.
import { create } from 'zustand';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import {
  ACTIVE_ACCOUNT,
  KeyValueStore,
  PERSONAL_ACCOUNT_ID,
  readAccounts,
  removeWorkAccount,
  SessionStore,
  switchAccount,
  type AccountNotice,
  type WorkAccount,
} from '../../session';
import { useCallState } from '../../calls';

export interface AccountEntry {
  id: string;
  work: WorkAccount | null;
}

interface AccountsState {
  list: AccountEntry[];
  unread: Record<string, boolean>;
}

function listAccounts(): AccountEntry[] {
  return [{ id: PERSONAL_ACCOUNT_ID, work: null }, ...readAccounts().work.map((work) => ({ id: work.id, work }))];
}

export const useAccountsStore = create<AccountsState>()(() => ({ list: listAccounts(), unread: {} }));

export const AccountsStore = {
  getState: useAccountsStore.getState,
  subscribe: useAccountsStore.subscribe,
  rebuild(): void {
    useAccountsStore.setState({ list: listAccounts() });
  },
  setUnread(id: string, unread: boolean): void {
    if (useAccountsStore.getState().unread[id] === unread) return;
    useAccountsStore.setState((state) => ({ unread: { ...state.unread, [id]: unread } }));
  },
};

if (typeof window !== 'undefined') KeyValueStore.onChange('accounts', () => AccountsStore.rebuild());

export const isActiveAccount = (id: string): boolean => id === ACTIVE_ACCOUNT.id;

/**
 * Reloads the page into the account, unless a call is under way (the reload would end it) or the
 * account's session has ended (it keeps its data until the user adds it again); answers whether
 * it did.
 */
export function switchToAccount(id: string, notice?: AccountNotice): boolean {
  if (isActiveAccount(id)) return false;
  if (useCallState.getState().phase !== 'idle') {
    showToast(translate('accounts.switchDuringCall'));
    return false;
  }
  const work = readAccounts().work.find((account) => account.id === id);
  if (work && !SessionStore.getSessionFor(id)) {
    showToast(translate('accounts.expired', { company: work.name }));
    return false;
  }
  switchAccount(id, notice);
  return true;
}

/** The company deleted the account on its side: its data goes too, and the user is told. */
export async function dropRemovedAccount(account: WorkAccount): Promise<void> {
  await removeWorkAccount(account.id);
  AccountsStore.rebuild();
  showToast(translate('accounts.removed', { company: account.name || account.id }));
}

// The accounts the switcher and the settings list: the personal account first, then the work
// accounts of the registry in their order, with whether each has unread chats. Another tab that
// changes the registry, and a dropped account, rebuild the list.
import { create } from 'zustand';
import { translate } from '../../core/i18n';
import { showToast } from '../../core/ui';
import {
  ACTIVE_ACCOUNT,
  IS_WORK_ACCOUNT,
  KeyValueStore,
  ownWorkAccounts,
  pageNavigation,
  PERSONAL_ACCOUNT_ID,
  personalUserId,
  removeWorkAccount,
  SessionStore,
  switchAccount,
  useSessionState,
  type AccountNotice,
  type WorkAccount,
} from '../../session';
import { useCallState } from '../../calls';

export interface AccountEntry {
  /** The personal account's id or the work account's `key`. */
  id: string;
  work: WorkAccount | null;
}

interface AccountsState {
  list: AccountEntry[];
  unread: Record<string, boolean>;
}

/** Only the signed-in personal user's work accounts: another user's stay hidden until they are back. */
function listAccounts(): AccountEntry[] {
  return [{ id: PERSONAL_ACCOUNT_ID, work: null }, ...ownWorkAccounts().map((work) => ({ id: work.key, work }))];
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

if (typeof window !== 'undefined') {
  KeyValueStore.onChange('accounts', () => AccountsStore.rebuild());
  // Whose work accounts show follows the personal sign-in, in another tab or in this page; a work
  // account open here closes when its personal user is no longer the one signed in.
  KeyValueStore.onChange('session', () => {
    if (ACTIVE_ACCOUNT.work && ACTIVE_ACCOUNT.work.owner !== personalUserId()) pageNavigation.load('/');
    else AccountsStore.rebuild();
  });
  if (!IS_WORK_ACCOUNT) {
    useSessionState.subscribe((state, previous) => {
      if (state.session?.userId !== previous.session?.userId) AccountsStore.rebuild();
    });
  }
}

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
  const work = ownWorkAccounts().find((account) => account.key === id);
  if (id !== PERSONAL_ACCOUNT_ID && !work) return false;
  if (work && !SessionStore.getSessionFor(id)) {
    showToast(translate('accounts.expired', { company: work.name }));
    return false;
  }
  switchAccount(id, notice);
  return true;
}

/** The company deleted the account on its side: its data goes too, and the user is told. */
export async function dropRemovedAccount(account: WorkAccount): Promise<void> {
  await removeWorkAccount(account.key);
  AccountsStore.rebuild();
  showToast(translate('accounts.removed', { company: account.name || account.id }));
}

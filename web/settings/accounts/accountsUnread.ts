// Whether the other accounts have unread chats: each is asked on its own server with its own token,
// one after the other, first 3 s after the page mounts and then a minute after each round; the
// window gaining focus asks at once. A work account that its company removed is dropped; an open
// work account whose personal session is found ended (its token refused) is left for the personal
// one, which asks its user to sign in again.
import { useEffect } from 'react';
import {
  appHeaders,
  apiErrorFromResponse,
  ChatListSchema,
  decodeJson,
  isAccountRemoved,
  SessionStore,
  withTimeLimit,
  type ApiError,
  type Chat,
} from '../../session';
import { AccountsStore, dropRemovedAccount, isActiveAccount, switchToAccount, type AccountEntry } from './accountsStore';

export const ACCOUNTS_FIRST_POLL_MS = 3_000;
export const ACCOUNTS_POLL_MS = 60_000;

/** A chat that would count for the user: shown, not archived, not muted, with something unread. */
export function hasUnreadChat(chats: Chat[], now: number = Date.now()): boolean {
  return chats.some(
    (chat) =>
      !chat.hidden &&
      !chat.archived &&
      Number(chat.mutedUntilMs) <= now &&
      (chat.lastSeq > chat.lastReadSeq || chat.markedUnread),
  );
}

export async function pollAccountUnread(account: AccountEntry): Promise<void> {
  try {
    if (!SessionStore.getSessionFor(account.id)) return;
    const access = await SessionStore.getAccessFor(account.id);
    if (!access) return;
    if ('gone' in access) {
      if (!account.work) switchToAccount(account.id);
      else if (access.gone === 'removed') await dropRemovedAccount(account.work);
      return;
    }
    const headers = appHeaders({ Authorization: `Bearer ${access.access}` });
    // A server that never answers must not hold up the round (and every later one).
    const answer = await withTimeLimit(async (signal): Promise<{ chats: Chat[] } | { error: ApiError }> => {
      const response = await fetch(`${SessionStore.serverUrlFor(account.id)}/v1/chats`, { headers, signal });
      if (!response.ok) return { error: await apiErrorFromResponse(response) };
      return { chats: decodeJson(ChatListSchema, await response.json()).chats };
    });
    if ('error' in answer) {
      const { error } = answer;
      if (account.work && isAccountRemoved(error.status, error.code)) await dropRemovedAccount(account.work);
      else if (!account.work && error.status === 401) switchToAccount(account.id);
      return;
    }
    AccountsStore.setUnread(account.id, hasUnreadChat(answer.chats));
  } catch {
    // the previous mark stays
  }
}

let polling = false;

/** One round over every account but the active one; a round that finds another running ends at once. */
export async function pollOtherAccounts(): Promise<void> {
  if (polling) return;
  polling = true;
  try {
    for (const account of AccountsStore.getState().list) {
      if (!isActiveAccount(account.id)) await pollAccountUnread(account);
    }
  } finally {
    polling = false;
  }
}

/** Mounted by the messenger page for its lifetime. */
export function useAccountsUnread(): void {
  useEffect(() => {
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = (ms: number) => {
      clearTimeout(timer);
      timer = setTimeout(run, ms);
    };
    const run = () => {
      void pollOtherAccounts().finally(() => {
        if (!stopped) arm(ACCOUNTS_POLL_MS);
      });
    };
    const onFocus = () => arm(0);
    arm(ACCOUNTS_FIRST_POLL_MS);
    window.addEventListener('focus', onFocus);
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener('focus', onFocus);
    };
  }, []);
}

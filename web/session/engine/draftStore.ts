// Unsent composer texts per chat, kept in memory and under the signed-in user's key
// `draft.<chatId>` (`userStore`): each user of the profile finds her own, and nobody else's.
import { create } from 'zustand';
import { onOtherUser, SessionStore } from '../api';
import { KEY_PREFIX, removeKeysWithPrefix, scopedKey, userKey, userStore } from '../storage';

interface DraftState {
  drafts: Record<string, string>;
}

export const useDraftStore = create<DraftState>()(() => ({ drafts: {} }));

const draftKey = (chatId: string) => `draft.${chatId}`;

/** The signed-in user's store; none without a session (nothing is read or kept then). */
function ownStore() {
  const userId = SessionStore.getSession()?.userId;
  return userId ? userStore(userId) : null;
}

export const DraftStore = {
  getDraft(chatId: string): string {
    const memory = useDraftStore.getState().drafts[chatId];
    if (memory !== undefined) return memory;
    return ownStore()?.get(draftKey(chatId)) ?? '';
  },

  setDraft(chatId: string, text: string): void {
    const store = ownStore();
    if (!store) return;
    useDraftStore.setState((s) => ({ drafts: { ...s.drafts, [chatId]: text } }));
    store.set(draftKey(chatId), text.trim() === '' ? null : text);
  },

  /** Removes `userId`'s drafts (in the active account) from storage, and the page's from memory. */
  clearDrafts(userId: string | undefined = SessionStore.getSession()?.userId): void {
    if (userId) removeKeysWithPrefix(KEY_PREFIX + scopedKey(userKey(userId, 'draft.')));
    useDraftStore.setState({ drafts: {} });
  },
};

export function useDraft(chatId: string): string {
  return useDraftStore((s) => s.drafts[chatId] ?? DraftStore.getDraft(chatId));
}

// The page's memory holds the previous user's drafts: the user signing in now reads her own.
onOtherUser(() => useDraftStore.setState({ drafts: {} }));

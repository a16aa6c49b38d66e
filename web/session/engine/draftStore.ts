// Unsent composer texts per chat, kept in memory and in the scoped key `draft.<chatId>`.
import { create } from 'zustand';
import { onOtherUser } from '../api';
import { KEY_PREFIX, ScopedStore, scopedKey } from '../storage';

interface DraftState {
  drafts: Record<string, string>;
}

export const useDraftStore = create<DraftState>()(() => ({ drafts: {} }));

const draftKey = (chatId: string) => `draft.${chatId}`;

export const DraftStore = {
  getDraft(chatId: string): string {
    const memory = useDraftStore.getState().drafts[chatId];
    if (memory !== undefined) return memory;
    return ScopedStore.get(draftKey(chatId)) ?? '';
  },

  setDraft(chatId: string, text: string): void {
    useDraftStore.setState((s) => ({ drafts: { ...s.drafts, [chatId]: text } }));
    ScopedStore.set(draftKey(chatId), text.trim() === '' ? null : text);
  },

  /** Removes the active account's drafts from memory and storage. */
  clearDrafts(): void {
    const prefix = KEY_PREFIX + scopedKey('draft.');
    try {
      const storage = globalThis.localStorage;
      const keys: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key?.startsWith(prefix)) keys.push(key);
      }
      for (const key of keys) storage.removeItem(key);
    } catch {
      // storage unavailable: nothing was kept there
    }
    useDraftStore.setState({ drafts: {} });
  },
};

export function useDraft(chatId: string): string {
  return useDraftStore((s) => s.drafts[chatId] ?? DraftStore.getDraft(chatId));
}

// Another user's drafts are never shown, let alone sent, as the user signing in now.
onOtherUser((storage) => (storage ? DraftStore.clearDrafts() : useDraftStore.setState({ drafts: {} })));

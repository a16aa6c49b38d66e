// The last open chat, kept with the chat preferences: for the personal account in the unscoped
// key `prefs`, for a work account in its scoped `prefs.chats`. A small stand-in until the chat
// preferences store exists; it writes only the `lastChat` field and keeps every other one.
import { ACTIVE_ACCOUNT, KeyValueStore, ScopedStore } from '../../session';

type Prefs = Record<string, unknown>;

function where(): { store: typeof KeyValueStore; key: string } {
  return ACTIVE_ACCOUNT.work ? { store: ScopedStore, key: 'prefs.chats' } : { store: KeyValueStore, key: 'prefs' };
}

export function readLastChat(): string {
  const { store, key } = where();
  const prefs = store.getJson<Prefs>(key);
  const value = prefs && typeof prefs === 'object' ? prefs.lastChat : undefined;
  return typeof value === 'string' ? value : '';
}

export function storeLastChat(chatId: string): void {
  const { store, key } = where();
  const prefs = store.getJson<Prefs>(key);
  const current = prefs && typeof prefs === 'object' && !Array.isArray(prefs) ? prefs : {};
  if (current.lastChat === chatId) return;
  store.setJson(key, { ...current, lastChat: chatId });
}

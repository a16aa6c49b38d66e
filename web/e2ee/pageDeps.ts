// The manager's dependencies in the page: the session, the REST client and realtime connection,
// the chat list, IndexedDB, Web Locks, the broadcast channel and the MLS module.
import { ApiClient, ChatsStore, IS_WORK_ACCOUNT, RealtimeConnection, SessionStore, deleteDb, openDb } from '../session';
import type { E2eeDeps } from './core';
import { loadMls } from './mls/loadMls';
import { createMlsApi } from './mlsApi';
import { E2eeStatus } from './status';

const log = (label: string, ...details: unknown[]) => console.warn(`e2e: ${label}`, ...details);

export function pageDeps(): E2eeDeps {
  return {
    workAccount: IS_WORK_ACCOUNT,
    userId: () => SessionStore.getSession()?.userId ?? '',
    deviceId: () => SessionStore.deviceIdFromToken(),
    api: createMlsApi((path, options) => ApiClient.request(path, options), (label, ...details) => log(label as string, ...details)),
    request: (payload) => RealtimeConnection.request(payload),
    chat: (chatId) => ChatsStore.getChat(chatId),
    chats: () => Object.values(ChatsStore.getState().chats),
    openDb,
    deleteDb,
    locks: typeof navigator !== 'undefined' && typeof navigator.locks?.request === 'function' ? navigator.locks : null,
    channel: (name) => (typeof BroadcastChannel === 'function' ? new BroadcastChannel(name) : null),
    loadMls,
    status: E2eeStatus,
    now: () => Date.now(),
    log,
  };
}

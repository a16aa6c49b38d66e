// Engine tests with the device's own view of server rows: the engine's stand-in manager, but rows
// are viewed as a device with the given encryption starts views them (nothing opened yet).
import { ChatsStore, SessionStore, TimelineStore, type E2eeManagerApi } from '../../session';
import { viewRows } from '../opened';

export function viewingManager(base: E2eeManagerApi, starts: Map<string, number> = new Map()): E2eeManagerApi {
  return {
    ...base,
    view: (rows, answer) =>
      viewRows(rows, { me: 'me', opened: () => undefined, ownCopy: () => undefined, cursor: () => undefined, from: (c) => starts.get(c) }, answer),
    knownEncrypted: (chatId) => starts.has(chatId),
  };
}

/** A signed-in session, so that REST reads go out. */
export const signIn = () => SessionStore.setSession({ userId: 'me', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });

/** Empties the stores and the session a test filled. */
export function resetEngineStores(): void {
  TimelineStore.reset();
  ChatsStore.reset();
  SessionStore.setSession(null);
}

// Who is online, when they were last seen, and who is typing where.
import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';

export const TYPING_TTL_MS = 6_000;

export interface PresenceEntry {
  online: boolean;
  lastSeen: number;
}

interface PresenceState {
  presence: Record<string, PresenceEntry>;
  /** chat id -> user id -> expiry of the typing mark (ms) */
  typing: Record<string, Record<string, number>>;
}

const initial: PresenceState = { presence: {}, typing: {} };

export const usePresenceStore = create<PresenceState>()(() => initial);

export const PresenceStore = {
  getState: usePresenceStore.getState,
  subscribe: usePresenceStore.subscribe,

  setPresence(userId: string, entry: PresenceEntry): void {
    usePresenceStore.setState((s) => ({ presence: { ...s.presence, [userId]: entry } }));
  },

  setTyping(chatId: string, userId: string, on: boolean, now: number = Date.now()): void {
    const marks = usePresenceStore.getState().typing[chatId];
    if (on) {
      usePresenceStore.setState((s) => ({
        typing: { ...s.typing, [chatId]: { ...s.typing[chatId], [userId]: now + TYPING_TTL_MS } },
      }));
      return;
    }
    if (!marks || !(userId in marks)) return;
    const { [userId]: _gone, ...rest } = marks;
    usePresenceStore.setState((s) => ({ typing: { ...s.typing, [chatId]: rest } }));
  },

  /** Removes every mark that has run out; writes only when something was removed. */
  expireTyping(now: number = Date.now()): void {
    const typing = usePresenceStore.getState().typing;
    let changed = false;
    const next: PresenceState['typing'] = {};
    for (const [chatId, marks] of Object.entries(typing)) {
      const kept: Record<string, number> = {};
      for (const [userId, expiry] of Object.entries(marks)) {
        if (expiry > now) kept[userId] = expiry;
        else changed = true;
      }
      next[chatId] = kept;
    }
    if (changed) usePresenceStore.setState({ typing: next });
  },

  reset(): void {
    usePresenceStore.setState(initial);
  },
};

const NO_USERS: string[] = [];

export function useTypingUsers(chatId: string): string[] {
  return usePresenceStore(
    useShallow((s) => {
      const marks = s.typing[chatId];
      if (!marks) return NO_USERS;
      const users = Object.keys(marks);
      return users.length === 0 ? NO_USERS : users;
    }),
  );
}

export function useOnline(userId: string | undefined, fallback = false): boolean {
  return usePresenceStore((s) => (userId ? (s.presence[userId]?.online ?? fallback) : false));
}

export function useLastSeen(userId: string | undefined, fallback = 0): number {
  return usePresenceStore((s) => (userId ? (s.presence[userId]?.lastSeen ?? fallback) : fallback));
}

// The call log: the CALL messages of the loaded timelines, newest first, grouped by chat, missed
// flag and calendar day; and the missed-calls badge of the navigation rail.
import { useMemo } from 'react';
import { create } from 'zustand';
import { isSameDay } from '../../core/format';
import {
  ContentType,
  SessionStore,
  useChatsStore,
  useMyUserId,
  useSessionState,
  userStore,
  useTimelineStore,
  type Chat,
  type Timeline,
} from '../../session';
import { isMissedCall, parseCallMessage, type CallEntry } from '../../chats/messages/callMessage';

export const CALL_LOG_LIMIT = 500;

export interface CallLogGroup {
  /** Item key + chat id of the newest entry. */
  key: string;
  chat: Chat;
  entry: CallEntry;
  /** Creation time of the newest message, ms. */
  at: number;
  missed: boolean;
  count: number;
}

/** Builds the log from the timelines of the chats the store holds. */
export function buildCallLog(
  timelines: Record<string, Timeline>,
  chats: Record<string, Chat>,
  myUserId: string | undefined,
  limit = CALL_LOG_LIMIT,
): CallLogGroup[] {
  const entries: Array<{ key: string; chat: Chat; entry: CallEntry; at: number; missed: boolean }> = [];
  for (const [chatId, timeline] of Object.entries(timelines)) {
    const chat = chats[chatId];
    if (!chat) continue;
    for (const item of timeline.items) {
      if (item.type !== ContentType.CALL || item.deleted) continue;
      const entry = parseCallMessage(item, myUserId);
      if (!entry) continue;
      entries.push({ key: `${item.key}:${chatId}`, chat, entry, at: item.createdAt, missed: isMissedCall(entry) });
    }
  }
  entries.sort((a, b) => b.at - a.at);
  const groups: CallLogGroup[] = [];
  for (const e of entries) {
    const last = groups[groups.length - 1];
    if (last && last.chat.id === e.chat.id && last.missed === e.missed && isSameDay(last.at, e.at)) {
      last.count += 1;
      continue;
    }
    if (groups.length >= limit) break;
    groups.push({ ...e, count: 1 });
  }
  return groups;
}

export function useCallLog(): CallLogGroup[] {
  const timelines = useTimelineStore((s) => s.timelines);
  const chats = useChatsStore((s) => s.chats);
  const me = useMyUserId();
  return useMemo(() => buildCallLog(timelines, chats, me), [timelines, chats, me]);
}

// ---- the newest call the user has seen in the log ----

// The server's time of that call, not the local clock: a clock ahead would hide later missed
// calls, one behind would keep seen ones in the badge. Kept per user (`userStore`): each user of
// the profile has her own look at the log.
const SEEN_KEY = 'calls.seenAt';

const sessionUser = (): string | null => SessionStore.getSession()?.userId ?? null;

function readSeenAt(userId: string | null): number {
  if (!userId) return 0;
  const value = Number(userStore(userId).get(SEEN_KEY));
  return Number.isFinite(value) && value > 0 ? value : 0;
}

interface CallsSeenState {
  /** Whose mark `seenAt` is. */
  user: string | null;
  seenAt: number;
  /** The log was looked at with this call (its server time, ms) as the newest. */
  markSeen(newestAt: number): void;
}

export const CallsSeenStore = create<CallsSeenState>()((set, get) => ({
  user: sessionUser(),
  seenAt: readSeenAt(sessionUser()),
  markSeen(newestAt) {
    const { user, seenAt } = get();
    if (!user || !(newestAt > seenAt)) return;
    userStore(user).set(SEEN_KEY, String(newestAt));
    set({ seenAt: newestAt });
  },
}));

// Another user signing in reads her own mark.
useSessionState.subscribe((state) => {
  const user = state.session?.userId ?? null;
  if (user !== CallsSeenStore.getState().user) CallsSeenStore.setState({ user, seenAt: readSeenAt(user) });
});

/** Missed calls newer than the last look at the log. */
export function missedSince(groups: CallLogGroup[], seenAt: number): number {
  return groups.reduce((sum, group) => sum + (group.missed && group.at > seenAt ? group.count : 0), 0);
}

export function useMissedCallsCount(): number {
  const groups = useCallLog();
  const seenAt = CallsSeenStore((s) => s.seenAt);
  return missedSince(groups, seenAt);
}

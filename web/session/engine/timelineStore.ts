// One Timeline per chat, and the deleted-for-me list that filters them.
import { create } from 'zustand';
import { onOtherUser, SessionStore } from '../api';
import { userStore } from '../storage';
import { batchedRecord } from './batchedRecord';
import { emptyTimeline, type Timeline, type TimelineItem } from './timeline';

interface TimelineState {
  timelines: Record<string, Timeline>;
}

export const useTimelineStore = create<TimelineState>()(() => ({ timelines: {} }));

// ---- deleted for me ----
// Kept under the signed-in user's key `hidden` (`userStore`); without a session nothing is hidden.

const HIDDEN_KEY = 'hidden';
const MAX_HIDDEN_PER_CHAT = 2_000;

let hiddenLists: Record<string, number[]> | null = null;
/** Whose list `hiddenLists` holds ('' for none). */
let hiddenUser = '';

const sessionUser = () => SessionStore.getSession()?.userId ?? '';

function ownStore() {
  const userId = sessionUser();
  return userId ? userStore(userId) : null;
}
const hiddenSets = new Map<string, Set<number>>();

function hiddenRecord(): Record<string, number[]> {
  if (!hiddenLists || hiddenUser !== sessionUser()) {
    hiddenUser = sessionUser();
    hiddenSets.clear();
    const stored = ownStore()?.getJson<Record<string, unknown>>(HIDDEN_KEY);
    hiddenLists = {};
    if (stored && typeof stored === 'object') {
      for (const [chatId, list] of Object.entries(stored)) {
        if (Array.isArray(list)) hiddenLists[chatId] = list.filter((n): n is number => typeof n === 'number');
      }
    }
  }
  return hiddenLists;
}

function hiddenSet(chatId: string): Set<number> | undefined {
  const list = hiddenRecord()[chatId];
  if (!list || list.length === 0) return undefined;
  let set = hiddenSets.get(chatId);
  if (!set || set.size !== list.length) {
    set = new Set(list);
    hiddenSets.set(chatId, set);
  }
  return set;
}

function withoutHidden(chatId: string, timeline: Timeline): Timeline {
  const hidden = hiddenSet(chatId);
  if (!hidden || !timeline.items.some((item) => item.seq !== 0 && hidden.has(item.seq))) return timeline;
  return { ...timeline, items: timeline.items.filter((item) => item.seq === 0 || !hidden.has(item.seq)) };
}

export function hideForMe(chatId: string, seq: number): void {
  const record = hiddenRecord();
  const list = (record[chatId] ?? []).filter((n) => n !== seq);
  list.push(seq);
  record[chatId] = list.length > MAX_HIDDEN_PER_CHAT ? list.slice(list.length - MAX_HIDDEN_PER_CHAT) : list;
  ownStore()?.setJson(HIDDEN_KEY, record);
  hiddenSets.delete(chatId);
  const timeline = TimelineStore.getTimeline(chatId);
  if (timeline) TimelineStore.update(chatId, (t) => t);
}

/** Removes `userId`'s list (in the active account) from storage, and the page's from memory. */
export function clearHidden(userId: string | undefined = SessionStore.getSession()?.userId): void {
  hiddenLists = null;
  hiddenSets.clear();
  if (userId) userStore(userId).set(HIDDEN_KEY, null);
}

// The page's memory holds the previous user's list: the user signing in now reads her own.
onOtherUser(() => {
  hiddenLists = null;
  hiddenSets.clear();
});

export function isHiddenForMe(chatId: string, seq: number): boolean {
  return hiddenSet(chatId)?.has(seq) ?? false;
}

// ---- the store ----

const record = batchedRecord<Timeline>(
  () => useTimelineStore.getState().timelines,
  (timelines) => useTimelineStore.setState({ timelines }),
);

export const TimelineStore = {
  /** The state, with the changes of a batch under way. */
  getState: () => {
    const state = useTimelineStore.getState();
    const timelines = record.current();
    return timelines === state.timelines ? state : { ...state, timelines };
  },
  subscribe: useTimelineStore.subscribe,
  /** The chat's timeline, with the changes of a batch under way. */
  getTimeline: (chatId: string): Timeline | undefined => record.current()[chatId],

  /** Sets the chat's first timeline; a chat that already has one keeps it. */
  init(chatId: string, timeline: Timeline): void {
    if (record.current()[chatId]) return;
    record.set(chatId, withoutHidden(chatId, timeline));
  },

  /** Applies fn to the current timeline (or an empty one); nothing happens when fn changes nothing. */
  update(chatId: string, fn: (timeline: Timeline) => Timeline): void {
    const current = record.current()[chatId];
    const start = current ?? emptyTimeline();
    const next = withoutHidden(chatId, fn(start));
    if (next === start) return;
    record.set(chatId, next);
  },

  remove(chatId: string): void {
    if (!record.current()[chatId]) return;
    record.remove(chatId);
  },

  /** Runs `fn`, whose changes reach the subscribers together, once, when it ends. */
  batch: <T>(fn: () => T): T => record.batch(fn),

  reset(): void {
    record.discard();
    useTimelineStore.setState({ timelines: {} });
  },
};

export function useTimeline(chatId: string): Timeline | undefined {
  return useTimelineStore((s) => s.timelines[chatId]);
}

export function useLastItem(chatId: string): TimelineItem | undefined {
  return useTimelineStore((s) => {
    const items = s.timelines[chatId]?.items;
    return items && items.length > 0 ? items[items.length - 1] : undefined;
  });
}

// A chat's place in time, as the chat list orders by it: the newest item of its timeline (pending
// ones included), else its creation. Screens that list chats in the list's order share it.
import { useMemo } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useTimelineStore, type Chat, type Timeline } from '../../session';

export function chatActivity(timeline: Timeline | undefined, chat: Chat): number {
  const items = timeline?.items;
  return items && items.length > 0 ? items[items.length - 1].createdAt : Number(chat.createdAtMs);
}

/**
 * The activity of each chat of `ids`, in that order; an array compared element by element, so
 * that a message re-renders only when one of them changes.
 */
export function useChatActivities(ids: string[], chats: Record<string, Chat>): number[] {
  return useTimelineStore(useShallow((s) => ids.map((id) => chatActivity(s.timelines[id], chats[id]))));
}

/** The chats of the store with their activities. */
export function useChatsWithActivity(chats: Record<string, Chat>): Array<{ chat: Chat; activity: number }> {
  const ids = useMemo(() => Object.keys(chats), [chats]);
  const activity = useChatActivities(ids, chats);
  return useMemo(() => ids.map((id, i) => ({ chat: chats[id], activity: activity[i] ?? 0 })), [ids, chats, activity]);
}

// Changes to the chats and the timelines made together (a chat list, a sync round, a restore)
// reach the screens and the snapshot writer as one change of each store.
import { ChatsStore } from './chatsStore';
import { TimelineStore } from './timelineStore';

export function inOneUpdate<T>(fn: () => T): T {
  return ChatsStore.batch(() => TimelineStore.batch(fn));
}

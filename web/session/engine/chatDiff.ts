// One round of a sync answer merged into the stores: each chat's diff (new rows, changed rows,
// history start, cursors), then the delivered marks of the chats whose cursor advanced.
import { rateLimitWait, isRateLimited, type WsError } from '../api';
import { RealtimeConnection, type SyncResult, type SyncResult_ChatDiff } from '../realtime';
import { ChatsStore } from './chatsStore';
import { e2ee } from './e2eeBridge';
import { scheduleKeyedRetry } from './keyedRetry';
import { myUserId } from './meStore';
import type { SyncCursor } from './syncLoop';
import { applyHistoryStart, emptyTimeline, mergeRows } from './timeline';
import { TimelineStore } from './timelineStore';

/** A cursor for every chat of the list (0 and 0 for a chat without a timeline). */
export function syncCursors(): SyncCursor[] {
  const timelines = TimelineStore.getState().timelines;
  return Object.keys(ChatsStore.getState().chats).map((chatId) => ({
    chatId,
    lastSeq: BigInt(timelines[chatId]?.cursor ?? 0),
    lastChangeSeq: BigInt(timelines[chatId]?.changeCursor ?? 0),
  }));
}

/** Applies one chat's diff; answers the new cursor when it grew, else 0. */
export function applyChatDiff(diff: SyncResult_ChatDiff): number {
  const chat = diff.chat;
  if (!chat || chat.hidden) return 0;
  const known = ChatsStore.getChat(chat.id) !== undefined;
  const before = TimelineStore.getTimeline(chat.id)?.cursor ?? 0;
  ChatsStore.upsert(chat);
  if (!known && !TimelineStore.getTimeline(chat.id)) TimelineStore.init(chat.id, emptyTimeline());
  const me = myUserId();
  const rows = e2ee().view(diff.messages);
  const changed = e2ee().view(diff.changed);
  let highest = 0;
  for (const m of diff.messages) highest = Math.max(highest, Number(m.seq));
  TimelineStore.update(chat.id, (start) => {
    let t = applyHistoryStart(start, Number(diff.historyStartSeq));
    t = mergeRows(t, rows, false, me);
    // Rows that the encryption manager holds back still move the cursor.
    if (highest > t.cursor) t = { ...t, cursor: highest };
    t = mergeRows(t, changed, true, me);
    const changeSeq = Number(diff.lastChangeSeq);
    if (changeSeq !== 0 && changeSeq > t.changeCursor) t = { ...t, changeCursor: changeSeq };
    return t;
  });
  e2ee().receive(diff.messages);
  const after = TimelineStore.getTimeline(chat.id)?.cursor ?? 0;
  return after > before ? after : 0;
}

/** The delivered mark after a round moved a chat's cursor; a rate limit retries it once per key. */
export function sendDelivered(chatId: string, seq: number): void {
  const send = () => {
    RealtimeConnection.request({
      case: 'messageDelivered',
      value: { chatId, lastDeliveredSeq: BigInt(seq) },
    }).catch((error: unknown) => {
      if (isRateLimited(error)) {
        scheduleKeyedRetry(`delivered:${chatId}`, rateLimitWait((error as WsError).retryAfterMs), send);
      }
    });
  };
  send();
}

/** One round's answer: every diff applied; true when some chat has more. */
export function applySyncRound(result: SyncResult): boolean {
  let more = false;
  for (const diff of result.chats) {
    const advanced = applyChatDiff(diff);
    if (advanced > 0 && diff.chat) sendDelivered(diff.chat.id, advanced);
    if (diff.hasMore) more = true;
  }
  return more;
}

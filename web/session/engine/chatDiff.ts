// One round of a sync answer merged into the stores: each chat's diff (new rows, changed rows,
// history start, cursors), then the delivered marks of the chats whose cursor advanced.
import { rateLimitWait, isRateLimited, type WsError } from '../api';
import { RealtimeConnection, type Chat, type Message, type SyncResult, type SyncResult_ChatDiff } from '../realtime';
import { hiddenCursor } from './chatList';
import { ChatsStore } from './chatsStore';
import { e2ee } from './e2eeBridge';
import { scheduleKeyedRetry } from './keyedRetry';
import { noteNews } from './syncNews';
import { inOneUpdate } from './storeBatch';
import { myUserId } from './meStore';
import { ofChat } from './messagesApi';
import { windowed } from './openChat';
import type { EngineRun } from './engineRun';
import type { SyncCursor } from './syncLoop';
import { applyHistoryStart, emptyTimeline, initialTimeline, mergeRows } from './timeline';
import { TimelineStore } from './timelineStore';

/** A cursor for every chat of the list (0 and 0 for a chat without a timeline) and every hidden one. */
export function syncCursors(run: EngineRun): SyncCursor[] {
  const timelines = TimelineStore.getState().timelines;
  const out: SyncCursor[] = Object.keys(ChatsStore.getState().chats).map((chatId) => ({
    chatId,
    lastSeq: BigInt(timelines[chatId]?.cursor ?? 0),
    lastChangeSeq: BigInt(timelines[chatId]?.changeCursor ?? 0),
  }));
  for (const [chatId, hidden] of run.hiddenCursors) {
    out.push({ chatId, lastSeq: BigInt(hidden.cursor), lastChangeSeq: BigInt(hidden.changeCursor) });
  }
  return out;
}

function highestSeq(rows: Message[]): number {
  let highest = 0;
  for (const m of rows) highest = Math.max(highest, Number(m.seq));
  return highest;
}

/**
 * A hidden chat's diff moves only its hidden cursor; answers whether it moved. A chat that is in
 * the list keeps its list entry until the next chat list (its diff is ignored).
 */
function applyHiddenDiff(run: EngineRun, chat: Chat, diff: SyncResult_ChatDiff): boolean {
  if (ChatsStore.getChat(chat.id)) return false;
  const held = run.hiddenCursors.get(chat.id) ?? { cursor: 0, changeCursor: 0 };
  const fresh = hiddenCursor(chat);
  const next = {
    cursor: Math.max(held.cursor, fresh.cursor, highestSeq(ofChat(chat.id, diff.messages))),
    changeCursor: Math.max(held.changeCursor, fresh.changeCursor, Number(diff.lastChangeSeq)),
  };
  run.hiddenCursors.set(chat.id, next);
  return next.cursor > held.cursor;
}

/** Applies one chat's diff; answers the new cursor when it grew, else 0 (always 0 for a hidden chat). */
export function applyChatDiff(run: EngineRun, diff: SyncResult_ChatDiff): number {
  const chat = diff.chat;
  if (!chat) return 0;
  if (chat.hidden) {
    applyHiddenDiff(run, chat, diff);
    return 0;
  }
  const known = ChatsStore.getChat(chat.id) !== undefined;
  const before = TimelineStore.getTimeline(chat.id)?.cursor ?? 0;
  // A chat shown again after being hidden starts from its last messages, like one in the list.
  const wasHidden = run.hiddenCursors.delete(chat.id);
  ChatsStore.upsert(chat);
  if (!known && !TimelineStore.getTimeline(chat.id)) {
    TimelineStore.init(chat.id, wasHidden ? initialTimeline(chat) : emptyTimeline());
  }
  const me = myUserId();
  const messages = ofChat(chat.id, diff.messages);
  const changedRows = ofChat(chat.id, diff.changed);
  // Both lists of the answer tell where the chat's encryption starts.
  const answer = [...messages, ...changedRows];
  const rows = e2ee().view(messages, answer);
  const changed = e2ee().view(changedRows, answer);
  const highest = highestSeq(messages);
  TimelineStore.update(chat.id, (start) => {
    let t = applyHistoryStart(start, Number(diff.historyStartSeq));
    t = mergeRows(t, rows, false, me);
    // Rows that the encryption manager holds back still move the cursor.
    if (highest > t.cursor) t = { ...t, cursor: highest };
    t = mergeRows(t, changed, true, me);
    const changeSeq = Number(diff.lastChangeSeq);
    if (changeSeq !== 0 && changeSeq > t.changeCursor) t = { ...t, changeCursor: changeSeq };
    return windowed(chat.id, t);
  });
  e2ee().receive(messages);
  if (run.news) noteNews(run.news, messages, { cursorBefore: before, lastReadSeq: chat.lastReadSeq, me });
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

/**
 * One round's answer: every diff applied (the stores change once), then the delivered marks; true
 * when some chat has more. A chat's `has_more` counts only when the round moved that chat's cursor:
 * a chat that does not move would be asked for the same rows again, round after round.
 */
export function applySyncRound(run: EngineRun, result: SyncResult): boolean {
  let more = false;
  const delivered: Array<[string, number]> = [];
  inOneUpdate(() => {
    for (const diff of result.chats) {
      const advanced = applyChatDiff(run, diff);
      if (advanced > 0 && diff.chat) delivered.push([diff.chat.id, advanced]);
      if (diff.hasMore && advanced > 0) more = true;
    }
  });
  for (const [chatId, seq] of delivered) sendDelivered(chatId, seq);
  return more;
}

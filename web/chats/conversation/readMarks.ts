// The read marks the open chat sends: the local mark moves at once (forward only), the server
// hears of it over the realtime connection, or over REST while that is down.
import {
  ApiError,
  ChatsStore,
  lastConfirmedSeq,
  postRead,
  RealtimeConnection,
  rateLimitWait,
  scheduleKeyedRetry,
  TimelineStore,
  WsError,
} from '../../session';

/** The wait the server asked for when it refused for the rate; null for any other failure. */
function rateLimitDelay(error: unknown): number | null {
  if (error instanceof WsError && error.code === 'rate_limited') return error.retryAfterMs;
  if (error instanceof ApiError && error.status === 429) return (error.retryAfter ?? 0) * 1000;
  return null;
}

async function deliverReadMark(chatId: string, seq: number): Promise<void> {
  if (RealtimeConnection.connected) {
    await RealtimeConnection.request({ case: 'messageRead', value: { chatId, lastReadSeq: BigInt(seq) } });
  } else {
    await postRead(chatId, seq);
  }
}

/** Sends the mark; a rate limit is retried once after the server's wait, other failures are dropped. */
export function sendReadMark(chatId: string, seq: number, retry = true): void {
  deliverReadMark(chatId, seq).catch((error: unknown) => {
    const delay = retry ? rateLimitDelay(error) : null;
    if (delay === null) return;
    scheduleKeyedRetry(`read:${chatId}`, rateLimitWait(delay), () => sendReadMark(chatId, seq, false));
  });
}

export function markChatRead(chatId: string): void {
  const chat = ChatsStore.getChat(chatId);
  const timeline = TimelineStore.getTimeline(chatId);
  if (!chat || !timeline) return;
  const seq = lastConfirmedSeq(timeline);
  const stored = Number(chat.lastReadSeq);
  if (seq <= stored && !chat.markedUnread) return;
  ChatsStore.patch(chatId, (current) => ({
    ...current,
    lastReadSeq: BigInt(Math.max(seq, Number(current.lastReadSeq))),
    markedUnread: false,
  }));
  sendReadMark(chatId, seq);
}

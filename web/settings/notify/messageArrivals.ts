// Every way a new message reaches the page, for the notifications: plain realtime pushes, rows the
// encryption manager opened from a push, and what a sync after a reconnection brought. A message
// of a chat the page does not know yet waits for the sync that brings the chat; a sealed one waits
// for its opened row. Both waits are bounded, and no message is told twice.
import {
  ChatsStore,
  ContentType,
  e2ee,
  isSideEntry,
  onSyncNews,
  RealtimeConnection,
  type Message,
} from '../../session';

/** How long a message waits for its chat or for its opened row before it is dropped. */
export const ARRIVAL_WAIT_MS = 15_000;
/** How many told messages are remembered against telling one twice. */
const TOLD_MEMORY = 500;

const keyOf = (message: Message) => `${message.chatId}:${message.seq}`;

/** Calls `tell` once for each new message worth judging; answers the unsubscriber. */
export function watchArrivals(tell: (message: Message) => void): () => void {
  const told = new Set<string>();
  const awaitingChat = new Map<string, { messages: Message[]; timer: ReturnType<typeof setTimeout> }>();
  const awaitingRow = new Map<string, ReturnType<typeof setTimeout>>();

  const once = (message: Message) => {
    const key = keyOf(message);
    if (told.has(key)) return;
    told.add(key);
    if (told.size > TOLD_MEMORY) told.delete(told.values().next().value!);
    tell(message);
  };

  /** The message as the conversation shows it: told now, awaited once opened, or dropped (refused). */
  const consider = (message: Message) => {
    if (!ChatsStore.getChat(message.chatId)) {
      waitForChat(message);
      return;
    }
    if (isSideEntry(message)) return;
    const [shown] = e2ee().view([message]);
    if (!shown) return;
    if (shown.contentType !== ContentType.MLS) {
      if (shown.targetSeq === 0n) once(shown);
    } else if (message.contentType === ContentType.MLS && !awaitingRow.has(keyOf(message))) {
      // Sealed and not opened yet; a plaintext shown as MLS was refused and says nothing.
      const key = keyOf(message);
      awaitingRow.set(key, setTimeout(() => awaitingRow.delete(key), ARRIVAL_WAIT_MS));
    }
  };

  const waitForChat = (message: Message) => {
    const held = awaitingChat.get(message.chatId);
    if (held) {
      held.messages.push(message);
      return;
    }
    const timer = setTimeout(() => awaitingChat.delete(message.chatId), ARRIVAL_WAIT_MS);
    awaitingChat.set(message.chatId, { messages: [message], timer });
  };

  const offChats = ChatsStore.subscribe((state) => {
    for (const [chatId, held] of [...awaitingChat]) {
      if (!state.chats[chatId]) continue;
      clearTimeout(held.timer);
      awaitingChat.delete(chatId);
      held.messages.forEach(consider);
    }
  });
  const offPush = RealtimeConnection.on('messageNew', (value) => {
    // Sealed pushes of known chats come back opened from the manager as live rows.
    if (value.message && (value.message.contentType !== ContentType.MLS || !ChatsStore.getChat(value.message.chatId))) {
      consider(value.message);
    }
  });
  const offRows = e2ee().onRows((_chatId, rows, live) => {
    for (const row of rows) {
      const key = keyOf(row);
      const awaited = awaitingRow.get(key);
      if (awaited !== undefined) {
        clearTimeout(awaited);
        awaitingRow.delete(key);
      } else if (!live) continue;
      if (row.targetSeq === 0n) once(row);
    }
  });
  const offNews = onSyncNews((messages) => messages.forEach(consider));

  return () => {
    offChats();
    offPush();
    offRows();
    offNews();
    for (const { timer } of awaitingChat.values()) clearTimeout(timer);
    for (const timer of awaitingRow.values()) clearTimeout(timer);
    awaitingChat.clear();
    awaitingRow.clear();
  };
}

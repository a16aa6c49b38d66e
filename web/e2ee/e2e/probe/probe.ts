// A page with the messaging engine and the encryption manager but no screens, for the encryption
// benchmark: it starts the session stored in local storage, as the messenger page does, and lets
// the benchmark send, read the timelines and time the manager's steps through `window.probe`,
// figures that no screen shows.
import { create } from '@bufbuild/protobuf';
import {
  ChatsStore,
  ConnectionStore,
  ContentType,
  MessageNewSchema,
  Outbox,
  SyncEngine,
  TimelineStore,
  initSession,
  mlsRowStatus,
  retrySend,
  sendText,
  setOpenChat,
} from '../../../session';
import { E2eeManager, E2eeStatus, PhoneHistory, compressLinkKey, generateLinkKey, installE2eeManager, saveLinkKey } from '../..';

initSession();
installE2eeManager();

// Timings for the benchmark: when rows of a chat reached the manager and when they came out opened.
const timing = { chatId: '', receivedAt: 0, lastReceivedAt: 0, lastOpenedAt: 0, opened: 0 };
const receive = E2eeManager.receive.bind(E2eeManager);
E2eeManager.receive = (rows, live) => {
  if (rows.some((row) => row.chatId === timing.chatId)) {
    timing.lastReceivedAt = performance.now();
    if (timing.receivedAt === 0) timing.receivedAt = timing.lastReceivedAt;
  }
  receive(rows, live);
};
E2eeManager.onRows((chatId, rows) => {
  if (chatId !== timing.chatId) return;
  timing.opened += rows.filter((row) => row.contentType === ContentType.TEXT).length;
  timing.lastOpenedAt = performance.now();
});

// Timings for the history benchmark: each import of phone messages by the manager.
const imports: Array<{ messages: number; ms: number }> = [];
const importHistory = E2eeManager.importHistory.bind(E2eeManager);
E2eeManager.importHistory = async (list) => {
  const start = performance.now();
  try {
    return await importHistory(list);
  } finally {
    imports.push({ messages: list.reduce((n, entry) => n + entry.messages.length, 0), ms: performance.now() - start });
  }
};

// Tasks that held the page's thread for 50 ms or more, since the last `resetLongTasks`.
let longTasks: number[] = [];
new PerformanceObserver((list) => list.getEntries().forEach((entry) => longTasks.push(entry.duration))).observe({ type: 'longtask' });

const probe = {
  status: () => E2eeStatus.getState().status,
  connection: () => ConnectionStore.getState().status,
  chats: () => Object.keys(ChatsStore.getState().chats),
  /** The chat's timeline as the screens would get it. */
  items: (chatId: string) =>
    (TimelineStore.getTimeline(chatId)?.items ?? []).map((item) => ({
      seq: item.seq,
      type: item.type,
      text: item.text,
      sender: item.senderId,
      clientMsgId: item.clientMsgId,
      status: item.status ?? null,
      mls: item.type === ContentType.MLS ? mlsRowStatus(item.content) : null,
    })),
  send: (chatId: string, text: string) => sendText(chatId, text),
  /** Puts a text into the send pipeline as the composer does, without waiting for its send. */
  queue: (chatId: string, text: string) => void sendText(chatId, text),
  /** Presses "retry" on every failed item of the chat, as a user would; answers their texts. */
  retryFailed: (chatId: string) => {
    const failed = (TimelineStore.getTimeline(chatId)?.items ?? []).filter((item) => item.status === 'failed');
    failed.forEach((item) => void retrySend(chatId, item.key));
    return failed.map((item) => item.text);
  },
  /** Starts timing the rows of a chat, shown as the conversation view would show it (its timeline is kept whole). */
  watch: (chatId: string) => {
    setOpenChat(chatId);
    Object.assign(timing, { chatId, receivedAt: 0, lastReceivedAt: 0, lastOpenedAt: 0, opened: 0 });
  },
  timing: () => ({ ...timing }),
  /** Links this page to the user's phone as a QR login would; answers the key for the QR value. */
  linkPhone: async () => {
    const key = await generateLinkKey();
    await saveLinkKey(key);
    PhoneHistory.stop();
    await PhoneHistory.start();
    return compressLinkKey(key.pub);
  },
  imports: () => [...imports],
  resetLongTasks: () => void (longTasks = []),
  longTasks: () => [...longTasks],
  /** Seals `count` texts one after the other; answers each one's milliseconds. */
  sealTimes: async (chatId: string, count: number) => {
    const times: number[] = [];
    for (let i = 0; i < count; i++) {
      const message = create(MessageNewSchema, {
        chatId,
        clientMsgId: crypto.randomUUID(),
        content: new TextEncoder().encode(`benchmark message ${i} `.padEnd(120, '.')),
        contentType: ContentType.TEXT,
      });
      const start = performance.now();
      await E2eeManager.seal(message);
      times.push(performance.now() - start);
    }
    return times;
  },
  /** Sends a text through the send pipeline; answers the milliseconds until it was confirmed. */
  timeSend: async (chatId: string, text: string) => {
    const start = performance.now();
    await sendText(chatId, text);
    return performance.now() - start;
  },
};

(window as unknown as { probe: typeof probe }).probe = probe;
void SyncEngine.start();
Outbox.start();

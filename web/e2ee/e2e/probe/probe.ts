// A page with the messaging engine and the encryption manager but no screens: it starts the
// session stored in local storage, as the messenger page does, and lets the end-to-end tests
// send, read the timelines and look at the device through `window.probe`.
import { create, fromJson, type JsonValue } from '@bufbuild/protobuf';
import {
  ChatsStore,
  ConnectionStore,
  ContentType,
  MessageNewSchema,
  MessageSchema,
  Outbox,
  SyncEngine,
  TimelineStore,
  initSession,
  mlsRowStatus,
  sendText,
} from '../../../session';
import { E2eeManager, E2eeStatus, groupIdOf, installE2eeManager } from '../..';

initSession();
installE2eeManager();

let stopOutbox: (() => void) | null = null;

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

function start(): void {
  void SyncEngine.start();
  stopOutbox ??= Outbox.start();
}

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
      status: item.status ?? null,
      mls: item.type === ContentType.MLS ? mlsRowStatus(item.content) : null,
    })),
  send: (chatId: string, text: string) => sendText(chatId, text),
  takeover: () => SyncEngine.takeover(),
  stop: () => {
    stopOutbox?.();
    stopOutbox = null;
    SyncEngine.stop();
  },
  start,
  /** The device's view of a chat's group. */
  group: (chatId: string) =>
    E2eeManager.atomic((d) => {
      const id = groupIdOf(chatId);
      return d.hasGroup(id) ? { epoch: d.epoch(id), members: d.members(id).length } : null;
    }),
  /** Hands rows (JSON mapping, as the fake server's store lists them) to the manager as a sync would. */
  receive: (rows: JsonValue[]) => {
    const messages = rows.map((row) => fromJson(MessageSchema, row, { ignoreUnknownFields: true }));
    E2eeManager.receive(messages);
    return E2eeManager.view(messages).map((m) => ({ seq: Number(m.seq), type: m.contentType, mls: m.contentType === ContentType.MLS ? mlsRowStatus(m.content) : null }));
  },
  /** Starts timing the rows of a chat. */
  watch: (chatId: string) => Object.assign(timing, { chatId, receivedAt: 0, lastReceivedAt: 0, lastOpenedAt: 0, opened: 0 }),
  timing: () => ({ ...timing }),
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
  decrypted: (chatId: string, seq: number) => {
    const m = E2eeManager.decrypted(chatId, seq);
    return m ? new TextDecoder().decode(m.content) : null;
  },
};

(window as unknown as { probe: typeof probe }).probe = probe;
start();

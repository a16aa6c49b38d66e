// A page with the messaging engine and the encryption manager but no screens: it starts the
// session stored in local storage, as the messenger page does, and lets the end-to-end tests
// send, read the timelines and look at the device through `window.probe`.
import { fromJson, type JsonValue } from '@bufbuild/protobuf';
import {
  ChatsStore,
  ConnectionStore,
  ContentType,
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
  decrypted: (chatId: string, seq: number) => {
    const m = E2eeManager.decrypted(chatId, seq);
    return m ? new TextDecoder().decode(m.content) : null;
  },
};

(window as unknown as { probe: typeof probe }).probe = probe;
start();

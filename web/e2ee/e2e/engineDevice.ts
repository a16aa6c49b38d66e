// A messenger device in Node that sends as the page does: the session layer's composer call, outbox
// (its stored queue, retries and failure marking) and send step, over the page's realtime connection
// and the encryption manager plugged into the engine. Each device loads this module as a module
// graph of its own (see engineSlot), so that the session layer's single-instance services are its
// own; it runs in its own browser profile (nodeProfiles). Receiving is left to the caller, which
// hands rows to the manager as the engine's sync would.
import { create } from '@bufbuild/protobuf';
import type { FakeServer } from '../../../tests/server/app';
import {
  ApiClient,
  ChatsStore,
  MeStore,
  Outbox,
  RealtimeConnection,
  TimelineStore,
  UserSchema,
  retrySend,
  sendText,
  setE2eeManager,
  type TimelineItem,
} from '../../session';
import { startDeviceWorld, type DeviceOptions, type TestDevice } from './devices';

export interface EngineDevice {
  /** The manager and the page's connection (`device.realtime` is the engine's). */
  device: TestDevice;
  /** Sends a text as the composer does; answers its client id once its local item shows. */
  accept(chatId: string, text: string): string;
  /** Local items of the chat not yet confirmed (sending or failed); at least one until the stored queue is read. */
  unsent(chatId: string): number;
  /** The network is back: the connection opens again, the queue goes, and failed items are sent again by hand (their texts). */
  online(chatId: string): string[];
  stop(): void;
}

export interface EngineOptions extends DeviceOptions {
  /** Called as a sealing begins; the answer hears the bytes it gave. */
  onSeal?: (clientMsgId: string) => (content: Uint8Array) => void;
}

const UNSENT = new Set<TimelineItem['status']>(['sending', 'failed']);

export async function openEngineDevice(server: FakeServer, userId: string, options: EngineOptions): Promise<EngineDevice> {
  const world = await startDeviceWorld(server);
  const device = await world.device(userId, { ...options, realtime: RealtimeConnection, rest: (path, o) => ApiClient.request(path, o) });
  const { manager } = device;
  if (options.onSeal) {
    const seal = manager.seal.bind(manager);
    const onSeal = options.onSeal;
    manager.seal = async (message, sealed) => {
      const done = onSeal(message.clientMsgId);
      const outgoing = await seal(message, sealed);
      done(outgoing.content);
      return outgoing;
    };
  }
  setE2eeManager(manager);
  MeStore.setMe(create(UserSchema, { id: userId, displayName: server.state.users.get(userId)?.name ?? '' }));
  // The chat list as the engine loads it: at the start, at every opening and when membership changes.
  const loadChats = () => ChatsStore.setAll(server.state.chats.chatsOf(userId).map((chat) => server.state.chats.view(chat, userId)));
  loadChats();
  const offs = [RealtimeConnection.on('open', loadChats), RealtimeConnection.on('chatMembership', loadChats)];
  // Its user may write before the outbox has read its stored sends back: the outbox keeps the order.
  const stopOutbox = Outbox.start();
  const items = (chatId: string) => TimelineStore.getTimeline(chatId)?.items ?? [];

  return {
    device,
    accept(chatId, text) {
      const before = new Set(items(chatId).map((item) => item.key));
      void sendText(chatId, text).catch((error: unknown) => device.logs.push(`send of "${text}" threw ${String(error)}`));
      const item = items(chatId).find((i) => !before.has(i.key) && i.text === text);
      if (!item) throw new Error(`"${text}" did not show as a local item`);
      return item.clientMsgId;
    },
    unsent(chatId) {
      const count = items(chatId).filter((item) => item.seq === 0 && UNSENT.has(item.status)).length;
      return Outbox.restored() ? count : Math.max(count, 1);
    },
    online(chatId) {
      if (!RealtimeConnection.connected) {
        RealtimeConnection.stop();
        RealtimeConnection.start();
      }
      void Outbox.flush();
      const failed = items(chatId).filter((item) => item.status === 'failed');
      for (const item of failed) {
        device.logs.push(`"${item.text}" failed: ${item.error}`);
        void retrySend(chatId, item.key);
      }
      return failed.map((item) => item.text);
    },
    stop() {
      offs.forEach((off) => off());
      stopOutbox();
      device.close();
    },
  };
}

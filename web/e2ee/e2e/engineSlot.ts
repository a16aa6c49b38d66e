// A device of a fault plan in this process: a messenger device that sends through the session
// layer's own outbox and send step (./engineDevice), loaded as a module graph of its own in a
// browser profile of its own, so that several live side by side as separate pages do. As the
// page's engine, it syncs from the last row it received without a gap at every opening and
// whenever a push comes past a gap; that position survives a reload (the page keeps it on disk),
// nothing else of its memory does: a reload loads the device afresh over its stored profile.
import { vi } from 'vitest';
import { ContentType, type Message } from '../../session';
import { changesMembers } from '../membershipRows';
import type { DeviceRef } from './faultPlan';
import type { Shown, Slot } from './faultRun';
import { textOf, type DeviceWorld, type TestDevice } from './devices';
import type { EngineDevice, EngineOptions } from './engineDevice';
import { inProfile, newProfile, type BrowserProfile } from './nodeProfiles';

/** A push past a gap asks the page's engine for a sync this much later (each gap moves it on). */
const GAP_SYNC_MS = 300;
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Rows that are nobody's words: placeholders of what could not be opened, commits, the server's notices. */
export const NOT_WORDS = new Set<number>([ContentType.MLS, ContentType.MLS_COMMIT, ContentType.SYSTEM]);

/** The members' words among `rows` (as a device shows them), each marked sealed when the stored row of its seq is. */
const wordRows = (rows: Message[], stored: Message[]): Shown[] =>
  rows
    .filter((row) => !NOT_WORDS.has(row.contentType))
    .map((row) => ({
      seq: Number(row.seq),
      sender: row.senderId,
      text: textOf(row),
      sealed: stored.some((m) => m.seq === row.seq && m.contentType === ContentType.MLS),
    }));

/**
 * What the chat holds after `after`, in pages of the realtime `sync`, handed to the manager as the
 * engine's sync would; answers the last seq received.
 */
async function syncChat(device: TestDevice, chatId: string, after: number, heard: () => void): Promise<number> {
  for (let page = 0; page < 20; page++) {
    const reply = await device.realtime.request({
      case: 'sync',
      value: { cursors: [{ chatId, lastSeq: BigInt(after), lastChangeSeq: 0n }], limit: 50, changes: false, confirmReceived: true },
    });
    if (reply.payload.case !== 'syncResult') return after;
    const diff = reply.payload.value.chats.find((d) => d.chat?.id === chatId);
    if (!diff || diff.messages.length === 0) return after;
    device.manager.receive(diff.messages, false);
    if (diff.messages.some(changesMembers)) heard();
    after = Number(diff.messages[diff.messages.length - 1].seq);
    if (!diff.hasMore) return after;
  }
  return after;
}

/** Loading one device's graph at a time: a graph loaded meanwhile would share the other's modules. */
let loading: Promise<unknown> = Promise.resolve();

/** The device module as a page of its own loads it, in its profile. */
function loadEngine(profile: BrowserProfile): Promise<typeof import('./engineDevice')> {
  const load = loading.then(() =>
    inProfile(profile, () => {
      vi.resetModules();
      return import('./engineDevice');
    }),
  );
  loading = load.catch(() => undefined);
  return load;
}

/** Opens the device of `userId` in the chat's plan (its first opening, signed in anew). */
export async function engineSlot(
  world: DeviceWorld,
  chatId: string,
  ref: DeviceRef,
  label: string,
  userId: string,
  deviceId: string = crypto.randomUUID(),
): Promise<Slot> {
  const server = world.server;
  const profile = newProfile(server.url);
  let current: EngineDevice | null = null;
  /** The rows the device's manager handed out since its last reload. */
  const seen = new Map<number, Message>();
  let stopped = false;
  let received = 0;
  let syncing = false;
  let gapSync: ReturnType<typeof setTimeout> | null = null;
  /** The moment of the latest news of a change of members: a push, a member row, a connection opening. */
  let lastNews = 0;
  const heard = () => (lastNews = Date.now());
  /** Per client id, each sealing: the news had before it began, and the bytes it gave. */
  const sealings = new Map<string, Array<{ news: number; content: Uint8Array }>>();
  const onSeal: EngineOptions['onSeal'] = (clientMsgId) => {
    const news = lastNews;
    // A repeat of a stored message is answered with the first one's row: each sealing is kept.
    return (content) => sealings.set(clientMsgId, [...(sealings.get(clientMsgId) ?? []), { news, content }]);
  };
  const earlierLogs: string[] = [];

  const sync = async (device: TestDevice) => {
    if (syncing) return;
    syncing = true;
    try {
      received = Math.max(received, await syncChat(device, chatId, received, heard));
    } catch {
      // The next opening syncs again.
    } finally {
      syncing = false;
    }
  };

  /** Signs the device in and loads it as a page does, over what its profile stores. */
  const open = async (closed = false): Promise<EngineDevice> => {
    const login = server.state.issueSession(userId, deviceId);
    const session = { userId, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + (login.expires_in ?? 900) * 1000 };
    profile.localStorage.setItem('velmor.session', JSON.stringify(session));
    const engine = await loadEngine(profile);
    return inProfile(profile, () => engine.openEngineDevice(server, userId, { factory: profile.indexedDB, deviceId, login, closed, onSeal }));
  };

  /**
   * A page whose device fails to open (the plan's faults may keep its socket out for a while) is
   * reloaded by its user; after three tries it stays open without a connection, which it must get
   * by the end of the plan.
   */
  const openAsItsUser = async () => {
    for (let attempt = 0; attempt < 3; attempt++) {
      try {
        attach(await open());
        return;
      } catch {
        await sleep(100);
      }
    }
    attach(await open(true));
  };

  const attach = (engine: EngineDevice) => {
    current = engine;
    const device = engine.device;
    device.realtime.on('open', () => {
      heard();
      void sync(device);
    });
    device.realtime.on('chatMembership', heard);
    device.realtime.on('mlsChanged', heard);
    device.realtime.on('messageNew', (value) => {
      const row = value.message;
      if (!row || row.chatId !== chatId) return;
      if (changesMembers(row)) heard();
      const seq = Number(row.seq);
      if (seq === received + 1) received = seq;
      else if (seq > received + 1) {
        if (gapSync !== null) clearTimeout(gapSync);
        gapSync = setTimeout(() => {
          gapSync = null;
          if (current === engine) void sync(device);
        }, GAP_SYNC_MS);
      }
    });
    if (device.realtime.connected) {
      heard();
      inProfile(profile, () => void sync(device));
    }
    device.manager.onRows((id, rows) => id === chatId && rows.forEach((row) => seen.set(Number(row.seq), row)));
  };
  /** Runs `work` in the device's profile, as its page's own code (what it starts, such as a call of the server, stays there). */
  const inPage = <T>(work: (engine: EngineDevice) => T): T | undefined => (current ? inProfile(profile, () => work(current!)) : undefined);

  const slot: Slot = {
    ref,
    label,
    userId,
    deviceId,
    revoked: false,
    async accept(text) {
      const clientMsgId = inPage((engine) => engine.accept(chatId, text));
      if (clientMsgId === undefined) throw new Error(`${label} is not open`);
      return clientMsgId;
    },
    heardBefore: (clientMsgId, stored) =>
      sealings.get(clientMsgId)?.find((s) => s.content.length === stored.length && s.content.every((byte, i) => byte === stored[i]))?.news,
    unsent: async () => inPage((engine) => engine.unsent(chatId)) ?? 1,
    async online() {
      if (slot.revoked || stopped) return [];
      return inPage((engine) => engine.online(chatId)) ?? [];
    },
    async reload() {
      const before = current;
      if (!before) return;
      current = null;
      inProfile(profile, () => before.stop());
      // A reload forgets what the page held in memory: what shows after it comes from disk.
      seen.clear();
      earlierLogs.push(...before.device.logs, '-- reload');
      await openAsItsUser();
    },
    async shown() {
      const stored = world.rows(chatId);
      // One row per seq, as the timeline merges them: what the manager handed out since the
      // reload, and the server's rows as the device's stored state opens them.
      const bySeq = new Map(wordRows([...seen.values()], stored).map((row) => [row.seq, row]));
      for (const row of wordRows(inPage((engine) => engine.device.manager.view(stored)) ?? [], stored)) bySeq.set(row.seq, row);
      return [...bySeq.values()];
    },
    async handOver() {
      await inPage((engine) => world.handOver(engine.device, chatId));
    },
    ready: async () => current !== null && current.device.manager.ready && current.device.realtime.connected,
    knowsEncrypted: () => current?.device.manager.state.chats.peek(chatId)?.from !== undefined,
    logs: async () => {
      const state = current?.device.manager.state;
      const record = state?.chats.peek(chatId);
      const where = record ? [`encrypted from ${record.from}, group seen at ${record.groupSeenAt}, joined at epoch ${record.joinedEpoch}`] : [];
      return [...earlierLogs, ...(current?.device.logs ?? []), ...where];
    },
    stop() {
      stopped = true;
      if (gapSync !== null) clearTimeout(gapSync);
      const engine = current;
      current = null;
      if (engine) inProfile(profile, () => engine.stop());
    },
  };
  await openAsItsUser();
  return slot;
}

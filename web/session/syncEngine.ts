// The messaging session of the signed-in account: restores the offline snapshot, loads the chat
// list, runs the realtime connection, pulls missing messages with `sync`, turns pushes into store
// changes and loads older pages on demand.
import { useEffect } from 'react';
import { translate } from '../core/i18n';
import { ChatsStore } from './chatsStore';
import { ConnectionStore } from './connectionStore';
import { contentText } from './content';
import { e2ee } from './e2eeBridge';
import { ApiError, WsError, isRateLimited, isTransient, rateLimitWait, retryBackoff } from './errors';
import { clearKeyedRetries, scheduleKeyedRetry } from './keyedRetry';
import { fetchMe, MeStore, myUserId } from './meStore';
import { fetchChats, fetchMessages, PAGE_SIZE } from './messagesApi';
import { deleteOfflineDb } from './offlineDb';
import { restoreSnapshot, startSnapshotWriter } from './offlineSnapshot';
import { phoneHistory } from './phoneHistoryBridge';
import { PresenceStore } from './presenceStore';
import { RealtimeConnection } from './realtimeConnection';
import { SessionStore } from './sessionStore';
import {
  applyHistoryStart,
  canLoadOlder,
  emptyTimeline,
  initialTimeline,
  mergeEarlier,
  mergeImported,
  mergeOlderPage,
  mergeRows,
  patchItems,
  type Timeline,
} from './timeline';
import { TimelineStore } from './timelineStore';
import { ContentType, type Chat, type Message, type SyncResult_ChatDiff } from './wire';

export const MAX_SYNC_ROUNDS = 20;
export const SCHEDULED_SYNC_MS = 300;
export const TYPING_EXPIRY_INTERVAL_MS = 2_000;
const JUMP_POLL_MS = 50;

type ChatListResult = 'loaded' | 'failed' | 'revoked';

const engine = {
  running: false,
  /** Bumped by every start and stop, so work of an earlier session ends quietly. */
  generation: 0,
  syncing: false,
  syncAgain: false,
  failures: 0,
  chatListMissing: false,
  scheduledSync: null as ReturnType<typeof setTimeout> | null,
  syncRetry: null as ReturnType<typeof setTimeout> | null,
  typingTimer: null as ReturnType<typeof setInterval> | null,
  stopSnapshot: null as ((flush?: boolean) => void) | null,
  wiring: [] as Array<() => void>,
};

// ---- chat list ----

/** Puts a fresh chat list in place: each chat starts from its initial window, keeping local items. */
function applyChatList(list: Chat[]): void {
  const ids = new Set(list.map((chat) => chat.id));
  for (const chatId of Object.keys(TimelineStore.getState().timelines)) {
    if (!ids.has(chatId)) TimelineStore.remove(chatId);
  }
  for (const chat of list) {
    const fresh = initialTimeline(chat);
    if (!TimelineStore.getTimeline(chat.id)) {
      TimelineStore.init(chat.id, fresh);
      continue;
    }
    TimelineStore.update(chat.id, (t) => ({
      ...fresh,
      items: t.items.filter((item) => item.seq === 0 || item.seq > fresh.cursor),
    }));
  }
  ChatsStore.setAll(list);
}

async function loadChatList(generation: number): Promise<ChatListResult> {
  let chats: Chat[];
  try {
    [, chats] = await Promise.all([fetchMe(), fetchChats()]);
  } catch (error) {
    if (error instanceof ApiError && error.status === 401) {
      if (generation === engine.generation) void revoke();
      return 'revoked';
    }
    return 'failed';
  }
  if (!engine.running || generation !== engine.generation) return 'failed';
  applyChatList(chats.filter((chat) => !chat.hidden));
  engine.chatListMissing = false;
  return 'loaded';
}

// ---- sync ----

function cursors() {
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

function sendDelivered(chatId: string, seq: number): void {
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

function clearSyncRetry(): void {
  if (engine.syncRetry !== null) clearTimeout(engine.syncRetry);
  engine.syncRetry = null;
}

function retrySyncAfter(delay: number): void {
  clearSyncRetry();
  engine.syncRetry = setTimeout(() => {
    engine.syncRetry = null;
    void sync();
  }, delay);
}

async function syncPass(generation: number): Promise<void> {
  try {
    for (let round = 0; round < MAX_SYNC_ROUNDS; round++) {
      const reply = await RealtimeConnection.request({
        case: 'sync',
        value: { cursors: cursors(), limit: PAGE_SIZE, changes: true, confirmReceived: true },
      });
      if (generation !== engine.generation) return;
      if (reply.payload.case !== 'syncResult') return;
      let more = false;
      for (const diff of reply.payload.value.chats) {
        const advanced = applyChatDiff(diff);
        if (advanced > 0 && diff.chat) sendDelivered(diff.chat.id, advanced);
        if (diff.hasMore) more = true;
      }
      if (!more) break;
    }
    engine.failures = 0;
  } catch (error) {
    if (generation !== engine.generation) return;
    if (isRateLimited(error)) {
      retrySyncAfter(rateLimitWait((error as WsError).retryAfterMs));
    } else if (isTransient(error)) {
      retrySyncAfter(retryBackoff(engine.failures));
      engine.failures += 1;
    } else if (!(error instanceof WsError)) {
      console.error('sync', error);
    }
  }
}

/** One sync pass; a call during a pass makes one more pass follow it. */
export async function sync(): Promise<void> {
  if (!engine.running || !RealtimeConnection.connected) return;
  if (engine.syncing) {
    engine.syncAgain = true;
    return;
  }
  engine.syncing = true;
  const generation = engine.generation;
  try {
    do {
      engine.syncAgain = false;
      await syncPass(generation);
    } while (engine.syncAgain && engine.running && generation === engine.generation);
  } finally {
    engine.syncing = false;
  }
}

/** A sync pass 300 ms from now; a later call moves it. */
export function scheduleSync(): void {
  if (engine.scheduledSync !== null) clearTimeout(engine.scheduledSync);
  engine.scheduledSync = setTimeout(() => {
    engine.scheduledSync = null;
    void sync();
  }, SCHEDULED_SYNC_MS);
}

// ---- pushes ----

function onLiveMessage(message: Message | undefined): void {
  if (!message) return;
  const chatId = message.chatId;
  if (!ChatsStore.getChat(chatId)) {
    void sync(); // brings the chat and the message
    return;
  }
  const seq = Number(message.seq);
  const held = TimelineStore.getTimeline(chatId);
  const cursorBefore = held?.cursor ?? 0;
  // Messages are missing between the cursor and this one.
  const gap = seq > cursorBefore + 1;
  if (held && held.items.length > 0 && gap) scheduleSync();
  const me = myUserId();
  TimelineStore.update(chatId, (t) => {
    const merged = mergeRows(t, e2ee().view([message]), false, me);
    // The cursor says "everything up to here was received": past a gap it must wait for the sync
    // that fills the gap, or the missing messages would never be asked for.
    const cursor = gap ? t.cursor : Math.max(merged.cursor, seq);
    return cursor === merged.cursor ? merged : { ...merged, cursor };
  });
  e2ee().receive([message], true);
  ChatsStore.patch(chatId, (chat) => (message.seq > chat.lastSeq ? { ...chat, lastSeq: message.seq } : chat));
  if (message.senderId !== me) PresenceStore.setTyping(chatId, message.senderId, false);
}

const patchBySeq = (chatId: string, seq: bigint, fn: Parameters<typeof patchItems>[2]) =>
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.seq === Number(seq), fn));

function wire(): Array<() => void> {
  const rc = RealtimeConnection;
  const offs: Array<() => void> = [
    rc.on('status', (status) => ConnectionStore.setState({ status })),
    rc.on('open', () => {
      engine.failures = 0;
      const generation = engine.generation;
      if (engine.chatListMissing) {
        void loadChatList(generation).then((result) => {
          if (result === 'revoked' || generation !== engine.generation) return;
          void sync();
          e2ee().start();
        });
      } else {
        void sync();
        e2ee().start();
      }
    }),
    rc.on('revoked', () => void revoke()),
    rc.on('syncRequired', () => scheduleSync()),
    rc.on('messageNew', (value) => onLiveMessage(value.message)),
    rc.on('messageEdit', (value) =>
      patchBySeq(value.chatId, value.seq, (item) => ({
        ...item,
        content: value.content,
        text: item.deleted ? '' : contentText(item.type, value.content),
        editedAt: Number(value.editedAtMs),
      })),
    ),
    rc.on('messageDelete', (value) => patchBySeq(value.chatId, value.seq, { deleted: true, text: '' })),
    rc.on('messageRead', (value) => {
      const mine = value.userId === myUserId();
      ChatsStore.patch(value.chatId, (chat) => {
        if (mine) {
          if (value.lastReadSeq <= chat.lastReadSeq && !chat.markedUnread) return chat;
          const lastReadSeq = value.lastReadSeq > chat.lastReadSeq ? value.lastReadSeq : chat.lastReadSeq;
          return { ...chat, lastReadSeq, markedUnread: false };
        }
        return value.lastReadSeq > chat.peerLastReadSeq ? { ...chat, peerLastReadSeq: value.lastReadSeq } : chat;
      });
    }),
    rc.on('messageDelivered', (value) => {
      if (value.userId === myUserId()) return;
      ChatsStore.patch(value.chatId, (chat) =>
        value.lastDeliveredSeq > chat.peerLastDeliveredSeq ? { ...chat, peerLastDeliveredSeq: value.lastDeliveredSeq } : chat,
      );
    }),
    rc.on('typing', (value) => {
      if (value.userId !== myUserId()) PresenceStore.setTyping(value.chatId, value.userId, value.isTyping);
    }),
    rc.on('presence', (value) =>
      PresenceStore.setPresence(value.userId, { online: value.online, lastSeen: Number(value.lastSeenMs) }),
    ),
    rc.on('messageReact', (value) => {
      const block = value.reactions;
      if (!block) return;
      patchBySeq(value.chatId, value.seq, {
        reactions: block.reactions.map((r) => ({ userId: r.userId, emoji: r.emoji, at: Number(r.reactedAtMs) })),
      });
    }),
    rc.on('pollVote', (value) => {
      const results = value.results;
      if (!results) return;
      patchBySeq(value.chatId, value.seq, {
        votes: results.votes.map((v) => ({ userId: v.userId, options: [...v.options] })),
      });
    }),
    rc.on('messagePin', (value) =>
      ChatsStore.patch(value.chatId, (chat) =>
        value.version >= chat.pinsVersion ? { ...chat, pinnedSeqs: [...value.pinnedSeqs], pinsVersion: value.version } : chat,
      ),
    ),
    rc.on('chatMembership', (value) => {
      e2ee().membershipChanged(value.chatId);
      if (!value.member || value.deleted) {
        ChatsStore.remove(value.chatId);
        TimelineStore.remove(value.chatId);
      } else {
        void sync();
      }
    }),
    rc.on('mlsWelcome', (_value, envelope) => e2ee().onEvent(envelope)),
    rc.on('mlsChanged', (_value, envelope) => e2ee().onEvent(envelope)),
    e2ee().onRows((chatId, rows) => TimelineStore.update(chatId, (t) => mergeRows(t, rows, true, myUserId()))),
    e2ee().onImported((chatId, rows) => {
      const cleared = ChatsStore.getChat(chatId)?.clearedSeq ?? 0n;
      const above = rows.filter((row) => row.seq > cleared);
      TimelineStore.update(chatId, (t) => mergeImported(t, above, myUserId()));
    }),
  ];
  const manager = e2ee();
  manager.encryptedHint = (chatId) =>
    TimelineStore.getTimeline(chatId)?.items.some((item) => item.type === ContentType.MLS) ?? false;
  manager.onElsewhere = () => {
    phoneHistory().stop();
    RealtimeConnection.stop();
  };
  return offs;
}

// ---- older pages ----

function firstConfirmedSeq(timeline: Timeline): number | undefined {
  return timeline.items.find((item) => item.seq !== 0)?.seq;
}

async function loadEarlier(chatId: string, timeline: Timeline): Promise<void> {
  const cleared = Number(ChatsStore.getChat(chatId)?.clearedSeq ?? 0n);
  const before = firstConfirmedSeq(timeline) ?? timeline.historyStart + 1;
  if (before > cleared + 1) {
    const rows = await e2ee().openedBefore(chatId, before, cleared, PAGE_SIZE);
    if (rows.length > 0) {
      TimelineStore.update(chatId, (t) => mergeEarlier(t, rows));
      return;
    }
  }
  // Nothing stored here: the phone may still have it.
  const answer = before <= cleared + 1 ? 'none' : phoneHistory().olderFromPhone(chatId, before);
  if (answer === 'wait') return;
  if (answer === 'none') {
    TimelineStore.update(chatId, (t) => (t.noEarlier ? t : { ...t, noEarlier: true }));
    return;
  }
  TimelineStore.update(chatId, (t) => ({ ...t, loadingOlder: true }));
  if (await phoneHistory().askEarlier(chatId, before, PAGE_SIZE)) {
    const rows = await e2ee().openedBefore(chatId, before, cleared, PAGE_SIZE);
    TimelineStore.update(chatId, (t) => mergeEarlier(t, rows));
  } else {
    TimelineStore.update(chatId, (t) => (t.loadingOlder ? { ...t, loadingOlder: false } : t));
  }
}

export async function loadOlder(chatId: string): Promise<void> {
  const timeline = TimelineStore.getTimeline(chatId);
  if (!timeline || timeline.loadingOlder) return;
  if (timeline.noOlder) {
    if (timeline.historyStart > 0 && !timeline.noEarlier) await loadEarlier(chatId, timeline);
    return;
  }
  const before = firstConfirmedSeq(timeline) ?? timeline.oldestLoaded;
  if (before <= 1) {
    TimelineStore.update(chatId, (t) => ({ ...t, noOlder: true }));
    return;
  }
  TimelineStore.update(chatId, (t) => ({ ...t, loadingOlder: true }));
  try {
    const page = await fetchMessages(chatId, before);
    const rows = e2ee().view(page.messages);
    TimelineStore.update(chatId, (t) => mergeOlderPage(t, rows));
    e2ee().receive(page.messages);
  } catch {
    TimelineStore.update(chatId, (t) => (t.loadingOlder ? { ...t, loadingOlder: false } : t));
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Loads older pages until `seq` is in the timeline; false when it cannot be reached. */
export async function jumpToSeq(chatId: string, seq: number, rounds = MAX_SYNC_ROUNDS): Promise<boolean> {
  for (let r = 0; r <= rounds; r++) {
    const timeline = TimelineStore.getTimeline(chatId);
    if (!timeline) return false;
    if (timeline.items.some((item) => item.seq === seq)) return true;
    const first = firstConfirmedSeq(timeline) ?? timeline.oldestLoaded;
    if (!canLoadOlder(timeline) || first <= seq || r === rounds) return false;
    await loadOlder(chatId);
    while (TimelineStore.getTimeline(chatId)?.loadingOlder) await sleep(JUMP_POLL_MS);
  }
  return false;
}

// ---- start, stop, revoke ----

export async function start(): Promise<void> {
  if (engine.running) return;
  engine.running = true;
  const generation = ++engine.generation;
  engine.wiring = wire();

  const userId = SessionStore.getSession()?.userId;
  let restored = false;
  if (userId) restored = await restoreSnapshot(userId).catch(() => false);
  if (generation !== engine.generation) return;
  if (userId) engine.stopSnapshot = startSnapshotWriter(userId);

  const result = await loadChatList(generation);
  if (generation !== engine.generation || result === 'revoked') return;
  if (result === 'failed') {
    engine.chatListMissing = true;
    if (!restored) ChatsStore.setError(translate('chats.loadFailed'));
  }

  const ready = await e2ee().init();
  if (generation !== engine.generation) return;
  engine.typingTimer = setInterval(() => PresenceStore.expireTyping(), TYPING_EXPIRY_INTERVAL_MS);
  if (ready || e2ee().status() !== 'elsewhere') RealtimeConnection.start();
  if (ready) phoneHistory().start();
}

export function stop(flush = true): void {
  const wasActive = engine.running || engine.wiring.length > 0;
  engine.running = false;
  engine.generation += 1;
  engine.chatListMissing = false;
  engine.stopSnapshot?.(flush);
  engine.stopSnapshot = null;
  phoneHistory().stop();
  RealtimeConnection.stop();
  if (wasActive) e2ee().stop();
  engine.wiring.forEach((off) => off());
  engine.wiring = [];
  if (engine.typingTimer !== null) clearInterval(engine.typingTimer);
  if (engine.scheduledSync !== null) clearTimeout(engine.scheduledSync);
  engine.typingTimer = null;
  engine.scheduledSync = null;
  clearSyncRetry();
  clearKeyedRetries();
  engine.syncing = false;
  engine.syncAgain = false;
  ChatsStore.reset();
  TimelineStore.reset();
  PresenceStore.reset();
  MeStore.setMe(null);
}

/** The server ended this device's session: nothing is saved, local data goes. */
export async function revoke(): Promise<void> {
  stop(false);
  await e2ee().wipe();
  await deleteOfflineDb();
  if (SessionStore.getSession()) SessionStore.signOut({ revoked: true });
}

export async function takeover(): Promise<void> {
  if (!engine.running) return;
  const ok = await e2ee().takeover();
  if (ok && engine.running) {
    RealtimeConnection.start();
    phoneHistory().start();
  }
}

export const SyncEngine = { start, stop, takeover, sync, loadOlder, jumpToSeq };

/** Runs the engine while the messenger page is mounted. */
export function useSyncEngine(): void {
  useEffect(() => {
    void SyncEngine.start();
    return () => SyncEngine.stop();
  }, []);
}

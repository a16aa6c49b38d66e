// The messaging session of the signed-in account, from the messenger page's mount to its unmount:
// restores the offline snapshot, loads the chat list, runs the realtime connection and the sync
// loop, wires the pushes, and stops or revokes. Each start makes a new run (./engineRun).
import { useEffect } from 'react';
import { SessionStore, useSessionState } from '../api';
import { RealtimeConnection } from '../realtime';
import { loadChatList } from './chatList';
import { applySyncRound, syncCursors } from './chatDiff';
import { ChatsStore } from './chatsStore';
import { DeviceElsewhere } from './deviceElsewhere';
import { e2ee } from './e2eeBridge';
import { newRun, type EngineRun } from './engineRun';
import { jumpToSeq, loadOlder } from './history';
import { clearKeyedRetries } from './keyedRetry';
import { wirePushes } from './livePush';
import { MeStore } from './meStore';
import { restoreSnapshot, startSnapshotWriter } from './offlineSnapshot';
import { emitSyncNews } from './syncNews';
import { phoneHistory } from './phoneHistoryBridge';
import { PresenceStore } from './presenceStore';
import { TimelineStore } from './timelineStore';
import { eraseUserData } from './userOfflineData';

export { MAX_SYNC_ROUNDS } from './syncLoop';
export const TYPING_EXPIRY_INTERVAL_MS = 2_000;

let current: EngineRun | null = null;
const stopping = new Set<(flush: boolean) => void>();

/** Called when the engine stops, before it resets the stores (with the stop's flush flag). */
export function onSessionStopping(listener: (flush: boolean) => void): () => void {
  stopping.add(listener);
  return () => void stopping.delete(listener);
}
/** The user whose session the engine last started: whose data a revocation erases. */
let sessionUser = '';
const wiped = new Set<(userId: string) => Promise<void>>();

/**
 * Called when the server revoked the session and its data is erased, with the user's id (the
 * personal account's work accounts go with it).
 */
export function onSessionWiped(listener: (userId: string) => Promise<void>): () => void {
  wiped.add(listener);
  return () => void wiped.delete(listener);
}

/** Bumped by every start and stop: work begun in one session ends quietly in the next. */
let generation = 0;

/** Whether the session at the time of the call is still the current one, asked later. */
function sameSession(): () => boolean {
  const at = generation;
  return () => at === generation;
}

/**
 * Binds work to the session that begins it: the check stays true while the engine has not
 * stopped since and the same user is signed in. A send or an upload asks it between its steps,
 * so that nothing begun by one user finishes under another's session.
 */
export function boundToSession(): () => boolean {
  const same = sameSession();
  const userId = SessionStore.getSession()?.userId;
  return () => same() && userId !== undefined && SessionStore.getSession()?.userId === userId;
}

function onOpen(run: EngineRun): void {
  run.sync.resetFailures();
  // What arrived while the socket was down comes by the sync below, not as pushes.
  if (run.opened) run.news ??= new Map();
  run.opened = true;
  if (run.chatListMissing) {
    void loadChatList(run, () => void revoke()).then((result) => {
      if (result === 'revoked' || !run.active) return;
      void run.sync.sync();
      e2ee().start();
    });
  } else {
    void run.sync.sync();
    e2ee().start();
  }
}

export async function start(): Promise<void> {
  if (current?.active) return;
  generation += 1;
  DeviceElsewhere.set(false);
  const run = newRun((self) => ({
    cursors: () => syncCursors(self),
    applyRound: (result) => applySyncRound(self, result),
    passDone: () => {
      const news = self.news;
      self.news = null;
      if (news && self.active) emitSyncNews(news);
    },
  }));
  current = run;
  run.wiring = wirePushes(run, { onOpen: () => onOpen(run), revoke: () => void revoke() });
  // However the session ends as revoked (a refused refresh on any request, the server's word on
  // the socket, a removed work account), it stops; its data goes only on the server's word.
  run.wiring.push(
    useSessionState.subscribe((state) => {
      if (state.session === null && state.revoked && run.active) void revoke();
    }),
  );

  const userId = SessionStore.getSession()?.userId;
  sessionUser = userId ?? '';
  const restored = userId ? await restoreSnapshot(userId).catch(() => null) : null;
  if (!run.active) return;
  if (userId) run.stopSnapshot = startSnapshotWriter(userId, restored);

  const result = await loadChatList(run, () => void revoke());
  if (!run.active || result === 'revoked') return;
  if (result === 'failed') {
    run.chatListMissing = true;
    if (restored === null) ChatsStore.setError('chats.loadFailed');
  }

  const ready = await e2ee().init();
  if (!run.active) return;
  run.typingTimer = setInterval(() => PresenceStore.expireTyping(), TYPING_EXPIRY_INTERVAL_MS);
  // Another tab holds the device: this one stays offline until its user takes the device over.
  DeviceElsewhere.set(!ready && e2ee().status() === 'elsewhere');
  if (!DeviceElsewhere.get()) RealtimeConnection.start();
  if (ready) phoneHistory().start();
}

export function stop(flush = true): void {
  for (const listener of [...stopping]) listener(flush);
  generation += 1;
  const run = current;
  current = null;
  if (run) {
    run.active = false;
    run.chatListMissing = false;
    run.stopSnapshot?.(flush);
    run.stopSnapshot = null;
  }
  phoneHistory().stop();
  RealtimeConnection.stop();
  if (run) {
    e2ee().stop();
    run.wiring.forEach((off) => off());
    run.wiring = [];
    if (run.typingTimer !== null) clearInterval(run.typingTimer);
    run.typingTimer = null;
    run.sync.stop();
  }
  clearKeyedRetries();
  ChatsStore.reset();
  TimelineStore.reset();
  PresenceStore.reset();
  MeStore.setMe(null);
}

/**
 * The server ended this device's session: nothing is saved, and what the session's user kept goes
 * (the encryption device, the phone link, her offline data, drafts and messages deleted for me),
 * so that whoever signs in next finds nothing of hers; other users' data stays for them.
 */
export async function revoke(): Promise<void> {
  const state = useSessionState.getState();
  if (state.session === null && state.revoked && !state.revokedByServer) {
    // A refused refresh token without the server's word may be a lost answer to another tab's
    // refresh: the user signs in again and finds the queue and the device as they were.
    stop();
    return;
  }
  // The listeners are asked before anything awaits: the page that registered them may unmount next.
  const userId = SessionStore.getSession()?.userId || sessionUser;
  const erasing = sessionUser ? [...wiped].map((listener) => listener(sessionUser).catch(() => undefined)) : [];
  stop(false);
  await e2ee().wipe(userId);
  await eraseUserData(userId);
  await Promise.all(erasing);
  if (SessionStore.getSession()) SessionStore.signOut({ revoked: true, byServer: true });
}

export async function takeover(): Promise<void> {
  const run = current;
  if (!run) return;
  const ok = await e2ee().takeover();
  if (ok && run.active) {
    DeviceElsewhere.set(false);
    RealtimeConnection.start();
    phoneHistory().start();
  }
}

/** A sync pass of the running session 300 ms from now (a later call moves it). */
export function scheduleSync(): void {
  current?.sync.schedule();
}

/** One sync pass of the running session (nothing while stopped). */
export async function sync(): Promise<void> {
  await current?.sync.sync();
}

export const SyncEngine = {
  start,
  stop,
  takeover,
  sync,
  loadOlder: (chatId: string): Promise<void> => loadOlder(chatId, sameSession()),
  jumpToSeq: (chatId: string, seq: number, rounds?: number): Promise<boolean> =>
    jumpToSeq(chatId, seq, rounds, sameSession()),
};

/** Runs the engine while the messenger page is mounted. */
export function useSyncEngine(): void {
  useEffect(() => {
    void SyncEngine.start();
    return () => SyncEngine.stop();
  }, []);
}

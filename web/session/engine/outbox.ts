// Sends that wait for the connection: the outbox run of the signed-in user, started with the
// messenger page. One tab of the profile owns the queue (outboxTabs) and sends the waiting sends
// again oldest first (outboxQueue); every tab stores the unsent items it shows (outboxPersist,
// ./outboxStore); the owner puts stored sends back after a reload (outboxRestore). They share the
// run's state (outboxRun).
import { useEffect } from 'react';
import { SessionStore } from '../api';
import { RealtimeConnection } from '../realtime';
import { scopedKey } from '../storage';
import { ChatsStore } from './chatsStore';
import { DeviceElsewhere } from './deviceElsewhere';
import { e2ee } from './e2eeBridge';
import { onSessionStopping } from './lifecycle';
import { OUTBOX_OWNER, post, type TabMessage } from './outboxChannel';
import { persist, persistSoon, storable } from './outboxPersist';
import { add, flush, forget, keep, queuedKeys, settled, waiting } from './outboxQueue';
import { lookAndFlush, placeCarried, tryRestore } from './outboxRestore';
import { connectedOrOnline, entries, run, setRun, type Run } from './outboxRun';
import { OUTBOX_RETRY_MS, OutboxWriter } from './outboxStore';
import { claim, giveUp, onTabMessage } from './outboxTabs';
import type { SendContext } from './sendStep';
import { TimelineStore } from './timelineStore';
import { UnsavedSends } from './unsavedSends';

/** Runs the queue for the signed-in user; answers the stop function. */
function start(): () => void {
  const userId = SessionStore.getSession()?.userId;
  if (!userId) return () => undefined;
  const hasChannel = typeof BroadcastChannel === 'function';
  const r: Run = {
    userId,
    owner: false,
    restored: false,
    restoring: false,
    restoreWait: OUTBOX_RETRY_MS.first,
    restoreTimer: null,
    carried: [],
    handed: new Map(),
    fromOthers: new Set(),
    cancelled: new Set(),
    store: new OutboxWriter(userId, () => storable(r), UnsavedSends.set),
    persistTimer: null,
    flushTimer: null,
    flushing: false,
    channel: hasChannel ? new BroadcastChannel(scopedKey(OUTBOX_OWNER)) : null,
    release: null,
  };
  setRun(r);
  if (r.channel) r.channel.onmessage = (event: MessageEvent<TabMessage>) => onTabMessage(r, event.data);
  post({ kind: 'look', userId });

  const onNetwork = () => void lookAndFlush();
  const onHide = () => {
    if (document.visibilityState === 'hidden') void persist();
  };
  const onPageHide = () => void persist();
  const offs = [
    TimelineStore.subscribe(persistSoon),
    ChatsStore.subscribe(() => {
      tryRestore();
      placeCarried();
    }),
    RealtimeConnection.on('open', onNetwork),
    // The engine resets the stores when it stops: what waits is written first.
    onSessionStopping((flush) => {
      if (flush) void persist();
    }),
    DeviceElsewhere.subscribe((elsewhere) => (elsewhere ? giveUp(r) : claim(r))),
  ];
  const hasWindow = typeof window !== 'undefined';
  if (hasWindow) {
    window.addEventListener('online', onNetwork);
    window.addEventListener('pagehide', onPageHide);
    document.addEventListener('visibilitychange', onHide);
  }
  if (!DeviceElsewhere.get()) claim(r);
  // Sends held back for a change of members go as soon as the change is in the chat's group.
  const manager = e2ee();
  manager.onReleased = () => {
    if (run === r && connectedOrOnline()) void flush();
  };

  return () => {
    void persist();
    r.store.stop();
    offs.forEach((off) => off());
    if (hasWindow) {
      window.removeEventListener('online', onNetwork);
      window.removeEventListener('pagehide', onPageHide);
      document.removeEventListener('visibilitychange', onHide);
    }
    if (r.flushTimer !== null) clearTimeout(r.flushTimer);
    if (r.persistTimer !== null) clearTimeout(r.persistTimer);
    if (r.restoreTimer !== null) clearTimeout(r.restoreTimer);
    manager.onReleased = () => undefined;
    r.release?.();
    r.release = null;
    r.channel?.close();
    if (run === r) setRun(null);
    entries.clear();
    UnsavedSends.set([]);
  };
}

export const Outbox: SendContext & {
  start: typeof start;
  add: typeof add;
  forget: typeof forget;
  flush: typeof flush;
  keys: () => string[];
  /** Whether this tab owns the queue. */
  owner: () => boolean;
  /** Whether the stored queue is back in the timelines (the owner tab only). */
  restored: () => boolean;
  /** A new local item was shown: it is written at once, so that a reload cannot lose it. */
  itemAdded: () => void;
} = {
  start,
  add,
  itemAdded: () => void persist(),
  keep,
  waiting,
  settled,
  persist,
  forget,
  flush,
  keys: queuedKeys,
  owner: () => run?.owner ?? false,
  restored: () => run?.restored ?? false,
};

/** Mounted by the messenger page next to `useSyncEngine`. */
export function useOutbox(): void {
  useEffect(() => Outbox.start(), []);
}

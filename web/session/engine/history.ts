// Pages of messages on demand: older pages from the server, then what the encryption manager
// stored from before the server's history for this device; the newest page of a chat the server
// just made; and the jump that loads until a message is there.
import { ChatsStore } from './chatsStore';
import { e2ee } from './e2eeBridge';
import { fetchMessages, PAGE_SIZE } from './messagesApi';
import { phoneHistory } from './phoneHistoryBridge';
import { MAX_SYNC_ROUNDS } from './syncLoop';
import { myUserId } from './meStore';
import { canLoadOlder, mergeEarlier, mergeOlderPage, mergeRows, reachesDownTo, type Timeline } from './timeline';
import { TimelineStore } from './timelineStore';

const JUMP_POLL_MS = 50;

function firstConfirmedSeq(timeline: Timeline): number | undefined {
  return timeline.items.find((item) => item.seq !== 0)?.seq;
}

const notLoading = (t: Timeline): Timeline => (t.loadingOlder ? { ...t, loadingOlder: false } : t);

/** Merges what was read below `before`, unless the window no longer reaches down to it. */
function mergeBelow(chatId: string, before: number, merge: (t: Timeline) => Timeline): void {
  TimelineStore.update(chatId, (t) => (reachesDownTo(t, before) ? merge(t) : notLoading(t)));
}

async function loadEarlier(chatId: string, timeline: Timeline, current: () => boolean): Promise<void> {
  const cleared = Number(ChatsStore.getChat(chatId)?.clearedSeq ?? 0n);
  const before = firstConfirmedSeq(timeline) ?? timeline.historyStart + 1;
  if (before > cleared + 1) {
    const rows = await e2ee().openedBefore(chatId, before, cleared, PAGE_SIZE, timeline.historyStart);
    if (!current()) return;
    if (rows.length > 0) {
      mergeBelow(chatId, before, (t) => mergeEarlier(t, rows));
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
  const answered = await phoneHistory().askEarlier(chatId, before, PAGE_SIZE);
  if (!current()) return;
  if (answered) {
    const rows = await e2ee().openedBefore(chatId, before, cleared, PAGE_SIZE, timeline.historyStart);
    if (!current()) return;
    mergeBelow(chatId, before, (t) => mergeEarlier(t, rows));
  } else {
    TimelineStore.update(chatId, notLoading);
  }
}

/**
 * Loads the next older page of a chat. `current` tells whether the session that asked still runs:
 * a page that arrives after the stop is dropped.
 */
export async function loadOlder(chatId: string, current: () => boolean = () => true): Promise<void> {
  const timeline = TimelineStore.getTimeline(chatId);
  if (!timeline || timeline.loadingOlder) return;
  if (timeline.noOlder) {
    if (timeline.historyStart > 0 && !timeline.noEarlier) await loadEarlier(chatId, timeline, current);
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
    if (!current()) return;
    const rows = e2ee().view(page.messages);
    mergeBelow(chatId, before, (t) => mergeOlderPage(t, rows));
    e2ee().receive(page.messages);
  } catch {
    if (current()) TimelineStore.update(chatId, notLoading);
  }
}

/**
 * The newest page of a chat that has no rows yet (a chat the server just made or brought back),
 * viewed and received by the encryption manager as every page from the server is.
 */
export async function loadNewest(chatId: string, lastSeq: number): Promise<void> {
  const page = await fetchMessages(chatId, lastSeq + 1);
  const rows = e2ee().view(page.messages);
  TimelineStore.update(chatId, (t) => mergeRows(t, rows, false, myUserId()));
  e2ee().receive(page.messages);
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Loads older pages until `seq` is in the timeline; false when it cannot be reached. */
export async function jumpToSeq(
  chatId: string,
  seq: number,
  rounds = MAX_SYNC_ROUNDS,
  current: () => boolean = () => true,
): Promise<boolean> {
  for (let r = 0; r <= rounds; r++) {
    const timeline = TimelineStore.getTimeline(chatId);
    if (!timeline) return false;
    if (timeline.items.some((item) => item.seq === seq)) return true;
    const first = firstConfirmedSeq(timeline) ?? timeline.oldestLoaded;
    if (!canLoadOlder(timeline) || first <= seq || r === rounds) return false;
    await loadOlder(chatId, current);
    if (!current()) return false;
    while (TimelineStore.getTimeline(chatId)?.loadingOlder) await sleep(JUMP_POLL_MS);
  }
  return false;
}

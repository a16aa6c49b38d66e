// What the phone history takes from the page: the REST client, storage downloads, the realtime
// connection's triggers, the link in IndexedDB, what the chat list and timelines know of each
// chat (to screen imported messages), the leave guard and the console.
import {
  ApiClient,
  ChatType,
  ChatsStore,
  ContentType,
  RealtimeConnection,
  TimelineStore,
  mediaUrl,
  mlsRowStatus,
  myUserId,
} from '../../session';
import type { E2eeStatusApi } from '../status';
import { loadHistoryLink, saveHistoryLink } from './historyLink';
import { setLeaveGuard } from './leaveGuard';
import type { PhoneHistoryDeps } from './phoneHistory';
import type { ScreenContext, ScreenRow } from './screening';

/** The screening's view of the chats as they are now; each chat's rows are indexed on first use. */
function screenContext(): ScreenContext {
  const rows = new Map<string, Map<number, ScreenRow>>();
  const rowsOf = (chatId: string) => {
    let bySeq = rows.get(chatId);
    if (!bySeq) {
      bySeq = new Map();
      for (const item of TimelineStore.getTimeline(chatId)?.items ?? []) {
        if (item.seq === 0) continue;
        const shown = item.type === ContentType.MLS ? mlsRowStatus(item.content) : null;
        const status = shown === 'early' || shown === 'pending' || shown === 'failed' ? shown : 'readable';
        bySeq.set(item.seq, { senderId: item.senderId, status });
      }
      rows.set(chatId, bySeq);
    }
    return bySeq;
  };
  return {
    myUserId: myUserId() ?? '',
    chat(chatId) {
      const chat = ChatsStore.getChat(chatId);
      if (!chat) return undefined;
      return {
        lastSeq: Number(chat.lastSeq),
        historyStart: TimelineStore.getTimeline(chatId)?.historyStart ?? 0,
        peerId: chat.type === ChatType.DIRECT ? chat.peer?.id || null : null,
      };
    },
    row: (chatId, seq) => rowsOf(chatId).get(seq),
  };
}

export function pageHistoryDeps(manager: PhoneHistoryDeps['manager'], status: E2eeStatusApi): PhoneHistoryDeps {
  return {
    api: {
      get: (path) => ApiClient.get(path),
      post: (path, body) => ApiClient.post(path, body),
      delete: (path) => ApiClient.delete(path),
    },
    async download(url) {
      const response = await fetch(mediaUrl(url));
      return { status: response.status, bytes: async () => new Uint8Array(await response.arrayBuffer()) };
    },
    manager,
    status,
    subscribe(poll) {
      const offs = [RealtimeConnection.on('historyReady', () => poll()), RealtimeConnection.on('open', () => poll())];
      return () => offs.forEach((off) => off());
    },
    links: { load: loadHistoryLink, save: saveHistoryLink },
    screen: screenContext,
    leaveGuard: setLeaveGuard,
    log: (label, ...details) => console.warn(`e2e: ${label}`, ...details),
  };
}

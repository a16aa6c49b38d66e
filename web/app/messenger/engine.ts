// The messaging engine's page hooks, as the messenger page mounts them: the session (snapshot,
// user and chat list, encryption device, realtime connection), the persisted send queue, and the
// open chat (whose window alone may grow).
import { Outbox, RealtimeConnection, TimelineStore } from '../../session';

export { useOpenChat, useOutbox, useSyncEngine } from '../../session';

// End-to-end builds (VITE_VELMOR_E2E=1, never a shipped one) let the tests read what the screens do
// not show: a chat's items with their send state, where the server's history of a chat starts, the
// queue's owner and what it keeps, and the connection.
if (import.meta.env.VITE_VELMOR_E2E === '1') {
  (window as unknown as { __velmorE2e: unknown }).__velmorE2e = {
    items: (chatId: string) =>
      (TimelineStore.getTimeline(chatId)?.items ?? []).map(({ seq, text, status }) => ({ seq, text, status })),
    historyStart: (chatId: string) => TimelineStore.getTimeline(chatId)?.historyStart ?? 0,
    outboxOwner: () => Outbox.owner(),
    queued: () => Outbox.keys(),
    connected: () => RealtimeConnection.connected,
  };
}

// Realtime pushes turned into store changes, and the hooks the encryption manager calls back.
// Wired at the start of a run and undone at its stop.
import { ContentType, RealtimeConnection, type Message } from '../realtime';
import { ConnectionStore } from '../realtime';
import { ChatsStore } from './chatsStore';
import { contentText } from './content';
import { DeviceElsewhere } from './deviceElsewhere';
import { chatAfterLiveRow } from './memberRows';
import { ownBytes } from './ownBytes';
import { e2ee } from './e2eeBridge';
import type { EngineRun } from './engineRun';
import { myUserId } from './meStore';
import { windowed } from './openChat';
import { phoneHistory } from './phoneHistoryBridge';
import { PresenceStore } from './presenceStore';
import { mergeImported, mergeRows, patchItems } from './timeline';
import { TimelineStore } from './timelineStore';

export interface PushActions {
  /** The realtime connection opened. */
  onOpen(): void;
  revoke(): void;
}

function onLiveMessage(run: EngineRun, message: Message | undefined): void {
  if (!message) return;
  const chatId = message.chatId;
  if (!ChatsStore.getChat(chatId)) {
    // A hidden chat is never shown; its rows come with the next pass, at no cost.
    if (run.hiddenCursors.has(chatId)) return;
    void run.sync.sync(); // brings the chat and the message
    return;
  }
  const seq = Number(message.seq);
  const held = TimelineStore.getTimeline(chatId);
  const cursorBefore = held?.cursor ?? 0;
  // Messages are missing between the cursor and this one.
  const gap = seq > cursorBefore + 1;
  if (gap) run.sync.schedule();
  const me = myUserId();
  TimelineStore.update(chatId, (t) => {
    const merged = mergeRows(t, e2ee().view([message]), false, me);
    // The cursor says "everything up to here was received": past a gap it must wait for the sync
    // that fills the gap, or the missing messages would never be asked for.
    const cursor = gap ? t.cursor : Math.max(merged.cursor, seq);
    return windowed(chatId, cursor === merged.cursor ? merged : { ...merged, cursor });
  });
  e2ee().receive([message], true);
  ChatsStore.patch(chatId, (chat) => chatAfterLiveRow(chat, message));
  if (message.senderId !== me) PresenceStore.setTyping(chatId, message.senderId, false);
}

const patchBySeq = (chatId: string, seq: bigint, fn: Parameters<typeof patchItems>[2]) =>
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.seq === Number(seq), fn));

/**
 * Edits, reactions and votes of an encrypted chat travel as sealed side entries: a plain push of
 * one there is the server's own, and changes nothing.
 */
function refusedInEncrypted(kind: string, chatId: string, seq: bigint): boolean {
  if (!e2ee().knownEncrypted(chatId)) return false;
  console.warn('e2e: plain push refused', kind, chatId, Number(seq));
  return true;
}

/** The lowest seq of a confirmed MLS row among the items; null when there is none. */
function lowestMlsSeq(items: Array<{ seq: number; type: number }>): number | null {
  let lowest: number | null = null;
  for (const item of items) if (item.type === ContentType.MLS && item.seq > 0 && (lowest === null || item.seq < lowest)) lowest = item.seq;
  return lowest;
}

/** Subscribes the run to the connection's events and pushes; answers the unsubscribers. */
export function wirePushes(run: EngineRun, actions: PushActions): Array<() => void> {
  const rc = RealtimeConnection;
  const offs: Array<() => void> = [
    rc.on('status', (status) => ConnectionStore.setState({ status })),
    rc.on('open', () => actions.onOpen()),
    rc.on('revoked', () => actions.revoke()),
    rc.on('syncRequired', () => run.sync.schedule()),
    rc.on('messageNew', (value) => onLiveMessage(run, value.message)),
    rc.on('messageEdit', (value) => {
      if (refusedInEncrypted('edit', value.chatId, value.seq)) return;
      patchBySeq(value.chatId, value.seq, (item) => ({
        ...item,
        content: ownBytes(value.content),
        text: item.deleted ? '' : contentText(item.type, value.content),
        editedAt: Number(value.editedAtMs),
      }));
    }),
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
      if (!block || refusedInEncrypted('reaction', value.chatId, value.seq)) return;
      patchBySeq(value.chatId, value.seq, {
        reactions: block.reactions.map((r) => ({ userId: r.userId, emoji: r.emoji, at: Number(r.reactedAtMs) })),
      });
    }),
    rc.on('pollVote', (value) => {
      const results = value.results;
      if (!results || refusedInEncrypted('vote', value.chatId, value.seq)) return;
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
        void run.sync.sync();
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
  manager.encryptedHint = (chatId) => lowestMlsSeq(TimelineStore.getTimeline(chatId)?.items ?? []);
  manager.onElsewhere = () => {
    DeviceElsewhere.set(true);
    phoneHistory().stop();
    RealtimeConnection.stop();
  };
  return offs;
}

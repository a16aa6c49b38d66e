// What the user does to single messages. Edits, deletions and pins wait for the server and then
// change the stores; reactions and votes show at once and are taken back when the server refuses.
// In encrypted chats edits, reactions and votes travel as sealed side entries; the plain realtime
// request goes out only when the encryption manager declines.
import { create } from '@bufbuild/protobuf';
import {
  ChatsStore,
  ContentType,
  e2ee,
  MessageNewSchema,
  myUserId,
  patchItems,
  RealtimeConnection,
  SyncEngine,
  TimelineStore,
  isEncryptionRefusal,
  type Reaction,
  type TimelineItem,
  type Vote,
} from '../../session';
import type { PhoneLink } from '../chatsHost';

const encoder = new TextEncoder();

function patchBySeq(chatId: string, seq: number, patch: Partial<TimelineItem> | ((item: TimelineItem) => TimelineItem)): void {
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.seq === seq, patch));
}

function currentItem(chatId: string, seq: number): TimelineItem | undefined {
  return TimelineStore.getTimeline(chatId)?.items.find((item) => item.seq === seq);
}

export async function editMessage(chatId: string, seq: number, text: string): Promise<void> {
  const content = encoder.encode(text);
  const sealed = await e2ee().sendEntry(chatId, ContentType.EDIT, content, seq);
  if (!sealed) {
    await RealtimeConnection.request({
      case: 'messageEdit',
      value: { chatId, seq: BigInt(seq), content, contentType: ContentType.TEXT },
    });
  }
  patchBySeq(chatId, seq, { text, content, editedAt: Date.now() });
}

/** Delete for everyone always goes out plain, also in encrypted chats. */
export async function deleteForEveryone(chatId: string, seq: number): Promise<void> {
  await RealtimeConnection.request({ case: 'messageDelete', value: { chatId, seq: BigInt(seq) } });
  patchBySeq(chatId, seq, { deleted: true, text: '' });
}

/** The emoji the user's pick leaves on the message: picking the one already there removes it. */
export function nextReaction(reactions: Reaction[], meId: string, picked: string): string {
  const mine = reactions.find((r) => r.userId === meId)?.emoji ?? '';
  return mine === picked ? '' : picked;
}

export function withMyReaction(reactions: Reaction[], meId: string, emoji: string, at: number): Reaction[] {
  const others = reactions.filter((r) => r.userId !== meId);
  return emoji === '' ? others : [...others, { userId: meId, emoji, at }];
}

export function withMyVote(votes: Vote[], meId: string, options: number[]): Vote[] {
  const others = votes.filter((v) => v.userId !== meId);
  return options.length === 0 ? others : [...others, { userId: meId, options }];
}

/** Shown at once; rejects (after putting the previous reactions back) when the server refuses. */
export async function toggleReaction(item: TimelineItem, emoji: string): Promise<void> {
  const me = myUserId() ?? '';
  const { chatId, seq } = item;
  const previous = currentItem(chatId, seq)?.reactions ?? item.reactions;
  const next = nextReaction(previous, me, emoji);
  patchBySeq(chatId, seq, { reactions: withMyReaction(previous, me, next, Date.now()) });
  try {
    const sealed = await e2ee().sendEntry(chatId, ContentType.REACTION, encoder.encode(next), seq);
    if (!sealed) await RealtimeConnection.request({ case: 'messageReact', value: { chatId, seq: BigInt(seq), emoji: next } });
  } catch (error) {
    patchBySeq(chatId, seq, { reactions: previous });
    throw error;
  }
}

/** `options` ascending; an empty list takes the vote back. */
export async function castVote(item: TimelineItem, options: number[]): Promise<void> {
  const me = myUserId() ?? '';
  const { chatId, seq } = item;
  const previous = currentItem(chatId, seq)?.votes ?? item.votes;
  patchBySeq(chatId, seq, { votes: withMyVote(previous, me, options) });
  try {
    const content = options.length === 0 ? new Uint8Array() : encoder.encode(JSON.stringify({ options }));
    const sealed = await e2ee().sendEntry(chatId, ContentType.POLL_VOTE, content, seq);
    if (!sealed) await RealtimeConnection.request({ case: 'pollVote', value: { chatId, seq: BigInt(seq), options } });
  } catch (error) {
    patchBySeq(chatId, seq, { votes: previous });
    throw error;
  }
}

/** The pins after the server's answer: its list when it sent one (and it is not older), else ours. */
export async function setPin(chatId: string, seq: number, pinned: boolean): Promise<void> {
  const reply = await RealtimeConnection.request({ case: 'messagePin', value: { chatId, seq: BigInt(seq), pinned } });
  const payload = reply.payload;
  ChatsStore.patch(chatId, (chat) => {
    if (payload.case === 'messagePin') {
      if (payload.value.version < chat.pinsVersion) return chat;
      return { ...chat, pinnedSeqs: [...payload.value.pinnedSeqs], pinsVersion: payload.value.version };
    }
    const big = BigInt(seq);
    const others = chat.pinnedSeqs.filter((s) => s !== big);
    const pinnedSeqs = pinned ? [...others, big].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)) : others;
    return { ...chat, pinnedSeqs };
  });
}

/**
 * Sends a copy of the message to every target chat, sealed where the target is encrypted; the
 * copies arrive in the targets through sync. Answers how many targets failed.
 */
export async function forwardMessage(item: TimelineItem, targetChatIds: string[], phone: PhoneLink): Promise<number> {
  const plainExpired = item.attachments.some((a) => a.expired && !a.encrypted);
  if (plainExpired && !phone.hasLink()) return targetChatIds.length;
  const attachmentIds: string[] = [];
  for (const attachment of item.attachments) {
    if (!attachment.expired || attachment.encrypted) {
      attachmentIds.push(attachment.id);
      continue;
    }
    const fromPhone = await phone.mediaFromPhone(item.chatId, attachment.id).catch(() => null);
    if (!fromPhone) return targetChatIds.length;
    attachmentIds.push(fromPhone);
  }
  const results = await Promise.allSettled(
    targetChatIds.map(async (target) => {
      const message = create(MessageNewSchema, {
        chatId: target,
        clientMsgId: crypto.randomUUID(),
        content: item.content,
        contentType: item.type,
        attachmentIds,
        forwardCount: item.forwardCount + 1,
      });
      const sendOnce = async () => {
        // Encrypted files are sealed in; plain ones go outside, and only the own copy lists them.
        const sealed = await e2ee().seal(message, item.attachments);
        return { outgoing: sealed, reply: await RealtimeConnection.request({ case: 'messageNew', value: sealed }) };
      };
      let outcome;
      try {
        outcome = await sendOnce();
      } catch (error) {
        // Refused for encryption reasons (a change of members not in the group yet, a chat that
        // became encrypted): as the composer's send, the manager recovers and the copy goes once more.
        if (!isEncryptionRefusal(error)) throw error;
        await e2ee().recover(target);
        outcome = await sendOnce();
      }
      const { outgoing, reply } = outcome;
      if (outgoing !== message && reply.payload.case === 'ack') {
        const ack = reply.payload.value;
        await e2ee().sent(target, message.clientMsgId, Number(ack.seq), ack.messageId, Number(ack.serverTimeMs));
      }
    }),
  );
  const failed = results.filter((result) => result.status === 'rejected').length;
  // The server pushes a new message to every connection but the sender's: the copies come with a
  // sync pass, asked for now that the server holds them.
  if (failed < targetChatIds.length) void SyncEngine.sync();
  return failed;
}

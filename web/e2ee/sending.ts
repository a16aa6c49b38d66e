// Whether a message goes out encrypted, and sealing it: the plaintext copy of one's own message
// that becomes its opened row at the server's `Ack`, sealed side entries, and catching up after
// the server refused a send for encryption reasons.
import { create, toBinary } from '@bufbuild/protobuf';
import {
  ApiError,
  ContentType,
  E2eContentSchema,
  E2eePlainAttachment,
  E2eeServerFailed,
  MessageNewSchema,
  MessageSchema,
  WsError,
  type Attachment,
  type MessageNew,
} from '../session';
import { isGroupLike } from './chatKinds';
import { sendGroup } from './commits';
import { rowKey, type ManagerCore, type TxOps } from './core';
import { ensureMember } from './joinAndRead';
import { storedOpened, type OpenedRecord } from './opened';
import { drain } from './processing';
import { start } from './publishing';
import { catchUp } from './receiveQueue';
import { membershipChanged } from './rechecks';
import { settleRepeats } from './repeats';
import { encryptedSend } from './sendSteps';

/** Whether a message of the chat goes out encrypted (the send policy decides); a refusal throws. */
function encryptable(m: ManagerCore, chatId: string): Promise<boolean> {
  return encryptedSend(m, chatId, 'message');
}

/**
 * An internal error of the server in a call the sealing made (its group, a claim, a commit, a
 * fetch of rows) is passed on as `E2eeServerFailed`: nothing of the message went out yet, so the
 * send waits and goes again rather than failing.
 */
async function waitingOnServerFailure<T>(sealing: () => Promise<T>): Promise<T> {
  try {
    return await sealing();
  } catch (error) {
    const internal = (error instanceof ApiError && error.status >= 500) || (error instanceof WsError && error.code === 'internal');
    throw internal ? new E2eeServerFailed(error) : error;
  }
}

/** True when the message about to be sent will be encrypted (its files then go up encrypted). */
export function prepare(m: ManagerCore, chatId: string): Promise<boolean> {
  return waitingOnServerFailure(async () => {
    if (!(await encryptable(m, chatId))) return false;
    return m.locked(chatId, async () => (await sendGroup(m, chatId)) !== null);
  });
}

/** Who an encrypted group message should notify: the mentioned users and the author of the replied message. */
function notifyOf(m: ManagerCore, message: MessageNew): string[] {
  const chat = m.deps.chat(message.chatId);
  if (message.targetSeq !== 0n || !chat || !isGroupLike(chat.type)) return [];
  const ids = new Set(message.mentions.map((mention) => mention.userId));
  if (message.replyToSeq > 0n) {
    const replied = m.state.opened.get(rowKey(message.chatId, Number(message.replyToSeq)));
    if (replied?.s === 'ok') ids.add(replied.m.senderId);
  }
  ids.delete(m.deps.userId());
  ids.delete('');
  return [...ids];
}

/** The message as it goes out: unchanged (plaintext) or sealed into an MLS message. */
export function seal(m: ManagerCore, message: MessageNew, sealedAttachments: unknown[] = []): Promise<MessageNew> {
  return waitingOnServerFailure(() => sealNow(m, message, sealedAttachments));
}

async function sealNow(m: ManagerCore, message: MessageNew, sealedAttachments: unknown[]): Promise<MessageNew> {
  const chatId = message.chatId;
  if (!(await encryptable(m, chatId))) return message;
  return m.locked(chatId, async () => {
    let groupId = await sendGroup(m, chatId);
    if (!groupId) return message;
    // A plain file forwarded into the chat travels outside the sealed content, under its id; the
    // own copy shows it all the same.
    const given = sealedAttachments as Attachment[];
    const attachments = given.filter((a) => a.encrypted);
    // Files uploaded in plaintext never go inside a sealed message (a forward of a plain file
    // travels outside it, as forwarded).
    if (message.forwardCount === 0 && message.attachmentIds.length > attachments.length) throw new E2eePlainAttachment();
    const fields = {
      contentType: message.contentType,
      content: message.content,
      replyToSeq: message.replyToSeq,
      mentions: message.mentions,
      forwardCount: message.forwardCount,
      targetSeq: message.targetSeq,
      linkPreview: message.linkPreview,
    };
    // The client id goes inside too: a resend the server stores twice is recognised by every member.
    const plaintext = toBinary(E2eContentSchema, create(E2eContentSchema, { ...fields, attachments, clientMsgId: message.clientMsgId }));
    const ownCopy = create(MessageSchema, {
      ...fields,
      chatId,
      clientMsgId: message.clientMsgId,
      senderId: m.deps.userId(),
      createdAtMs: BigInt(m.deps.now()),
      attachments: given.map((a, i) => ({ ...a, id: message.attachmentIds[i] ?? a.id })),
    });
    const ownBytes = toBinary(MessageSchema, ownCopy);
    const keepCopy = (_: Uint8Array, tx: TxOps) => tx.put('own', message.clientMsgId, { chatId, m: ownBytes });
    let ciphertext: Uint8Array;
    try {
      ciphertext = await m.atomic((d) => d.encrypt(groupId!, plaintext), keepCopy);
    } catch (error) {
      m.deps.log('encrypt', chatId, error);
      await ensureMember(m, chatId);
      groupId = await sendGroup(m, chatId);
      if (!groupId) return message;
      const again = groupId;
      ciphertext = await m.atomic((d) => d.encrypt(again, plaintext), keepCopy);
    }
    m.state.own.set(message.clientMsgId, { chatId, m: ownCopy });
    return create(MessageNewSchema, {
      chatId,
      clientMsgId: message.clientMsgId,
      content: ciphertext,
      contentType: ContentType.MLS,
      attachmentIds: message.attachmentIds,
      forwardCount: message.attachmentIds.length > 0 ? message.forwardCount : 0,
      targetSeq: message.targetSeq,
      notifyUserIds: notifyOf(m, message),
      topicId: message.topicId,
    });
  });
}

const RECOVERABLE = new Set(['mls_stale', 'e2e_required']);

/** An edit, reaction or vote as a sealed side entry; false when the chat is not encrypted now. */
export async function sendEntry(m: ManagerCore, chatId: string, contentType: number, content: Uint8Array, targetSeq: number): Promise<boolean> {
  if (!(await encryptable(m, chatId))) return false;
  const message = create(MessageNewSchema, {
    chatId,
    clientMsgId: crypto.randomUUID(),
    contentType,
    content,
    targetSeq: BigInt(targetSeq),
  });
  for (let attempt = 0; ; attempt++) {
    const out = await seal(m, message);
    if (out.contentType !== ContentType.MLS) return false;
    try {
      const reply = await m.deps.request({ case: 'messageNew', value: out });
      if (reply.payload.case === 'ack') {
        const ack = reply.payload.value;
        await sent(m, chatId, message.clientMsgId, Number(ack.seq), ack.messageId, Number(ack.serverTimeMs));
      }
      return true;
    } catch (error) {
      if (attempt === 0 && error instanceof WsError && RECOVERABLE.has(error.code)) {
        await recover(m, chatId);
        continue;
      }
      throw error;
    }
  }
}

/**
 * After the server's `Ack` of a sealed message: its plaintext copy shows at the seq the `Ack`
 * named. The server chose that seq, so the message never replaces what this device holds for the
 * row there, and counts only once the row comes back as this user's own (`bindImported`, or the
 * row processed as this device's own); until then the kept copy stays, and opens the message's
 * real row whenever it comes.
 */
export async function sent(m: ManagerCore, chatId: string, clientMsgId: string, seq: number, messageId: string, serverTimeMs: number): Promise<void> {
  const copy = m.state.own.get(clientMsgId);
  if (!copy || copy.chatId !== chatId || seq <= 0) return;
  // No encryption start from here: a resend of a message first sent in plaintext gets that
  // plaintext row's seq back. The start comes from rows seen as MLS.
  if (m.state.opened.has(rowKey(chatId, seq))) return;
  const opened = create(MessageSchema, {
    ...copy.m,
    seq: BigInt(seq),
    id: messageId || copy.m.id,
    createdAtMs: serverTimeMs ? BigInt(serverTimeMs) : copy.m.createdAtMs,
  });
  // Not handed to the timeline: the send pipeline turns its own item into this seq's, and leaves
  // a row the timeline already holds there alone.
  const key = rowKey(chatId, seq);
  const record: OpenedRecord = { s: 'ok', m: opened, ack: true };
  m.state.opened.set(key, record);
  try {
    await m.write((tx) => tx.put('opened', key, storedOpened(record)));
  } catch (error) {
    // The message is on the server: a record that did not reach the disk must not fail the send.
    // The stored own copy stays, and opens the row when it comes back.
    m.deps.log('sent', chatId, seq, error);
  }
  // Already stored at a lower seq (the server kept the first try and still refused it): this
  // seq's row shows nothing.
  settleRepeats(m, chatId, seq);
}

/** After the server refused a send for encryption reasons: catch up and make sure of membership. */
export async function recover(m: ManagerCore, chatId: string): Promise<void> {
  membershipChanged(m, chatId);
  if (m.state.server !== true) await start(m);
  await catchUp(m, chatId);
  await m.locked(chatId, async () => {
    await drain(m, chatId);
    await ensureMember(m, chatId);
  });
}

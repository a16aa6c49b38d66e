// One send of a local item: the optional upload of its file (encrypted when the chat will be),
// sealing by the encryption manager, the `messageNew` request (or the REST send while the socket
// is down), and the confirmed item. Per chat, requests leave in the order their sends began, and a
// send whose chat has older items waiting in the queue joins them instead of overtaking them. An
// offline-class failure is handed to `context.keep` (the outbox); any other marks the item failed.
// The queue that calls this step lives in ./outbox.
import { create } from '@bufbuild/protobuf';
import { WsError, bytesToBase64 } from '../api';
import {
  AttachmentSchema,
  ContentType,
  MessageNewSchema,
  RealtimeConnection,
  type Attachment,
  type MessageNew,
} from '../realtime';
import { ChatsStore } from './chatsStore';
import { restContentTypeName } from './content';
import { E2eeHeld, E2eePlainAttachment, e2ee, type SealedAttachment } from './e2eeBridge';
import { boundToSession, onSessionStopping, scheduleSync } from './lifecycle';
import { localUrl } from './localUrls';
import { getUploads } from './mediaUpload';
import { myUserId } from './meStore';
import { fetchMessage, postMessage } from './messagesApi';
import { isEncryptionRefusal, isOfflineError, sendErrorKey } from './sendErrors';
import { whileSendingLocked } from './sendLock';
import { ackClash, markSent, mergeRows, patchItems, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const MAX_UPLOAD_BYTES = 26_214_400;
const PROGRESS_STEP = 0.01;

/** A send that waits for the connection: the item, and what of it is already uploaded. */
export interface QueuedSend {
  draft: TimelineItem;
  attachmentIds?: string[];
  sealed?: SealedAttachment[];
  /** The server's descriptors of the upload; they replace the local ones once confirmed. */
  uploaded?: Attachment[];
}

/** Why a send is kept: it failed for want of a connection, or older sends of its chat wait. */
export type KeepReason = 'offline' | 'behind';

export type SendOutcome = { seq: number; id: string; time: number } | { errorKey: string };

/** What the step needs from its caller's queue. */
export interface SendContext {
  /** Keeps a send for later. */
  keep(entry: QueuedSend, reason: KeepReason): void;
  /** True while older sends of the item's chat wait in the queue. */
  waiting(item: TimelineItem): boolean;
  /** The send of an item ended: confirmed, or failed for good. */
  settled?(item: TimelineItem, outcome: SendOutcome): void;
  /** Writes the stored queue; a send's outcome is on disk before its lock goes. */
  persist?(): Promise<void>;
}

const uploadsInFlight = new Map<string, AbortController>();

// ---- the session a send belongs to ----
// A send, its upload and its confirmation belong to the session that began them. When that
// session ends, uploads in flight are aborted and no later step runs: the item waits in its
// user's stored queue for her return.

/** Thrown between the steps of a send whose session has ended. */
class SessionEnded extends Error {}

function stillBound(bound: () => boolean): void {
  if (!bound()) throw new SessionEnded('session ended');
}

onSessionStopping(() => {
  for (const abort of uploadsInFlight.values()) abort.abort();
  uploadsInFlight.clear();
});
/** Keys of the items whose send is under way in this page. */
const underWay = new Set<string>();

export function isUnderWay(key: string): boolean {
  return underWay.has(key);
}

/** Runs a send under the item's lock; what it changed is stored before the lock goes. */
function whileSending(key: string, send: () => Promise<void>, context: SendContext): Promise<boolean> {
  return whileSendingLocked(key, async () => {
    try {
      await send();
    } finally {
      await context.persist?.();
    }
  });
}

/** Per chat, the requests leave one after the other, in the order their sends began. */
const chatOrder = new Map<string, Promise<void>>();

function inChatOrder<T>(chatId: string, step: () => Promise<T> | T): Promise<T> {
  const run = (chatOrder.get(chatId) ?? Promise.resolve()).then(step);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  chatOrder.set(chatId, tail);
  void tail.then(() => {
    if (chatOrder.get(chatId) === tail) chatOrder.delete(chatId);
  });
  return run;
}

export function patchItem(chatId: string, key: string, patch: Partial<TimelineItem> | ((item: TimelineItem) => TimelineItem)): void {
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.key === key, patch));
}

function failItem(item: TimelineItem, errorKey: string, context: SendContext): void {
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return { ...rest, status: 'failed', error: errorKey };
  });
  context.settled?.(item, { errorKey });
}

/** The REST body of a send: 64-bit values as decimal strings, the type by its full name. */
export function restSendBody(message: MessageNew): Record<string, unknown> {
  const body: Record<string, unknown> = {
    chat_id: message.chatId,
    client_msg_id: message.clientMsgId,
    content: bytesToBase64(message.content),
    content_type: restContentTypeName(message.contentType),
    reply_to_seq: message.replyToSeq.toString(),
    attachment_ids: [...message.attachmentIds],
  };
  if (message.targetSeq !== 0n) body.target_seq = message.targetSeq.toString();
  if (message.notifyUserIds.length > 0) body.notify_user_ids = [...message.notifyUserIds];
  if (message.forwardCount !== 0) body.forward_count = message.forwardCount;
  return body;
}

interface Confirmation {
  seq: number;
  id: string;
  time: number;
}

interface Dispatched {
  outgoing: MessageNew;
  confirmation: Promise<Confirmation>;
}

/**
 * Seals and sends the message. Over the socket the request is on its way when this resolves (its
 * acknowledgement is awaited apart); over REST the server has answered.
 */
async function dispatch(message: MessageNew, sealed: SealedAttachment[], bound: () => boolean): Promise<Dispatched> {
  const outgoing = await e2ee().seal(message, sealed);
  stillBound(bound);
  if (RealtimeConnection.connected) {
    const confirmation = RealtimeConnection.request({ case: 'messageNew', value: outgoing }).then((reply) => {
      if (reply.payload.case !== 'ack') throw new WsError('unexpected_reply', 'unexpected reply');
      const ack = reply.payload.value;
      return { seq: Number(ack.seq), id: ack.messageId, time: Number(ack.serverTimeMs) || Date.now() };
    });
    confirmation.catch(() => undefined); // awaited by the caller; not an unhandled rejection meanwhile
    return { outgoing, confirmation };
  }
  const stored = await postMessage(outgoing.chatId, restSendBody(outgoing));
  const time = Number(stored.createdAtMs) || Date.now();
  return { outgoing, confirmation: Promise.resolve({ seq: Number(stored.seq), id: stored.id, time }) };
}


/**
 * The Ack named a seq that another row holds on screen: one of the two is untrue. The row the
 * server stored there is read and merged as a sync would merge it. When it is this message (the
 * row shown there was pushed and never stored), the message takes its seq; when it is another's,
 * the message stays, not sent, for Retry (`markSent`).
 */
async function readStoredRow(chatId: string, seq: number): Promise<void> {
  let stored;
  try {
    stored = await fetchMessage(chatId, seq);
  } catch {
    return; // not read now: the message stays, not sent
  }
  if (!stored) return;
  const row = stored;
  TimelineStore.update(chatId, (t) => mergeRows(t, e2ee().view([row]), true, myUserId()));
  e2ee().receive([row], false);
}

/** A send held back for a change of members says so once it waits this long (a re-check usually takes a moment). */
export const HELD_NOTE_MS = 3_000;

/** The held item, still unsent after a short while, says that it waits for the chat's members. */
function sayHeldSoon(item: TimelineItem): void {
  setTimeout(() => {
    patchItem(item.chatId, item.key, (current) =>
      current.seq === 0 && current.status === 'sending' && !current.heldForMembers ? { ...current, heldForMembers: true } : current,
    );
  }, HELD_NOTE_MS);
}

/**
 * Sends a local item (already uploaded when it has a file) and confirms it, holding the item's
 * send lock. Answers false, having done nothing, while another tab sends the same item.
 */
export function sendItem(
  item: TimelineItem,
  attachmentIds: string[],
  sealed: SealedAttachment[],
  context: SendContext,
  uploaded?: Attachment[],
): Promise<boolean> {
  return whileSending(item.key, () => sendNow(item, attachmentIds, sealed, context, uploaded), context);
}

async function sendNow(
  item: TimelineItem,
  attachmentIds: string[],
  sealed: SealedAttachment[],
  context: SendContext,
  uploaded?: Attachment[],
  bound: () => boolean = boundToSession(),
): Promise<void> {
  const message = create(MessageNewSchema, {
    chatId: item.chatId,
    clientMsgId: item.clientMsgId,
    content: item.content,
    contentType: item.type,
    replyToSeq: BigInt(item.replyToSeq),
    attachmentIds,
  });
  const queued = (): QueuedSend => ({ draft: item, attachmentIds, sealed, uploaded });
  const dispatchOnce = async (): Promise<Confirmation & { outgoing: MessageNew }> => {
    stillBound(bound);
    const dispatched = await dispatch(message, sealed, bound);
    return { outgoing: dispatched.outgoing, ...(await dispatched.confirmation) };
  };
  /** The chat became encrypted after the file went up in plaintext: it goes up again encrypted. */
  const uploadSealed = async (): Promise<void> => {
    // Aborted like the first upload when the session that began it stops.
    const abort = new AbortController();
    uploadsInFlight.set(item.key, abort);
    let result;
    try {
      result = await uploadEncrypted(item, item.file!, () => undefined, abort.signal);
    } finally {
      uploadsInFlight.delete(item.key);
    }
    stillBound(bound);
    ({ ids: attachmentIds, sealed, uploaded } = result);
    message.attachmentIds = attachmentIds;
  };
  const dispatchSealed = async (): Promise<Confirmation & { outgoing: MessageNew }> => {
    try {
      return await dispatchOnce();
    } catch (error) {
      if (!(error instanceof E2eePlainAttachment) || !item.file) throw error;
      await uploadSealed();
      return await dispatchOnce();
    }
  };
  // The chat's turn lasts until the server confirmed the message or it is kept again: a later
  // message of the chat must not reach the server before one whose send failed, nor before one
  // refused for encryption reasons and sent again once the manager recovered.
  const attempt = () =>
    inChatOrder(item.chatId, async (): Promise<(Confirmation & { outgoing: MessageNew }) | 'kept'> => {
      if (context.waiting(item)) {
        context.keep(queued(), 'behind');
        return 'kept';
      }
      try {
        try {
          return await dispatchSealed();
        } catch (error) {
          if (!isEncryptionRefusal(error)) throw error;
          await e2ee().recover(item.chatId);
          return await dispatchSealed();
        }
      } catch (error) {
        if (!isOfflineError(error)) throw error;
        context.keep(queued(), 'offline');
        if (error instanceof E2eeHeld) sayHeldSoon(item);
        return 'kept';
      }
    });
  underWay.add(item.key);
  try {
    const sent = await attempt();
    if (sent === 'kept') return;
    // Confirmed after its session ended: the stores are another session's now. Its user's stored
    // queue sends it again with the same client id, which the server takes as the same message.
    stillBound(bound);
    const { seq, id, time, outgoing } = sent;
    const timeline = TimelineStore.getTimeline(item.chatId);
    if (timeline && ackClash(timeline, item.key, seq)) await readStoredRow(item.chatId, seq);
    // The item takes its seq first: the manager may find the message already shown at a lower seq
    // (the server kept an earlier try), and then takes this seq's item off the screen.
    TimelineStore.update(item.chatId, (t) => markSent(t, item.key, seq, id, time));
    if (outgoing.contentType === ContentType.MLS) await e2ee().sent(item.chatId, item.clientMsgId, seq, id, time);
    // An upload is shown from the server from now on: the file and its local address go.
    if (uploaded && uploaded.length > 0) {
      const shown = uploaded;
      patchItem(item.chatId, `s${seq}`, (current) => {
        if (current.clientMsgId !== item.clientMsgId) return current;
        const { file: _file, ...rest } = current;
        return { ...rest, attachments: shown };
      });
    }
    // Messages of others came between: the cursor waits below them until a sync brings them.
    if ((TimelineStore.getTimeline(item.chatId)?.cursor ?? seq) < seq) scheduleSync();
    const big = BigInt(seq);
    ChatsStore.patch(item.chatId, (chat) =>
      chat.lastSeq >= big && chat.lastReadSeq >= big
        ? chat
        : { ...chat, lastSeq: chat.lastSeq > big ? chat.lastSeq : big, lastReadSeq: chat.lastReadSeq > big ? chat.lastReadSeq : big },
    );
    context.settled?.(item, { seq, id, time });
  } catch (error) {
    // Ended with its session, or its second upload cancelled: nothing more is done here.
    if (error instanceof SessionEnded || isAbort(error)) return;
    if (isOfflineError(error)) context.keep(queued(), 'offline');
    else failItem(item, sendErrorKey(error), context);
  } finally {
    underWay.delete(item.key);
  }
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

/**
 * Uploads the item's file (encrypted when the chat will be) and sends it, holding the item's send
 * lock. Answers false, having done nothing, while another tab sends the same item.
 */
export function uploadAndSend(item: TimelineItem, context: SendContext): Promise<boolean> {
  return whileSending(item.key, () => uploadThenSend(item, context), context);
}

async function uploadThenSend(item: TimelineItem, context: SendContext): Promise<void> {
  const bound = boundToSession();
  const file = item.file;
  if (!file) return sendNow(item, [], [], context);
  if (file.size > MAX_UPLOAD_BYTES) {
    failItem(item, 'send.tooBig', context);
    return;
  }
  // Older sends of the chat wait: this one waits with them, its upload included.
  if (context.waiting(item)) {
    context.keep({ draft: item }, 'behind');
    return;
  }
  underWay.add(item.key);
  const abort = new AbortController();
  uploadsInFlight.set(item.key, abort);
  let reported = 0;
  const onProgress = (fraction: number) => {
    if (fraction - reported < PROGRESS_STEP && fraction !== 1) return;
    reported = fraction;
    patchItem(item.chatId, item.key, { progress: fraction });
  };
  let ids: string[];
  let sealed: SealedAttachment[] = [];
  let uploaded: Attachment[] | undefined;
  try {
    if (await e2ee().prepare(item.chatId)) {
      ({ ids, sealed, uploaded } = await uploadEncrypted(item, file, onProgress, abort.signal));
    } else {
      const upload = fileUpload(item, file);
      const plain = await getUploads().plain(upload.file, upload.meta, onProgress, abort.signal);
      ids = [plain.id];
      uploaded = [plain];
    }
  } catch (error) {
    if (isAbort(error) || !bound()) return;
    if (isOfflineError(error)) context.keep({ draft: item }, 'offline');
    else failItem(item, sendErrorKey(error), context);
    return;
  } finally {
    uploadsInFlight.delete(item.key);
    underWay.delete(item.key);
  }
  if (!bound()) return;
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return rest;
  });
  await sendNow(item, ids, sealed, context, uploaded, bound);
}

/** The item's file as an upload takes it, with what the upload records of it. */
function fileUpload(item: TimelineItem, file: Blob) {
  const attachment = item.attachments[0];
  return {
    file: file instanceof File ? file : new File([file], attachment?.name ?? 'file', { type: attachment?.mime ?? '' }),
    kind: attachment?.kind ?? 'file',
    meta: { width: attachment?.width ?? 0, height: attachment?.height ?? 0, durationMs: item.durationMs },
  };
}

/** Uploads the item's file encrypted: the ids the message names, the sealed keys and what the sent item shows. */
async function uploadEncrypted(item: TimelineItem, file: Blob, onProgress: (fraction: number) => void, signal: AbortSignal) {
  const upload = fileUpload(item, file);
  const result = await getUploads().encrypted(upload.file, upload.kind, upload.meta, onProgress, signal);
  return { ids: [result.attachment.id], sealed: [result.sealed], uploaded: [sentEncrypted(result.attachment, result.sealed)] };
}

/**
 * An encrypted upload as the sent item shows it from now on: the server's id and links with the
 * key and what only the sealed message tells (name, type, size), as a received one has them, so
 * that forwarding it names an attachment the server knows.
 */
function sentEncrypted(stored: Attachment, sealed: SealedAttachment): Attachment {
  return create(AttachmentSchema, { ...(sealed as Attachment), id: stored.id, url: stored.url, thumbUrl: stored.thumbUrl, encrypted: true });
}

/** Aborts the upload of an item that is being cancelled. */
export function abortUpload(key: string): void {
  uploadsInFlight.get(key)?.abort();
  uploadsInFlight.delete(key);
}

/** A local item for a file, with one synthesized attachment pointing at a local object URL. */
export function withFileAttachment(
  item: TimelineItem,
  file: File,
  kind: string,
  meta: { width: number; height: number; durationMs?: number },
): TimelineItem {
  const url = localUrl(file, item.chatId, item.clientMsgId);
  const attachment = create(AttachmentSchema, {
    id: item.key,
    mime: file.type,
    size: BigInt(file.size),
    name: file.name,
    url,
    thumbUrl: kind === 'image' ? url : '',
    width: meta.width,
    height: meta.height,
    kind,
    durationMs: BigInt(meta.durationMs ?? 0),
  });
  return { ...item, file, progress: 0, attachments: [attachment], ...(meta.durationMs !== undefined ? { durationMs: meta.durationMs } : {}) };
}

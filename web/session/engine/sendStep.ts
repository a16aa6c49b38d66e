// One send of a local item: the optional upload of its file (encrypted when the chat will be),
// sealing by the encryption manager, the `messageNew` request (or the REST send while the socket
// is down), and the confirmed item. An offline-class failure is handed to `context.keep` (the
// outbox); any other marks the item failed. The queue that calls this step lives in ./outbox.
import { create } from '@bufbuild/protobuf';
import { WsError, bytesToBase64 } from '../api';
import { AttachmentSchema, ContentType, MessageNewSchema, RealtimeConnection, type MessageNew } from '../realtime';
import { ChatsStore } from './chatsStore';
import { restContentTypeName } from './content';
import { e2ee, type SealedAttachment } from './e2eeBridge';
import { scheduleSync } from './lifecycle';
import { getUploads } from './mediaUpload';
import { postMessage } from './messagesApi';
import { errorCode, isOfflineError, sendErrorKey } from './sendErrors';
import { markSent, patchItems, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export const MAX_UPLOAD_BYTES = 26_214_400;
const PROGRESS_STEP = 0.01;

/** A send that waits for the connection: the item, and what of it is already uploaded. */
export interface QueuedSend {
  draft: TimelineItem;
  attachmentIds?: string[];
  sealed?: SealedAttachment[];
}

/** What the step needs from its caller's queue. */
export interface SendContext {
  /** Keeps a send that failed for want of a connection. */
  keep(entry: QueuedSend): void;
}

const uploadsInFlight = new Map<string, AbortController>();

export function patchItem(chatId: string, key: string, patch: Partial<TimelineItem> | ((item: TimelineItem) => TimelineItem)): void {
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.key === key, patch));
}

function failItem(item: TimelineItem, errorKey: string): void {
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return { ...rest, status: 'failed', error: errorKey };
  });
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

async function deliver(message: MessageNew): Promise<Confirmation> {
  if (RealtimeConnection.connected) {
    const reply = await RealtimeConnection.request({ case: 'messageNew', value: message });
    if (reply.payload.case !== 'ack') throw new WsError('unexpected_reply', 'unexpected reply');
    const ack = reply.payload.value;
    return { seq: Number(ack.seq), id: ack.messageId, time: Number(ack.serverTimeMs) || Date.now() };
  }
  const stored = await postMessage(message.chatId, restSendBody(message));
  return { seq: Number(stored.seq), id: stored.id, time: Number(stored.createdAtMs) || Date.now() };
}

const RECOVERABLE = new Set(['mls_stale', 'e2e_required']);

/** Sends a local item (already uploaded when it has a file) and confirms it. */
export async function sendItem(
  item: TimelineItem,
  attachmentIds: string[],
  sealed: SealedAttachment[],
  context: SendContext,
): Promise<void> {
  const message = create(MessageNewSchema, {
    chatId: item.chatId,
    clientMsgId: item.clientMsgId,
    content: item.content,
    contentType: item.type,
    replyToSeq: BigInt(item.replyToSeq),
    attachmentIds,
  });
  try {
    let outgoing: MessageNew;
    let confirmation: Confirmation;
    try {
      outgoing = await e2ee().seal(message, sealed);
      confirmation = await deliver(outgoing);
    } catch (error) {
      const code = errorCode(error);
      if (!code || !RECOVERABLE.has(code)) throw error;
      await e2ee().recover(item.chatId);
      outgoing = await e2ee().seal(message, sealed);
      confirmation = await deliver(outgoing);
    }
    const { seq, id, time } = confirmation;
    if (outgoing.contentType === ContentType.MLS) await e2ee().sent(item.chatId, item.clientMsgId, seq, id, time);
    TimelineStore.update(item.chatId, (t) => markSent(t, item.key, seq, id, time));
    // Messages of others came between: the cursor waits below them until a sync brings them.
    if ((TimelineStore.getTimeline(item.chatId)?.cursor ?? seq) < seq) scheduleSync();
    const big = BigInt(seq);
    ChatsStore.patch(item.chatId, (chat) =>
      chat.lastSeq >= big && chat.lastReadSeq >= big
        ? chat
        : { ...chat, lastSeq: chat.lastSeq > big ? chat.lastSeq : big, lastReadSeq: chat.lastReadSeq > big ? chat.lastReadSeq : big },
    );
  } catch (error) {
    if (isOfflineError(error)) context.keep({ draft: item, attachmentIds, sealed });
    else failItem(item, sendErrorKey(error));
  }
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

/** Uploads the item's file (encrypted when the chat will be) and sends it. */
export async function uploadAndSend(item: TimelineItem, context: SendContext): Promise<void> {
  const file = item.file;
  if (!file) return sendItem(item, [], [], context);
  if (file.size > MAX_UPLOAD_BYTES) {
    failItem(item, 'send.tooBig');
    return;
  }
  const abort = new AbortController();
  uploadsInFlight.set(item.key, abort);
  let reported = 0;
  const onProgress = (fraction: number) => {
    if (fraction - reported < PROGRESS_STEP && fraction !== 1) return;
    reported = fraction;
    patchItem(item.chatId, item.key, { progress: fraction });
  };
  const attachment = item.attachments[0];
  const meta = { width: attachment?.width ?? 0, height: attachment?.height ?? 0, durationMs: item.durationMs };
  const asFile = file instanceof File ? file : new File([file], attachment?.name ?? 'file', { type: attachment?.mime ?? '' });
  let ids: string[];
  let sealed: SealedAttachment[] = [];
  try {
    if (await e2ee().prepare(item.chatId)) {
      const result = await getUploads().encrypted(asFile, attachment?.kind ?? 'file', meta, onProgress, abort.signal);
      ids = [result.attachment.id];
      sealed = [result.sealed];
    } else {
      ids = [(await getUploads().plain(asFile, meta, onProgress, abort.signal)).id];
    }
  } catch (error) {
    uploadsInFlight.delete(item.key);
    if (isAbort(error)) return;
    if (isOfflineError(error)) context.keep({ draft: item });
    else failItem(item, sendErrorKey(error));
    return;
  }
  uploadsInFlight.delete(item.key);
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return rest;
  });
  await sendItem(item, ids, sealed, context);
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
  const url = URL.createObjectURL(file);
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

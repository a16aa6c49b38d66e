// From the composer to the server: a local item shown at once, an optional upload, sealing by the
// encryption manager, the `messageNew` request (or the REST send while the socket is down), and
// the confirmed item. Offline-class failures go to the outbox.
import { create } from '@bufbuild/protobuf';
import { ChatsStore } from './chatsStore';
import { contentTypeForFile, pollContent, restContentTypeName, utf8, voiceFile } from './content';
import { e2ee, type SealedAttachment } from './e2eeBridge';
import { WsError } from './errors';
import { getUploads } from './mediaUpload';
import { MeStore } from './meStore';
import { postMessage } from './messagesApi';
import { Outbox } from './outbox';
import { RealtimeConnection } from './realtimeConnection';
import { bytesToBase64 } from './base64';
import { errorCode, isOfflineError, sendErrorText } from './sendErrors';
import { markSent, patchItems, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';
import { AttachmentSchema, ContentType, MessageNewSchema, type MessageNew } from './wire';
import { translate } from '../core/i18n';

export const MAX_UPLOAD_BYTES = 26_214_400;
export const TYPING_THROTTLE_MS = 3_000;
const PROGRESS_STEP = 0.01;

const uploadsInFlight = new Map<string, AbortController>();

function uuid(): string {
  return crypto.randomUUID();
}

/** A local item for the current user; null without a current user. */
export function newPendingItem(chatId: string, type: ContentType, text: string, replyToSeq: number): TimelineItem | null {
  const me = MeStore.getMe();
  if (!me) return null;
  const clientMsgId = uuid();
  return {
    key: `c${clientMsgId}`,
    chatId,
    seq: 0,
    id: '',
    senderId: me.id,
    senderName: me.displayName,
    clientMsgId,
    type,
    content: utf8(text),
    text,
    replyToSeq,
    createdAt: Date.now(),
    editedAt: 0,
    deleted: false,
    attachments: [],
    forwarded: false,
    forwardCount: 0,
    reactions: [],
    votes: [],
    status: 'sending',
  };
}

function appendItem(item: TimelineItem): void {
  TimelineStore.update(item.chatId, (t) => ({ ...t, items: [...t.items, item] }));
}

function patchItem(chatId: string, key: string, patch: Partial<TimelineItem> | ((item: TimelineItem) => TimelineItem)): void {
  TimelineStore.update(chatId, (t) => patchItems(t, (item) => item.key === key, patch));
}

function failItem(item: TimelineItem, error: unknown): void {
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return { ...rest, status: 'failed', error: sendErrorText(error) };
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
export async function sendItem(item: TimelineItem, attachmentIds: string[], sealed: SealedAttachment[] = []): Promise<void> {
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
    const big = BigInt(seq);
    ChatsStore.patch(item.chatId, (chat) =>
      chat.lastSeq >= big && chat.lastReadSeq >= big
        ? chat
        : { ...chat, lastSeq: chat.lastSeq > big ? chat.lastSeq : big, lastReadSeq: chat.lastReadSeq > big ? chat.lastReadSeq : big },
    );
  } catch (error) {
    if (isOfflineError(error)) Outbox.add({ draft: item, attachmentIds, sealed });
    else failItem(item, error);
  }
}

export async function sendText(chatId: string, text: string, replyToSeq = 0): Promise<void> {
  const trimmed = text.trim();
  if (trimmed === '') return;
  const item = newPendingItem(chatId, ContentType.TEXT, trimmed, replyToSeq);
  if (!item) return;
  appendItem(item);
  await sendItem(item, []);
}

export async function sendPoll(chatId: string, poll: { question: string; options: string[]; multiple: boolean }): Promise<void> {
  const item = newPendingItem(chatId, ContentType.POLL, '', 0);
  if (!item) return;
  const withContent = { ...item, content: pollContent(poll) };
  appendItem(withContent);
  await sendItem(withContent, []);
}

// ---- files ----

function fileItem(chatId: string, file: File, type: ContentType, kind: string, caption: string, replyToSeq: number, meta: { width: number; height: number; durationMs?: number }): TimelineItem | null {
  const item = newPendingItem(chatId, type, caption, replyToSeq);
  if (!item) return null;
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

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

/** Uploads the item's file (encrypted when the chat will be) and sends it. */
export async function uploadAndSend(item: TimelineItem): Promise<void> {
  const file = item.file;
  if (!file) return sendItem(item, []);
  if (file.size > MAX_UPLOAD_BYTES) {
    patchItem(item.chatId, item.key, (current) => {
      const { progress: _progress, ...rest } = current;
      return { ...rest, status: 'failed', error: translate('send.tooBig') };
    });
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
    if (isOfflineError(error)) Outbox.add({ draft: item });
    else failItem(item, error);
    return;
  }
  uploadsInFlight.delete(item.key);
  patchItem(item.chatId, item.key, (current) => {
    const { progress: _progress, ...rest } = current;
    return rest;
  });
  await sendItem(item, ids, sealed);
}

/** One message per file, all started together; the caption and the reply go with the first. */
export async function sendFiles(chatId: string, files: File[], caption = '', replyToSeq = 0, probe?: (file: File) => Promise<{ width: number; height: number }>): Promise<void> {
  const trimmed = caption.trim();
  await Promise.all(
    files.map(async (file, i) => {
      const { type, kind } = contentTypeForFile(file.type);
      const size = probe ? await probe(file).catch(() => ({ width: 0, height: 0 })) : { width: 0, height: 0 };
      const item = fileItem(chatId, file, type, kind, i === 0 ? trimmed : '', i === 0 ? replyToSeq : 0, size);
      if (!item) return;
      appendItem(item);
      await uploadAndSend(item);
    }),
  );
}

export async function sendVoice(chatId: string, blob: Blob, durationMs: number, replyToSeq = 0): Promise<void> {
  const { name, mime } = voiceFile(blob.type, uuid());
  const file = new File([blob], name, { type: mime });
  const item = fileItem(chatId, file, ContentType.AUDIO, 'audio', '', replyToSeq, { width: 0, height: 0, durationMs });
  if (!item) return;
  appendItem(item);
  await uploadAndSend(item);
}

// ---- item actions ----

export function removeItem(chatId: string, key: string): void {
  TimelineStore.update(chatId, (t) => {
    const items = t.items.filter((item) => item.key !== key || item.seq !== 0);
    return items.length === t.items.length ? t : { ...t, items };
  });
}

export function cancelSend(chatId: string, key: string): void {
  uploadsInFlight.get(key)?.abort();
  uploadsInFlight.delete(key);
  Outbox.forget(key);
  removeItem(chatId, key);
}

/**
 * A failed file item is uploaded and sent again as the same item. Any other failed item is
 * replaced by a new one (new client id) of the same type and content: a poll stays a poll.
 */
export async function retrySend(chatId: string, key: string): Promise<void> {
  const item = TimelineStore.getTimeline(chatId)?.items.find((i) => i.key === key);
  if (!item || item.status !== 'failed') return;
  if (item.file) {
    patchItem(chatId, key, (current) => {
      const { error: _error, ...rest } = current;
      return { ...rest, status: 'sending', progress: 0 };
    });
    const fresh = TimelineStore.getTimeline(chatId)?.items.find((i) => i.key === key);
    if (fresh) await uploadAndSend(fresh);
    return;
  }
  removeItem(chatId, key);
  const next = newPendingItem(chatId, item.type, item.text, item.replyToSeq);
  if (!next) return;
  const copy = { ...next, content: item.content };
  appendItem(copy);
  await sendItem(copy, []);
}

// ---- typing ----

let lastTypingSent = Number.NEGATIVE_INFINITY;

/** "Typing" at most every 3 s (across chats); "stopped" always, and it lets the next "typing" out at once. */
export function notifyTyping(chatId: string, on: boolean, now: number = Date.now()): void {
  if (on) {
    if (now - lastTypingSent < TYPING_THROTTLE_MS) return;
    lastTypingSent = now;
  } else {
    lastTypingSent = Number.NEGATIVE_INFINITY;
  }
  RealtimeConnection.notify({ case: 'typing', value: { chatId, isTyping: on } });
}

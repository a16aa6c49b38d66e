// What the composer calls: texts, polls, files and voice notes become local items shown at once and
// are sent through the send step with the outbox as its queue; cancel, retry and remove act on
// local items; typing notices are throttled.
import { RealtimeConnection, ContentType } from '../realtime';
import { contentTypeForFile, pollContent, utf8, voiceFile } from './content';
import { MeStore } from './meStore';
import { Outbox } from './outbox';
import { abortUpload, patchItem, sendItem, uploadAndSend, withFileAttachment } from './sendStep';
import { withoutLocalItem, type TimelineItem } from './timeline';
import { TimelineStore } from './timelineStore';

export { MAX_UPLOAD_BYTES, restSendBody } from './sendStep';
export const TYPING_THROTTLE_MS = 3_000;

function uuid(): string {
  return crypto.randomUUID();
}

let lastCreatedAt = 0;

/** Now, but later than every item made before in this page: items keep the order they were made in. */
function creationTime(): number {
  lastCreatedAt = Math.max(Date.now(), lastCreatedAt + 1);
  return lastCreatedAt;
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
    createdAt: creationTime(),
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
  Outbox.itemAdded();
}

export async function sendText(chatId: string, text: string, replyToSeq = 0): Promise<void> {
  const trimmed = text.trim();
  if (trimmed === '') return;
  const item = newPendingItem(chatId, ContentType.TEXT, trimmed, replyToSeq);
  if (!item) return;
  appendItem(item);
  await sendItem(item, [], [], Outbox);
}

export async function sendPoll(chatId: string, poll: { question: string; options: string[]; multiple: boolean }): Promise<void> {
  const item = newPendingItem(chatId, ContentType.POLL, '', 0);
  if (!item) return;
  const withContent = { ...item, content: pollContent(poll) };
  appendItem(withContent);
  await sendItem(withContent, [], [], Outbox);
}

// ---- files ----

function fileItem(
  chatId: string,
  file: File,
  type: ContentType,
  kind: string,
  caption: string,
  replyToSeq: number,
  meta: { width: number; height: number; durationMs?: number },
): TimelineItem | null {
  const item = newPendingItem(chatId, type, caption, replyToSeq);
  return item ? withFileAttachment(item, file, kind, meta) : null;
}

/** One message per file, all started together; the caption and the reply go with the first. */
export async function sendFiles(
  chatId: string,
  files: File[],
  caption = '',
  replyToSeq = 0,
  probe?: (file: File) => Promise<{ width: number; height: number }>,
): Promise<void> {
  const trimmed = caption.trim();
  await Promise.all(
    files.map(async (file, i) => {
      const { type, kind } = contentTypeForFile(file.type);
      const size = probe ? await probe(file).catch(() => ({ width: 0, height: 0 })) : { width: 0, height: 0 };
      const item = fileItem(chatId, file, type, kind, i === 0 ? trimmed : '', i === 0 ? replyToSeq : 0, size);
      if (!item) return;
      appendItem(item);
      await uploadAndSend(item, Outbox);
    }),
  );
}

export async function sendVoice(chatId: string, blob: Blob, durationMs: number, replyToSeq = 0): Promise<void> {
  const { name, mime } = voiceFile(blob.type, uuid());
  const file = new File([blob], name, { type: mime });
  const item = fileItem(chatId, file, ContentType.AUDIO, 'audio', '', replyToSeq, { width: 0, height: 0, durationMs });
  if (!item) return;
  appendItem(item);
  await uploadAndSend(item, Outbox);
}

// ---- item actions ----

export function removeItem(chatId: string, key: string): void {
  TimelineStore.update(chatId, (t) => withoutLocalItem(t, key));
}

export function cancelSend(chatId: string, key: string): void {
  abortUpload(key);
  // Removed first: the queue writes what the timelines show, now without it.
  removeItem(chatId, key);
  Outbox.forget(key, chatId);
}

/**
 * A failed file item is uploaded and sent again as the same item. Any other failed item moves to
 * the end of its chat and is sent again under its own client id: when the first attempt was stored
 * but its answer was lost, the server takes the retry for the same message, not a second copy.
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
    if (fresh) await uploadAndSend(fresh, Outbox);
    return;
  }
  removeItem(chatId, key);
  const { error: _error, ...rest } = item;
  const again: TimelineItem = { ...rest, status: 'sending', createdAt: creationTime() };
  appendItem(again);
  await sendItem(again, [], [], Outbox);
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

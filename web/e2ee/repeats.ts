// A resend the server stored twice: the same message (one sender, one client message id) at two
// seqs, as when the server kept a message and still refused it, and the sender sealed it again.
// It shows once, at the first seq that holds it, on every device alike (edits, reactions and
// replies of both sides then name the same row). The decision comes from the stored opened
// records, so it holds after a reload.
import { create } from '@bufbuild/protobuf';
import { ContentType, MessageSchema, REPEAT_MARK, type Message } from '../session';
import { rowKey, type ManagerCore } from './core';
import { messageKey, type OpenedRecord } from './opened';

/** For each message of the chat known by its client message id: the first seq holding it. */
export function firstSeqs(opened: ReadonlyMap<string, OpenedRecord>, chatId: string): Map<string, number> {
  const prefix = `${chatId}/`;
  const first = new Map<string, number>();
  for (const [key, record] of opened) {
    if (!key.startsWith(prefix) || (record.s === 'ok' && record.ack)) continue;
    const id = messageKey(record);
    if (id === '') continue;
    const seq = Number(key.slice(prefix.length));
    const held = first.get(id);
    if (held === undefined || seq < held) first.set(id, seq);
  }
  return first;
}

/** The row at `seq` of the chat, as the timeline takes a row that repeats a message shown elsewhere. */
export function repeatRow(chatId: string, seq: number, senderId: string): Message {
  return create(MessageSchema, { chatId, seq: BigInt(seq), senderId, contentType: ContentType.MLS, content: REPEAT_MARK });
}

/**
 * After a message of the chat was stored at `seq`: every row that repeats it at another seq than
 * the first leaves the screen. Answers whether the message at `seq` is itself such a repeat.
 */
export function settleRepeats(m: ManagerCore, chatId: string, seq: number): boolean {
  const id = messageKey(m.state.opened.get(rowKey(chatId, seq)));
  if (id === '') return false;
  const first = firstSeqs(m.state.opened, chatId).get(id);
  if (first === undefined) return false;
  const prefix = `${chatId}/`;
  const repeats: Message[] = [];
  for (const [key, record] of m.state.opened) {
    if (!key.startsWith(prefix) || messageKey(record) !== id) continue;
    const at = Number(key.slice(prefix.length));
    if (at !== first && record.s === 'ok') repeats.push(repeatRow(chatId, at, record.m.senderId));
  }
  if (repeats.length > 0) m.emit(chatId, repeats, false);
  return seq !== first;
}

/** The message this device holds of (sender, client message id) at another seq of the chat, if any. */
export function sameMessageElsewhere(m: ManagerCore, chatId: string, seq: number, senderId: string, clientMsgId: string): Message | undefined {
  if (clientMsgId === '') return undefined;
  const id = `${senderId}\n${clientMsgId}`;
  const prefix = `${chatId}/`;
  for (const [key, record] of m.state.opened) {
    if (key.startsWith(prefix) && key !== rowKey(chatId, seq) && messageKey(record) === id && record.s === 'ok') return record.m;
  }
  return undefined;
}

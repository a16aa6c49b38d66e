// What the timeline shows of encrypted history: the rows as opened here, the stored opened
// messages of a range, and the messages imported from the phone.
import { E2eeError, type Message } from '../session';
import { rowKey, type ManagerCore } from './core';
import { importedFitsRow } from './history/binding';
import { messageKey, storedOpened, viewRows, type OpenedRecord } from './opened';
import { firstSeqs } from './repeats';
import { bindImported, encryptionStart, groupBound, sentAfterJoin, sentBeforeJoin, unprocessed } from './receiving';

/**
 * The rows as the timeline takes them, each as the view policy decides from what this device
 * stored for it and knows for itself. A message from the phone shows only for a row the device
 * knows came before it joined; a row below the cursor that the device never processed and never
 * will shows "early" only then, and is undecryptable here otherwise.
 */
export function view(m: ManagerCore, rows: Message[], answer: Message[] = rows): Message[] {
  const s = m.state;
  for (const row of rows) bindImported(m, row);
  // Once per chat and answer: the opened records are not to be walked for every row.
  const firsts = new Map<string, Map<string, number>>();
  const firstsOf = (chatId: string) => {
    let found = firsts.get(chatId);
    if (!found) firsts.set(chatId, (found = firstSeqs(s.opened, chatId)));
    return found;
  };
  return viewRows(
    rows,
    {
      me: m.deps.userId(),
      opened: (chatId, seq) => s.opened.get(rowKey(chatId, seq)),
      ownCopy: (clientMsgId) => s.own.get(clientMsgId)?.m,
      cursor: (chatId) => s.chats.peek(chatId)?.cursor,
      from: (chatId) => encryptionStart(m, chatId),
      bound: (chatId) => groupBound(m, chatId),
      toProcess: (row) => s.chats.peek(row.chatId)?.pending.has(Number(row.seq)) === true || unprocessed(m, row),
      beforeJoin: (row) => sentBeforeJoin(m, row),
      firstSeq: (chatId, key) => firstsOf(chatId).get(key),
    },
    answer,
  );
}

/**
 * Messages from the phone, stored as opened (marked as imported) where this device has not dealt
 * with the row itself, or found it early; never over a row it found "failed" (a row of its own
 * epochs is not history). A row already waiting here must fit, and the message shows only when
 * that row was sent before this device joined; otherwise it waits for the row's outcome. Those of
 * an `awaitRow` entry are not shown now: their server row is not on screen yet, and they show
 * once it arrives and ends early. Answers how many were new. One pass over the messages, so that
 * a part of any size costs its length.
 */
export async function importHistory(
  m: ManagerCore,
  list: Array<{ chatId: string; messages: Message[]; awaitRow?: boolean }>,
): Promise<number> {
  if (!m.state.idb) throw new E2eeError('not ready');
  const records = new Map<string, OpenedRecord>();
  const shown = new Map<string, Message[]>();
  for (const { chatId, messages, awaitRow } of list) {
    const pending = m.state.chats.peek(chatId)?.pending;
    let show: Message[] | undefined;
    for (const message of messages) {
      const seq = Number(message.seq);
      if (message.chatId !== chatId || seq <= 0) continue;
      const key = rowKey(chatId, seq);
      const found = m.state.opened.get(key);
      if (found?.s === 'ok' || found?.s === 'failed') continue;
      const row = pending?.get(seq);
      if (row && !importedFitsRow(message, row)) continue;
      records.set(key, found ? { s: 'ok', m: message, phone: true, replaced: found.s } : { s: 'ok', m: message, phone: true });
      if (awaitRow || sentAfterJoin(m, chatId, seq) || (!found && row && !sentBeforeJoin(m, row))) continue;
      show ??= shown.get(chatId) ?? [];
      show.push(message);
    }
    if (show) shown.set(chatId, show);
  }
  if (records.size === 0) return 0;
  // Known before the write completes, so that a row processed meanwhile leaves the record alone;
  // a write that fails puts back what was known.
  const previous = new Map<string, OpenedRecord | undefined>();
  for (const [key, record] of records) {
    previous.set(key, m.state.opened.get(key));
    m.state.opened.set(key, record);
  }
  try {
    await m.write((tx) => {
      for (const [key, record] of records) tx.put('opened', key, storedOpened(record));
    });
  } catch (error) {
    for (const [key, record] of previous) {
      if (record) m.state.opened.set(key, record);
      else m.state.opened.delete(key);
    }
    throw error;
  }
  for (const [chatId, messages] of shown) m.emitImported(chatId, messages);
  return records.size;
}

/**
 * The stored opened messages of a chat with after < seq < before: the `limit` highest, ascending.
 * A message from the phone counts only at or below `serverStart`, where the server holds no row
 * for this device; above it, it stands only for the server's row, and shows when that row does.
 */
export function openedBefore(m: ManagerCore, chatId: string, before: number, after: number, limit: number, serverStart: number): Message[] {
  const prefix = `${chatId}/`;
  const found: Message[] = [];
  const firsts = firstSeqs(m.state.opened, chatId);
  for (const [key, record] of m.state.opened) {
    if (record.s !== 'ok' || !key.startsWith(prefix)) continue;
    const seq = Number(key.slice(prefix.length));
    const first = firsts.get(messageKey(record));
    if (first !== undefined && first < seq) continue; // a repeat of a message shown at its first seq
    if (seq > after && seq < before && !record.ack && (!record.phone || seq <= serverStart)) found.push(record.m);
  }
  found.sort((a, b) => Number(a.seq - b.seq));
  return found.slice(Math.max(0, found.length - limit));
}

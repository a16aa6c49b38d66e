// What this device knows of a chat's rows: which it dealt with and which wait (the pending rows and
// the cursor), which came before or after it joined, where the chat's encryption starts; a row
// that comes back as the own message an `Ack` placed; fetching the rows after a seq and filing them.
import { ContentType, type Message } from '../session';
import { GAP_FETCH_LIMIT, GAP_FETCH_REQUESTS, rowKey, type ManagerCore } from './core';
import { importedFitsRow } from './history/binding';
import { mlsMessageEpoch } from './mlsHeader';
import { lowerFrom, raiseCursor as raiseRecordCursor } from './chatRecord';
import { isMlsRow, lowerStart, ownEcho as isOwnEcho, storedOpened, type OpenedRecord } from './opened';

export function pendingOf(m: ManagerCore, chatId: string): Map<number, Message> {
  return m.state.chats.of(chatId).pending;
}

/**
 * The device knows the row was sent before it joined the chat's group, so it can never be opened
 * here and its words may come from the phone: it lies below the seq at which the device joined,
 * and its header names an earlier epoch. The header is the server's to write: it never decides
 * alone. (A device that joined before the join's seq was kept has only the epoch to go by.)
 */
export function sentBeforeJoin(m: ManagerCore, row: Message): boolean {
  const record = m.state.chats.peek(row.chatId);
  const epoch = mlsMessageEpoch(row.content);
  if (epoch === null || epoch >= (record?.joinedEpoch ?? 0)) return false;
  return record?.joinedSeq === undefined || Number(row.seq) < record.joinedSeq;
}

/** The device knows the row came after it joined: it reads such rows itself, the phone never speaks for them. */
export function sentAfterJoin(m: ManagerCore, chatId: string, seq: number): boolean {
  const joinedSeq = m.state.chats.peek(chatId)?.joinedSeq;
  return joinedSeq !== undefined && seq >= joinedSeq;
}

/**
 * Whether a message from the phone may stand for the row: history exists only for what was said
 * before this device could read the chat, so the row must end "early" here. A row of an epoch this
 * device holds keys for that fails to open is not history. Until the row is processed, it may.
 */
function phoneMayStand(m: ManagerCore, record: OpenedRecord, row: Message): boolean {
  if (record.s !== 'ok' || !importedFitsRow(record.m, row) || record.replaced === 'failed') return false;
  if (record.replaced === 'early' || sentBeforeJoin(m, row)) return true;
  return m.state.chats.peek(row.chatId)?.pending?.has(Number(row.seq)) === true || unprocessed(m, row);
}

/** The row is this user's own message of that client message id. */
const ownEcho = (m: ManagerCore, own: Message, row: Message) => isOwnEcho(m.deps.userId(), own, row);

/**
 * The server's row meets what this device holds for its seq from elsewhere. A message from the
 * phone stays only while it may stand for the row (`phoneMayStand`); otherwise it is dropped and
 * what this device had found of the row comes back. An own message placed at the seq of the
 * server's `Ack` becomes final when the row comes back as this user's own; its kept copy goes
 * then. Memory changes at once, the disk in order with the row's later records.
 */
export function bindImported(m: ManagerCore, row: Message): void {
  const key = rowKey(row.chatId, Number(row.seq));
  const record = m.state.opened.get(key);
  if (record?.s !== 'ok') return;
  if (record.ack) {
    if (!ownEcho(m, record.m, row)) return;
    const clientMsgId = record.m.clientMsgId;
    m.state.opened.set(key, { s: 'ok', m: record.m, sealedId: true });
    m.state.own.delete(clientMsgId);
    const final = storedOpened({ s: 'ok', m: record.m, sealedId: true });
    m.quietly(
      m.write((tx) => {
        tx.put('opened', key, final);
        tx.del('own', clientMsgId);
      }),
      'own echo',
    );
    return;
  }
  if (!record.phone || phoneMayStand(m, record, row)) return;
  m.deps.log('history dropped', row.chatId, Number(row.seq));
  const replaced = record.replaced;
  if (replaced) {
    m.state.opened.set(key, { s: replaced });
    m.quietly(m.write((tx) => tx.put('opened', key, { s: replaced })), 'history drop');
  } else {
    m.state.opened.delete(key);
    m.quietly(m.write((tx) => tx.del('opened', key)), 'history drop');
  }
}

/**
 * Whether this device dealt with the row itself (opened it, or found it failed or early). A
 * message from the phone does not count, nor an own message at the seq an `Ack` named: the row is
 * still processed, and what the device makes of it takes their place.
 */
export function dealtWithHere(m: ManagerCore, chatId: string, seq: number): boolean {
  const record = m.state.opened.get(rowKey(chatId, seq));
  return record !== undefined && !(record.s === 'ok' && (record.phone || record.ack));
}

/** Whether a row still has to be processed by this device. */
export function unprocessed(m: ManagerCore, row: Message): boolean {
  const seq = Number(row.seq);
  if (row.deleted || dealtWithHere(m, row.chatId, seq)) return false;
  if (seq > (m.state.chats.peek(row.chatId)?.cursor ?? 0)) return true;
  // Below where this session first placed the cursor nothing was processed yet: a message that
  // arrives there after all (a sync that a push overtook) is still opened.
  const floor = m.state.chats.peek(row.chatId)?.floor;
  return floor !== undefined && seq <= floor && row.contentType === ContentType.MLS;
}

export function markEncrypted(m: ManagerCore, chatId: string, seq: number): void {
  if (!lowerFrom(m.state.chats.of(chatId), seq)) return;
  m.deps.status.markEncrypted(chatId, seq);
  m.quietly(m.write((tx) => tx.put('meta', `from:${chatId}`, seq)), 'from');
}

/**
 * The server says the chat has a group. Before this device meets the chat's first MLS row, that
 * is all it knows: plaintext after the chat's present last row came after the group began.
 */
export function noteServerGroup(m: ManagerCore, chatId: string): void {
  const record = m.state.chats.of(chatId);
  if (record.groupSeenAt !== undefined) return;
  const last = Number(m.deps.chat(chatId)?.lastSeq ?? 0n);
  if (last > 0) record.groupSeenAt = last;
}

/**
 * The lowest seq known to carry an MLS row of the chat: the stored start, or the lowest MLS row
 * the timeline shows (all there is when no device could be opened in this tab).
 */
export function encryptionStart(m: ManagerCore, chatId: string): number | undefined {
  return lowerStart(m.state.chats.peek(chatId)?.from, m.encryptedHint(chatId) ?? undefined);
}

/** Where plaintext is refused from while no MLS row of the chat is known: after the group the server named. */
export function groupBound(m: ManagerCore, chatId: string): number | undefined {
  const seen = m.state.chats.peek(chatId)?.groupSeenAt;
  return seen === undefined ? undefined : seen + 1;
}

/** Whether the chat is known to be encrypted: a start, a group the server named, or MLS rows on screen. */
export function knownEncrypted(m: ManagerCore, chatId: string): boolean {
  const record = m.state.chats.peek(chatId);
  return record?.from !== undefined || record?.groupSeenAt !== undefined || m.encryptedHint(chatId) !== null;
}

export async function setCursorAtLeast(m: ManagerCore, chatId: string, seq: number): Promise<void> {
  const current = m.state.chats.peek(chatId)?.cursor;
  if (current !== undefined && current >= seq) return;
  m.state.chats.of(chatId).cursor = seq;
  await m.write((tx) => tx.put('meta', `cursor:${chatId}`, seq));
}

export function raiseCursor(m: ManagerCore, chatId: string, seq: number): void {
  raiseRecordCursor(m.state.chats.of(chatId), seq);
}

/** The rows after `after` up to `upTo` (realtime `sync` pages, at most 50 requests). */
export async function fetchAfter(m: ManagerCore, chatId: string, after: number, upTo: number): Promise<Message[]> {
  const out: Message[] = [];
  let position = after;
  for (let request = 0; request < GAP_FETCH_REQUESTS && position < upTo; request++) {
    const chats = m.deps.chats();
    if (!chats.some((c) => c.id === chatId)) chats.push({ id: chatId, lastSeq: 0n, lastChangeSeq: 0n } as (typeof chats)[number]);
    const cursors = chats.map((c) => ({
      chatId: c.id,
      lastSeq: c.id === chatId ? BigInt(position) : c.lastSeq,
      lastChangeSeq: c.lastChangeSeq,
    }));
    const reply = await m.deps.request({ case: 'sync', value: { cursors, limit: GAP_FETCH_LIMIT, changes: false, confirmReceived: true } });
    if (reply.payload.case !== 'syncResult') break;
    const diff = reply.payload.value.chats.find((d) => d.chat?.id === chatId);
    if (!diff || diff.messages.length === 0) break;
    let advanced = false;
    for (const row of diff.messages) {
      const seq = Number(row.seq);
      if (seq > upTo) break;
      if (row.chatId !== chatId) continue; // a row that claims another chat is not this chat's
      out.push(row);
      if (seq > position) {
        position = seq;
        advanced = true;
      }
    }
    if (!diff.hasMore || !advanced) break;
  }
  return out;
}

export function fileFetched(m: ManagerCore, chatId: string, rows: Message[]): void {
  const pending = pendingOf(m, chatId);
  for (const row of rows) {
    if (row.chatId !== chatId || !isMlsRow(row)) continue;
    bindImported(m, row);
    if (unprocessed(m, row)) pending.set(Number(row.seq), row);
  }
}


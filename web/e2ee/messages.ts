// The message side of the encryption manager: whether a message goes out encrypted, sealing it
// (with a plaintext copy of one's own), side entries, and opening the MLS rows the server
// delivers, strictly in seq order per chat, into the `opened` records that keep encrypted history
// readable. A row that cannot be opened becomes a placeholder; it never stops the chat's queue.
import { create, toBinary } from '@bufbuild/protobuf';
import {
  ContentType,
  E2eContentSchema,
  E2eeError,
  MessageNewSchema,
  MessageSchema,
  WsError,
  type Attachment,
  type Message,
  type MessageNew,
} from '../session';
import { isEncryptableChat, isGroupLike } from './chatKinds';
import { GAP_FETCH_LIMIT, GAP_FETCH_REQUESTS, rowKey, type ManagerCore, type TxOps } from './core';
import { importedFitsRow } from './history/binding';
import { groupIdOf } from './identity';
import { mlsMessageEpoch } from './mlsHeader';
import type { ProcessResult } from './mls/loadMls';
import { refusedWithoutDevice } from './withoutDevice';
import {
  EARLY_MARK,
  markedRow,
  mergeOwnCopy,
  storedOpened,
  validateOpened,
  viewRows,
  type OpenedRecord,
} from './opened';

const isMlsRow = (row: Message) => row.contentType === ContentType.MLS || row.contentType === ContentType.MLS_COMMIT;

// ---- whether and how to encrypt ----

/** The chat's group is known to this device (it joined or created it, or holds it now). */
export function sealed(m: ManagerCore, chatId: string): boolean {
  if (m.state.joined.has(chatId)) return true;
  try {
    return m.state.device?.hasGroup(groupIdOf(chatId)) ?? false;
  } catch {
    return false;
  }
}

export async function encryptable(m: ManagerCore, chatId: string): Promise<boolean> {
  if (m.deps.workAccount) return false;
  const chat = m.deps.chat(chatId);
  if (!chat || !isEncryptableChat(chat.type)) return false;
  const s = m.state;
  if (!m.ready) {
    if (await refusedWithoutDevice(m, chatId)) throw new E2eeError('end-to-end encryption is not ready');
    return false;
  }
  if (s.server === null) {
    await m.publish();
    if (s.server === null) throw new E2eeError('end-to-end encryption state unknown');
  }
  if (s.server) return true;
  if (s.required || m.sealed(chatId)) throw new E2eeError('server without end-to-end encryption');
  return false;
}

/** True when the message about to be sent will be encrypted (its files then go up encrypted). */
export async function prepare(m: ManagerCore, chatId: string): Promise<boolean> {
  if (!(await encryptable(m, chatId))) return false;
  return m.locked(chatId, async () => (await m.sendGroup(chatId)) !== null);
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
  ids.delete(m.myUserId());
  ids.delete('');
  return [...ids];
}

/** The message as it goes out: unchanged (plaintext) or sealed into an MLS message. */
export async function seal(m: ManagerCore, message: MessageNew, sealedAttachments: unknown[] = []): Promise<MessageNew> {
  const chatId = message.chatId;
  if (!(await encryptable(m, chatId))) return message;
  return m.locked(chatId, async () => {
    let groupId = await m.sendGroup(chatId);
    if (!groupId) return message;
    const attachments = sealedAttachments as Attachment[];
    const fields = {
      contentType: message.contentType,
      content: message.content,
      replyToSeq: message.replyToSeq,
      mentions: message.mentions,
      forwardCount: message.forwardCount,
      targetSeq: message.targetSeq,
      linkPreview: message.linkPreview,
    };
    const plaintext = toBinary(E2eContentSchema, create(E2eContentSchema, { ...fields, attachments }));
    const ownCopy = create(MessageSchema, {
      ...fields,
      chatId,
      clientMsgId: message.clientMsgId,
      senderId: m.myUserId(),
      createdAtMs: BigInt(m.deps.now()),
      attachments: attachments.map((a, i) => ({ ...a, id: message.attachmentIds[i] ?? a.id })),
    });
    const ownBytes = toBinary(MessageSchema, ownCopy);
    const keepCopy = (_: Uint8Array, tx: TxOps) => tx.put('own', message.clientMsgId, { chatId, m: ownBytes });
    let ciphertext: Uint8Array;
    try {
      ciphertext = await m.atomic((d) => d.encrypt(groupId!, plaintext), keepCopy);
    } catch (error) {
      m.deps.log('encrypt', chatId, error);
      await m.ensureMember(chatId);
      groupId = await m.sendGroup(chatId);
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

/** After the server's `Ack` of a sealed message: its plaintext copy becomes the opened row. */
export async function sent(m: ManagerCore, chatId: string, clientMsgId: string, seq: number, messageId: string, serverTimeMs: number): Promise<void> {
  const copy = m.state.own.get(clientMsgId);
  if (!copy) return;
  m.markEncrypted(chatId, seq);
  const opened = create(MessageSchema, {
    ...copy.m,
    seq: BigInt(seq),
    id: messageId || copy.m.id,
    createdAtMs: serverTimeMs ? BigInt(serverTimeMs) : copy.m.createdAtMs,
  });
  try {
    await storeOpened(m, chatId, seq, { s: 'ok', m: opened }, (tx) => tx.del('own', clientMsgId));
  } catch (error) {
    // The message is on the server: a record that did not reach the disk must not fail the send.
    // The stored own copy stays, and opens the row when it comes back.
    m.deps.log('sent', chatId, seq, error);
    return;
  }
  m.state.own.delete(clientMsgId);
}

/** After the server refused a send for encryption reasons: catch up and make sure of membership. */
export async function recover(m: ManagerCore, chatId: string): Promise<void> {
  m.forgetPlainDecision(chatId);
  m.state.dirty.add(chatId);
  if (m.state.server !== true) await m.start();
  await m.catchUp(chatId);
  await m.locked(chatId, async () => {
    await m.drain(chatId);
    await m.ensureMember(chatId);
  });
}

// ---- what the timeline shows ----

export function view(m: ManagerCore, rows: Message[]): Message[] {
  const s = m.state;
  for (const row of rows) bindImported(m, row);
  return viewRows(rows, {
    me: m.myUserId(),
    opened: (chatId, seq) => s.opened.get(rowKey(chatId, seq)),
    ownCopy: (clientMsgId) => s.own.get(clientMsgId)?.m,
    cursor: (chatId) => s.cursor.get(chatId),
    from: (chatId) => s.from.get(chatId),
  });
}

// ---- receiving ----

function pendingOf(m: ManagerCore, chatId: string): Map<number, Message> {
  let pending = m.state.pending.get(chatId);
  if (!pending) {
    pending = new Map();
    m.state.pending.set(chatId, pending);
  }
  return pending;
}

/**
 * A message imported from the phone meets the server's row: it stays only when it fits the row;
 * otherwise it is dropped, in memory at once and on disk in order with the row's later records.
 */
function bindImported(m: ManagerCore, row: Message): void {
  const key = rowKey(row.chatId, Number(row.seq));
  const record = m.state.opened.get(key);
  if (record?.s !== 'ok' || !record.phone || importedFitsRow(record.m, row)) return;
  m.state.opened.delete(key);
  m.deps.log('history dropped', row.chatId, Number(row.seq));
  m.quietly(m.write((tx) => tx.del('opened', key)), 'history drop');
}

/**
 * Whether this device dealt with the row itself (opened it, or found it failed or early). A
 * message from the phone does not count: the row is still processed, and what the device can
 * decrypt takes the imported message's place.
 */
function dealtWithHere(m: ManagerCore, chatId: string, seq: number): boolean {
  const record = m.state.opened.get(rowKey(chatId, seq));
  return record !== undefined && !(record.s === 'ok' && record.phone);
}

/**
 * Whether the row is already readable here: opened earlier, or imported from the phone while it
 * waited to be processed. Processing it later only moves the cursor on; it never turns readable
 * history back into a placeholder.
 */
function openedOk(m: ManagerCore, chatId: string, seq: number): boolean {
  return m.state.opened.get(rowKey(chatId, seq))?.s === 'ok';
}

/** Whether a row still has to be processed by this device. */
function unprocessed(m: ManagerCore, row: Message): boolean {
  const s = m.state;
  const seq = Number(row.seq);
  if (row.deleted || dealtWithHere(m, row.chatId, seq)) return false;
  if (seq > (s.cursor.get(row.chatId) ?? 0)) return true;
  // Below where this session first placed the cursor nothing was processed yet: a message that
  // arrives there after all (a sync that a push overtook) is still opened.
  const floor = s.floor.get(row.chatId);
  return floor !== undefined && seq <= floor && row.contentType === ContentType.MLS;
}

/** Files the MLS rows of a sync, a page or a push; each chat that got some is drained. */
export function receive(m: ManagerCore, rows: Message[], live = false): void {
  if (!m.ready) return;
  const touched = new Set<string>();
  for (const row of rows) {
    if (!isMlsRow(row)) continue;
    m.markEncrypted(row.chatId, Number(row.seq));
    bindImported(m, row);
    if (!unprocessed(m, row)) continue;
    pendingOf(m, row.chatId).set(Number(row.seq), row);
    if (live) m.state.live.add(rowKey(row.chatId, Number(row.seq)));
    touched.add(row.chatId);
  }
  for (const chatId of touched) m.kick(chatId);
}

export function kick(m: ManagerCore, chatId: string): void {
  m.quietly(
    m.locked(chatId, async () => {
      await fillGap(m, chatId);
      await m.drain(chatId);
    }),
    `drain ${chatId}`,
  );
}

export function markEncrypted(m: ManagerCore, chatId: string, seq: number): void {
  if (seq <= 0) return;
  const from = m.state.from.get(chatId);
  if (from !== undefined && from <= seq) return;
  m.state.from.set(chatId, seq);
  m.deps.status.markEncrypted(chatId, seq);
  m.quietly(m.write((tx) => tx.put('meta', `from:${chatId}`, seq)), 'from');
}

export async function setCursorAtLeast(m: ManagerCore, chatId: string, seq: number): Promise<void> {
  const current = m.state.cursor.get(chatId);
  if (current !== undefined && current >= seq) return;
  m.state.cursor.set(chatId, seq);
  await m.write((tx) => tx.put('meta', `cursor:${chatId}`, seq));
}

function raiseCursor(m: ManagerCore, chatId: string, seq: number): void {
  if (seq > (m.state.cursor.get(chatId) ?? 0)) m.state.cursor.set(chatId, seq);
}

/** The rows after `after` up to `upTo` (realtime `sync` pages, at most 50 requests). */
async function fetchAfter(m: ManagerCore, chatId: string, after: number, upTo: number): Promise<Message[]> {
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

function fileFetched(m: ManagerCore, chatId: string, rows: Message[]): void {
  const pending = pendingOf(m, chatId);
  for (const row of rows) {
    if (row.chatId !== chatId || !isMlsRow(row)) continue;
    bindImported(m, row);
    if (unprocessed(m, row)) pending.set(Number(row.seq), row);
  }
}

/** Fetches the rows between the cursor and the lowest pending row. */
async function fillGap(m: ManagerCore, chatId: string): Promise<void> {
  const pending = m.state.pending.get(chatId);
  if (!pending || pending.size === 0) return;
  const low = Math.min(...pending.keys());
  const cursor = m.state.cursor.get(chatId);
  if (cursor === undefined) {
    // History before the first row this device sees is not fetched.
    m.state.floor.set(chatId, low - 1);
    await setCursorAtLeast(m, chatId, low - 1);
    return;
  }
  // Own messages opened at their `Ack` count as dealt with.
  let dealt = cursor;
  while (dealtWithHere(m, chatId, dealt + 1)) dealt++;
  if (low <= dealt + 1) return;
  fileFetched(m, chatId, await fetchAfter(m, chatId, dealt, low - 1));
}

/** Receives what the server holds beyond the cursor. */
export async function catchUp(m: ManagerCore, chatId: string): Promise<void> {
  const cursor = m.state.cursor.get(chatId);
  const last = Number(m.deps.chat(chatId)?.lastSeq ?? 0n);
  if (cursor === undefined || last <= cursor) return;
  receive(m, await fetchAfter(m, chatId, cursor, last));
}

// ---- processing ----

/** Processes the chat's pending rows in seq order (runs in the chat's queue). */
export async function drain(m: ManagerCore, chatId: string): Promise<void> {
  if (m.state.server !== true) return;
  const pending = m.state.pending.get(chatId);
  while (pending && pending.size > 0) {
    const seqs = [...pending.keys()].sort((a, b) => a - b);
    const seq = seqs[0];
    let outcome;
    try {
      const opened = await openRun(m, chatId, seqs.slice(0, OPEN_RUN).map((s) => pending.get(s)!));
      if (opened > 0) continue;
      outcome = await processRow(m, pending.get(seq)!);
    } catch (error) {
      if (!(error instanceof E2eeError)) m.deps.log('process', chatId, seq, error);
      return;
    }
    if (outcome === 'wait') {
      // Rows fetched below it while deciding (a commit that leads to its epoch) go first.
      if (Math.min(...pending.keys()) < seq) continue;
      return;
    }
    pending.delete(seq);
    m.state.live.delete(rowKey(chatId, seq));
  }
  if (pending?.size === 0) m.state.pending.delete(chatId);
}

/** Rows opened together at most: one device step and one transaction for the run. */
const OPEN_RUN = 100;

type RunResult = { row: Message; result: ProcessResult; opened: Message | null };

/**
 * Opens the leading run of plain MLS rows in one device step, written in one transaction (its
 * records, cursor and the module's changes together: a failed write leaves the whole run pending).
 * The run ends before the first row that needs more than opening (own, ahead, a module failure):
 * the module left its state as it was, and `processRow` takes that row alone. Answers how many
 * rows were dealt with.
 */
async function openRun(m: ManagerCore, chatId: string, rows: Message[]): Promise<number> {
  const run: Message[] = [];
  for (const row of rows) {
    if (row.contentType !== ContentType.MLS) break;
    run.push(row);
  }
  if (run.length === 0) return 0;
  const groupId = groupIdOf(chatId);
  const cursorBefore = m.state.cursor.get(chatId) ?? 0;
  const results = await m.atomic(
    (d) => {
      if (!d.hasGroup(groupId)) return [];
      const out: RunResult[] = [];
      for (const row of run) {
        let result: ProcessResult;
        try {
          result = d.process(groupId, row.content);
        } catch {
          break;
        }
        const simple = result.kind === 'application' || result.kind === 'old' || result.kind === 'proposal';
        if (!simple && result.kind !== 'commit' && result.kind !== 'own-commit') break;
        const opened = result.kind === 'application' && result.sender && result.data ? validateOpened(row, result.sender, result.data) : null;
        out.push({ row, result, opened });
        if (!simple) break; // a commit inside an MLS row: applied, the rest waits for its follow-up
      }
      return out;
    },
    (out, tx) => {
      for (const { row, result, opened } of out) {
        if (result.kind !== 'application' || !result.sender || !result.data) continue;
        if (!opened && openedOk(m, chatId, Number(row.seq))) continue;
        tx.put('opened', rowKey(chatId, Number(row.seq)), opened ? storedOpened({ s: 'ok', m: opened }) : { s: 'failed' });
      }
      if (out.length > 0) tx.put('meta', `cursor:${chatId}`, Math.max(cursorBefore, ...out.map(({ row }) => Number(row.seq))));
    },
  );
  const pending = m.state.pending.get(chatId)!;
  const shown = new Map<boolean, Message[]>([[true, []], [false, []]]);
  for (const { row, result, opened } of results) {
    const seq = Number(row.seq);
    const key = rowKey(chatId, seq);
    raiseCursor(m, chatId, seq);
    if (result.kind === 'application') {
      if (opened) {
        m.state.opened.set(key, { s: 'ok', m: opened });
        shown.get(m.state.live.has(key))!.push(opened);
      } else if (!openedOk(m, chatId, seq)) {
        markFailed(m, row);
      }
    } else if (result.kind === 'commit') {
      if (await m.amMember(groupId)) m.epochChanged(chatId);
      else await m.join(chatId, { rejoin: true, drain: false });
    } else if (result.kind === 'own-commit') {
      m.epochChanged(chatId);
    }
    pending.delete(seq);
    m.state.live.delete(key);
  }
  for (const [live, list] of shown) if (list.length > 0) m.emit(chatId, list, live);
  return results.length;
}

type Processed = { ok: true; result: ProcessResult } | { ok: false; error: unknown };

async function processRow(m: ManagerCore, row: Message): Promise<'done' | 'fail' | 'wait'> {
  const s = m.state;
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const key = rowKey(chatId, seq);
  const commit = row.contentType === ContentType.MLS_COMMIT;
  const groupId = groupIdOf(chatId);

  if (!(await m.atomic((d) => d.hasGroup(groupId))) && !(await m.join(chatId, { drain: false }))) {
    if (!commit) return 'wait';
    await m.setCursorAtLeast(chatId, seq);
    return 'done';
  }

  const cursorBefore = s.cursor.get(chatId) ?? 0;
  let validated: Message | null = null;
  // A module failure comes back as a value: only it (not a failed write) marks the row.
  const processed = await m.atomic(
    (d): Processed => {
      try {
        return { ok: true, result: d.process(groupId, row.content) };
      } catch (error) {
        return { ok: false, error };
      }
    },
    (p, tx) => {
      if (!p.ok) return;
      const { result } = p;
      if (result.kind === 'application' && result.sender && result.data) {
        validated = validateOpened(row, result.sender, result.data);
        if (validated || !openedOk(m, chatId, seq)) tx.put('opened', key, validated ? storedOpened({ s: 'ok', m: validated }) : { s: 'failed' });
      }
      if (result.kind !== 'ahead') tx.put('meta', `cursor:${chatId}`, Math.max(seq, cursorBefore));
    },
  );
  if (!processed.ok) {
    m.deps.log(commit ? 'commit' : 'message', chatId, seq, processed.error);
    if (commit) {
      await m.rejoin(chatId);
      await m.setCursorAtLeast(chatId, seq);
      return 'done';
    }
    await fail(m, row);
    return 'fail';
  }

  const result = processed.result;
  if (result.kind !== 'ahead') raiseCursor(m, chatId, seq);
  switch (result.kind) {
    case 'ahead':
      if (!(await stuck(m, row))) return 'wait';
      await m.rejoin(chatId);
      await m.setCursorAtLeast(chatId, seq);
      if (commit) return 'done';
      await fail(m, row);
      return 'fail';
    case 'commit':
      if (await m.amMember(groupId)) m.epochChanged(chatId);
      else await m.join(chatId, { rejoin: true, drain: false });
      return 'done';
    case 'own-commit':
      m.epochChanged(chatId);
      return 'done';
    case 'old':
    case 'proposal':
      return 'done';
    case 'own': {
      const record = s.opened.get(key);
      if (record?.s === 'ok' && !record.phone) return 'done';
      const copy = row.clientMsgId === '' ? undefined : s.own.get(row.clientMsgId);
      if (copy) {
        await storeOpened(m, chatId, seq, { s: 'ok', m: mergeOwnCopy(copy.m, row) }, (tx) => tx.del('own', row.clientMsgId));
        s.own.delete(row.clientMsgId);
        return 'done';
      }
      if (row.targetSeq !== 0n) return 'done';
      await fail(m, row);
      return 'fail';
    }
    case 'application':
      if (validated) {
        s.opened.set(key, { s: 'ok', m: validated });
        m.emit(chatId, [validated], s.live.has(key));
        return 'done';
      }
      if (!openedOk(m, chatId, seq)) markFailed(m, row);
      return 'fail';
  }
  return 'done';
}

/** An "ahead" row is stuck when no pending commit below it could bring the group to its epoch. */
async function stuck(m: ManagerCore, row: Message): Promise<boolean> {
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const cursor = m.state.cursor.get(chatId) ?? 0;
  if (cursor < seq - 1) fileFetched(m, chatId, await fetchAfter(m, chatId, cursor, seq - 1));
  const pending = m.state.pending.get(chatId);
  return ![...(pending?.values() ?? [])].some((r) => r.contentType === ContentType.MLS_COMMIT && Number(r.seq) < seq);
}

/** A row that cannot be opened: "early" when it belongs to an epoch before this device joined, else "failed". */
async function fail(m: ManagerCore, row: Message): Promise<void> {
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const epoch = mlsMessageEpoch(row.content);
  const early = epoch !== null && epoch < (m.state.joined.get(chatId) ?? 0);
  const cursor = Math.max(seq, m.state.cursor.get(chatId) ?? 0);
  const moveCursor = (tx: TxOps) => tx.put('meta', `cursor:${chatId}`, cursor);
  if (openedOk(m, chatId, seq)) await m.write(moveCursor);
  else await storeOpened(m, chatId, seq, early ? { s: 'early' } : { s: 'failed' }, moveCursor);
  raiseCursor(m, chatId, seq);
}

/** A decrypted row that failed the checks (its "failed" record was written with the processing). */
function markFailed(m: ManagerCore, row: Message): void {
  m.state.opened.set(rowKey(row.chatId, Number(row.seq)), { s: 'failed' });
  if (row.targetSeq === 0n) m.emit(row.chatId, [markedRow(row, new Uint8Array())], false);
}

async function storeOpened(m: ManagerCore, chatId: string, seq: number, record: OpenedRecord, extra?: (tx: TxOps) => void): Promise<void> {
  const key = rowKey(chatId, seq);
  m.state.opened.set(key, record);
  await m.write((tx) => {
    tx.put('opened', key, storedOpened(record));
    extra?.(tx);
  });
  if (record.s === 'ok') {
    m.emit(chatId, [record.m], false);
    return;
  }
  const row = m.state.pending.get(chatId)?.get(seq);
  if (row && row.targetSeq === 0n) m.emit(chatId, [markedRow(row, record.s === 'early' ? EARLY_MARK : new Uint8Array())], false);
}

// ---- stored history ----

/**
 * Messages from the phone, stored as opened (marked as imported) where this device holds no
 * readable copy; a row already waiting here must fit. Those of an `awaitRow` entry are not shown
 * now: their server row is not on screen yet, and they show once it arrives and fits. Answers how
 * many were new. One pass over the messages, so that a part of any size costs its length.
 */
export async function importHistory(
  m: ManagerCore,
  list: Array<{ chatId: string; messages: Message[]; awaitRow?: boolean }>,
): Promise<number> {
  if (!m.state.idb) throw new E2eeError('not ready');
  const records = new Map<string, Message>();
  const shown = new Map<string, Message[]>();
  for (const { chatId, messages, awaitRow } of list) {
    const pending = m.state.pending.get(chatId);
    let show: Message[] | undefined;
    for (const message of messages) {
      const seq = Number(message.seq);
      if (message.chatId !== chatId || seq <= 0) continue;
      const key = rowKey(chatId, seq);
      if (m.state.opened.get(key)?.s === 'ok') continue;
      const row = pending?.get(seq);
      if (row && !importedFitsRow(message, row)) continue;
      records.set(key, message);
      if (awaitRow) continue;
      show ??= shown.get(chatId) ?? [];
      show.push(message);
    }
    if (show) shown.set(chatId, show);
  }
  if (records.size === 0) return 0;
  // Known before the write completes, so that a row processed meanwhile leaves the record alone;
  // a write that fails puts back what was known.
  const previous = new Map<string, OpenedRecord | undefined>();
  for (const [key, message] of records) {
    previous.set(key, m.state.opened.get(key));
    m.state.opened.set(key, { s: 'ok', m: message, phone: true });
  }
  try {
    await m.write((tx) => {
      for (const [key, message] of records) tx.put('opened', key, storedOpened({ s: 'ok', m: message, phone: true }));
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

/** The stored opened messages of a chat with after < seq < before: the `limit` highest, ascending. */
export function openedBefore(m: ManagerCore, chatId: string, before: number, after: number, limit: number): Message[] {
  const prefix = `${chatId}/`;
  const found: Message[] = [];
  for (const [key, record] of m.state.opened) {
    if (record.s !== 'ok' || !key.startsWith(prefix)) continue;
    const seq = Number(key.slice(prefix.length));
    if (seq > after && seq < before) found.push(record.m);
  }
  found.sort((a, b) => Number(a.seq - b.seq));
  return found.slice(Math.max(0, found.length - limit));
}

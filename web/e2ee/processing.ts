// Processing the pending rows of a chat, strictly in seq order, into the `opened` records that
// keep encrypted history readable. A row that cannot be opened becomes a placeholder; it never
// stops the chat's queue.
import { ContentType, E2eeError, type Message } from '../session';
import { epochChanged } from './callSecrets';
import { joinedAt } from './chatRecord';
import { rowKey, type ManagerCore, type TxOps } from './core';
import { fillGap } from './gaps';
import { groupIdOf } from './identity';
import { amMember, join, rejoin } from './joining';
import type { ProcessResult } from './mls/loadMls';
import { EARLY_MARK, markedRow, mergeOwnCopy, openedRecordOf, readableHere, storedOpened, type OpenedRecord } from './opened';
import { sameMessageElsewhere, settleRepeats } from './repeats';
import { fetchAfter, fileFetched, raiseCursor, sentBeforeJoin, setCursorAtLeast } from './receiving';

/**
 * Processes the chat's pending rows in seq order (runs in the chat's queue). A pushed row filed
 * while earlier rows were being processed may lie past a gap (its own push came, the one before
 * it was lost): the rows below it are fetched before it is processed, or they would be passed by
 * for good.
 */
export async function drain(m: ManagerCore, chatId: string): Promise<void> {
  if (m.state.server !== true) return;
  const pending = m.state.chats.peek(chatId)?.pending;
  const gapChecked = new Set<number>();
  while (pending && pending.size > 0) {
    const seqs = [...pending.keys()].sort((a, b) => a - b);
    const seq = seqs[0];
    let outcome;
    try {
      if (!gapChecked.has(seq) && (m.state.chats.peek(chatId)?.live.has(seq) === true)) {
        gapChecked.add(seq);
        await fillGap(m, chatId);
        if (Math.min(...pending.keys()) < seq) continue;
      }
      const opened = await openRun(m, chatId, leadingRun(m, chatId, seqs).map((s) => pending.get(s)!));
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
    m.state.chats.peek(chatId)?.live.delete(seq);
  }
}

/** Rows opened together at most: one device step and one transaction for the run. */
const OPEN_RUN = 100;

/** The leading pending seqs to open together: up to a pushed row that does not follow the one before it. */
function leadingRun(m: ManagerCore, chatId: string, seqs: number[]): number[] {
  const run = seqs.slice(0, 1);
  for (const seq of seqs.slice(1, OPEN_RUN)) {
    if (seq !== run[run.length - 1] + 1 && (m.state.chats.peek(chatId)?.live.has(seq) === true)) break;
    run.push(seq);
  }
  return run;
}

/** A decrypted row's record, when its plaintext belongs to the row. */
type Decrypted = { s: 'ok'; m: Message; sealedId?: true };

type RunResult = { row: Message; result: ProcessResult; opened: Decrypted | null };

type Outcome = 'done' | 'fail' | 'wait';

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
  const cursorBefore = m.state.chats.peek(chatId)?.cursor ?? 0;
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
        out.push({ row, result, opened: openedOf(row, result) });
        if (!simple) break; // a commit inside an MLS row: applied, the rest waits for its follow-up
      }
      return out;
    },
    (out, tx) => {
      for (const { row, result, opened } of out) recordOpened(m, tx, row, result, opened);
      if (out.length > 0) tx.put('meta', `cursor:${chatId}`, Math.max(cursorBefore, ...out.map(({ row }) => Number(row.seq))));
    },
  );
  const pending = m.state.chats.peek(chatId)?.pending!;
  const shown = new Map<boolean, Message[]>([[true, []], [false, []]]);
  for (const { row, result, opened } of results) {
    const seq = Number(row.seq);
    await applyResult(m, row, result, opened, (message, live) => shown.get(live)!.push(message));
    pending.delete(seq);
    m.state.chats.peek(chatId)?.live.delete(seq);
  }
  for (const [live, list] of shown) if (list.length > 0) m.emit(chatId, list, live);
  return results.length;
}

type Processed = { ok: true; result: ProcessResult } | { ok: false; error: unknown };

async function processRow(m: ManagerCore, row: Message): Promise<Outcome> {
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const commit = row.contentType === ContentType.MLS_COMMIT;
  const groupId = groupIdOf(chatId);

  if (!(await m.atomic((d) => d.hasGroup(groupId))) && !(await join(m, chatId))) {
    if (!commit) return 'wait';
    await setCursorAtLeast(m, chatId, seq);
    return 'done';
  }

  const cursorBefore = m.state.chats.peek(chatId)?.cursor ?? 0;
  let validated: Decrypted | null = null;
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
      validated = openedOf(row, result);
      recordOpened(m, tx, row, result, validated);
      if (result.kind !== 'ahead') tx.put('meta', `cursor:${chatId}`, Math.max(seq, cursorBefore));
    },
  );
  if (!processed.ok) {
    m.deps.log(commit ? 'commit' : 'message', chatId, seq, processed.error);
    if (commit) {
      await rejoin(m, chatId);
      await setCursorAtLeast(m, chatId, seq);
      return 'done';
    }
    await fail(m, row);
    return 'fail';
  }
  return applyResult(m, row, processed.result, validated, (message, live) => m.emit(chatId, [message], live));
}

/** The record of an application result, when its plaintext passes the checks. */
function openedOf(row: Message, result: ProcessResult): Decrypted | null {
  return result.kind === 'application' && result.sender && result.data ? openedRecordOf(row, result.sender, result.data) : null;
}

/**
 * The record a decrypted row leaves, written with its processing: the message, or "failed" when it
 * did not pass the checks, unless the row is already readable here (then it stays as it is). A
 * message from the phone or an own message at an acked seq does not count as readable: a row this
 * device decrypts is not history, nor this user's.
 */
function recordOpened(m: ManagerCore, tx: TxOps, row: Message, result: ProcessResult, opened: Decrypted | null): void {
  if (result.kind !== 'application' || !result.sender || !result.data) return;
  const seq = Number(row.seq);
  if (!opened && readableHere(m.state.opened.get(rowKey(row.chatId, seq)))) return;
  tx.put('opened', rowKey(row.chatId, seq), opened ? storedOpened(opened) : { s: 'failed' });
}

/**
 * What a processed row's result does once its records are written, for both paths: a run shows
 * its opened messages together (`show` collects them), a single row shows its own at once.
 */
async function applyResult(
  m: ManagerCore,
  row: Message,
  result: ProcessResult,
  opened: Decrypted | null,
  show: (message: Message, live: boolean) => void,
): Promise<Outcome> {
  const s = m.state;
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const key = rowKey(chatId, seq);
  if (result.kind === 'ahead') {
    if (!(await stuck(m, row))) return 'wait';
    await rejoin(m, chatId);
    await setCursorAtLeast(m, chatId, seq);
    if (row.contentType === ContentType.MLS_COMMIT) return 'done';
    await fail(m, row);
    return 'fail';
  }
  raiseCursor(m, chatId, seq);
  switch (result.kind) {
    case 'commit':
      if (await amMember(m, groupIdOf(chatId))) epochChanged(m, chatId);
      // Removed by this commit: a welcome of a later re-add is taken before any external join,
      // which would make the welcome's epoch, and the messages sealed in it, unreachable.
      else await join(m, chatId);
      return 'done';
    case 'own-commit':
      // The echo of a creation whose answer was lost: this device is in the group from its start.
      if (m.state.chats.peek(chatId)?.joinedEpoch === undefined) {
        const groupId = groupIdOf(chatId);
        const epoch = await m.atomic(
          (d) => d.epoch(groupId),
          (value, tx) => {
            if (value !== 1) return;
            tx.put('meta', `joined:${chatId}`, value);
            tx.put('meta', `joinedAt:${chatId}`, seq);
          },
        );
        if (epoch === 1) joinedAt(m.state.chats.of(chatId), epoch, seq);
      }
      epochChanged(m, chatId);
      return 'done';
    case 'old':
    case 'proposal':
      return 'done';
    case 'own': {
      const record = s.opened.get(key);
      if (readableHere(record)) return 'done';
      // This device sealed it, so it is this user's words: a row that names another sender is the
      // server's doing, and shows as nobody's message.
      if (row.senderId !== m.deps.userId()) {
        await fail(m, row);
        return 'fail';
      }
      // The module knows the row for this device's own: the message acked at this seq it is, unless
      // the row names another kept copy.
      const acked = record?.s === 'ok' && record.ack ? record.m : undefined;
      const kept = row.clientMsgId === '' ? undefined : s.own.get(row.clientMsgId)?.m;
      // The same message stored at another seq too (a resend the server kept twice): its copy
      // there opens this row as well.
      const twin = kept || acked ? undefined : sameMessageElsewhere(m, chatId, seq, row.senderId, row.clientMsgId);
      const copy = kept ?? acked ?? twin;
      const copyId = kept ? row.clientMsgId : (acked?.clientMsgId ?? '');
      if (copy) {
        const merged = mergeOwnCopy(copy, row);
        merged.clientMsgId = copy.clientMsgId;
        await storeOpened(m, chatId, seq, { s: 'ok', m: merged, sealedId: true }, (tx) => {
          if (copyId !== '') tx.del('own', copyId);
        });
        if (copyId !== '') s.own.delete(copyId);
        settleRepeats(m, chatId, seq);
        return 'done';
      }
      if (row.targetSeq !== 0n) return 'done';
      await fail(m, row);
      return 'fail';
    }
    case 'application':
      if (opened) {
        s.opened.set(key, opened);
        // A repeat of a message shown at a lower seq shows nothing (and raises no notification).
        if (!settleRepeats(m, chatId, seq)) show(opened.m, m.state.chats.peek(chatId)?.live.has(seq) === true);
        return 'done';
      }
      if (!readableHere(s.opened.get(key))) markFailed(m, row);
      return 'fail';
  }
  return 'done';
}

/** An "ahead" row is stuck when no pending commit below it could bring the group to its epoch. */
async function stuck(m: ManagerCore, row: Message): Promise<boolean> {
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const cursor = m.state.chats.peek(chatId)?.cursor ?? 0;
  if (cursor < seq - 1) fileFetched(m, chatId, await fetchAfter(m, chatId, cursor, seq - 1));
  const pending = m.state.chats.peek(chatId)?.pending;
  return ![...(pending?.values() ?? [])].some((r) => r.contentType === ContentType.MLS_COMMIT && Number(r.seq) < seq);
}

/**
 * A row that cannot be opened: "early" when it belongs to an epoch before this device joined, else
 * "failed". A message from the phone stays only on an early row, and shows there now (it waited
 * unshown while the device could not yet tell); on any other it goes, and the row shows as
 * undecryptable.
 */
async function fail(m: ManagerCore, row: Message): Promise<void> {
  const chatId = row.chatId;
  const seq = Number(row.seq);
  const key = rowKey(chatId, seq);
  const early = sentBeforeJoin(m, row);
  const cursor = Math.max(seq, m.state.chats.peek(chatId)?.cursor ?? 0);
  const moveCursor = (tx: TxOps) => tx.put('meta', `cursor:${chatId}`, cursor);
  const record = m.state.opened.get(key);
  if (readableHere(record)) await m.write(moveCursor);
  else if (early && record?.s === 'ok' && record.phone) await storeOpened(m, chatId, seq, { ...record, replaced: 'early' }, moveCursor);
  else await storeOpened(m, chatId, seq, early ? { s: 'early' } : { s: 'failed' }, moveCursor);
  raiseCursor(m, chatId, seq);
}

/** A decrypted row that failed the checks (its "failed" record was written with the processing). */
function markFailed(m: ManagerCore, row: Message): void {
  m.state.opened.set(rowKey(row.chatId, Number(row.seq)), { s: 'failed' });
  if (row.targetSeq === 0n) m.emit(row.chatId, [markedRow(row, new Uint8Array())], false);
}

export async function storeOpened(m: ManagerCore, chatId: string, seq: number, record: OpenedRecord, extra?: (tx: TxOps) => void): Promise<void> {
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
  const row = m.state.chats.peek(chatId)?.pending?.get(seq);
  if (row && row.targetSeq === 0n) m.emit(chatId, [markedRow(row, record.s === 'early' ? EARLY_MARK : new Uint8Array())], false);
}

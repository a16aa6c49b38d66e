// Joining a chat's group: by a welcome (this chat's, or one of those joinAndRead.ts takes at start
// and on its push), or by external commit; where this device joined; whether it is still a member.
// The rows that waited for the join are processed by the caller (joinAndRead.ts, or processing).
import { epochChanged } from './callSecrets';
import { ContentType } from '../session';
import { forgetPlain, joinedAnew, joinedAt } from './chatRecord';
import { MAX_EXTERNAL_JOINS, type ManagerCore } from './core';
import { deleteGroup, groupEpoch } from './groupState';
import { groupIdOf, sameBytes } from './identity';
import type { Welcome } from './mlsApi';
import { fetchAfter, markEncrypted, setCursorAtLeast } from './receiving';
import { mlsMessageEpoch } from './mlsHeader';

async function welcomeFor(m: ManagerCore, chatId: string): Promise<boolean> {
  const { welcomes } = await m.deps.api.listWelcomes(chatId);
  let accepted = false;
  for (const w of welcomes) if (w.chatId === chatId && (await acceptWelcome(m, w))) accepted = true;
  return accepted;
}

/**
 * Joins by the welcome unless the device is already a member at that epoch or later. The welcome is
 * deleted once used or found useless; one that met a failure of the device's own storage (the page
 * closing, a full disk) stays on the server for the next start, since it is the only way to the
 * messages sealed before this device could join by itself.
 */
export async function acceptWelcome(m: ManagerCore, w: Welcome): Promise<boolean> {
  let accepted = false;
  let useless = false;
  try {
    let groupId: Uint8Array;
    try {
      groupId = groupIdOf(w.chatId);
    } catch (error) {
      useless = true;
      throw error;
    }
    const epoch = await groupEpoch(m, groupId);
    if (epoch === null || epoch < w.epoch || !(await amMember(m, groupId))) {
      // The module refuses a welcome of any other group than this chat's.
      await m.atomic((d) => {
        try {
          return d.join(w.welcome, groupId);
        } catch (error) {
          useless = true;
          throw error;
        }
      });
      await markJoined(m, w.chatId, welcomeSeq(m, w.chatId, (await groupEpoch(m, groupId)) ?? w.epoch));
      forgetPlain(m.state.chats.of(w.chatId));
      epochChanged(m, w.chatId);
      accepted = true;
    } else {
      useless = true;
    }
  } catch (error) {
    m.deps.log('welcome', w.chatId, error);
    if (!useless && !accepted) return false;
  }
  await m.deps.api.deleteWelcome(w.id);
  return accepted;
}

/**
 * The highest seq this device knows of the chat: what the chat list says, what it dealt with and
 * what waits. Rows the server stores after a welcome was taken lie above it.
 */
function lastKnownSeq(m: ManagerCore, chatId: string): number {
  const record = m.state.chats.of(chatId);
  return Math.max(Number(m.deps.chat(chatId)?.lastSeq ?? 0n), record.cursor ?? 0, ...record.pending.keys());
}

/**
 * The seq from which rows came after a welcome into `epoch`: the row of the commit that made that
 * epoch, when this device holds it (a row above it was sealed in that epoch or later, whatever its
 * header says); else above every row the device knows of.
 */
function welcomeSeq(m: ManagerCore, chatId: string, epoch: number): number {
  const commits = [...m.state.chats.of(chatId).pending.values()]
    .filter((row) => row.contentType === ContentType.MLS_COMMIT && mlsMessageEpoch(row.content) === epoch - 1)
    .map((row) => Number(row.seq));
  return commits.length > 0 ? Math.min(...commits) : lastKnownSeq(m, chatId) + 1;
}

/** Stores where this device joined: the group's epoch now, and the seq from which rows came after the join. */
export async function markJoined(m: ManagerCore, chatId: string, seq: number): Promise<void> {
  const groupId = groupIdOf(chatId);
  const record = m.state.chats.of(chatId);
  const epoch = await m.atomic(
    (d) => d.epoch(groupId),
    (value, tx) => {
      tx.put('meta', `joined:${chatId}`, value);
      if (seq > (record.joinedSeq ?? 0)) tx.put('meta', `joinedAt:${chatId}`, seq);
    },
  );
  joinedAt(record, epoch, seq);
}

/** The device has the group and its own leaf carries its own signature key. */
export async function amMember(m: ManagerCore, groupId: Uint8Array): Promise<boolean> {
  try {
    return await m.atomic((d) => {
      if (!d.hasGroup(groupId)) return false;
      const own = d.ownIndex(groupId);
      const leaf = d.members(groupId).find((member) => member.index === own);
      return leaf !== undefined && sameBytes(leaf.signatureKey, d.publicKey());
    });
  } catch {
    return false;
  }
}

/** Joins the chat's group: by a waiting welcome, else by external commit (at most 3 attempts). */
export async function join(m: ManagerCore, chatId: string, { rejoin = false } = {}): Promise<boolean> {
  if (!rejoin && (await welcomeFor(m, chatId))) return true;
  const groupId = groupIdOf(chatId);
  for (let attempt = 0; attempt < MAX_EXTERNAL_JOINS; attempt++) {
    const info = await m.deps.api.groupInfo(chatId);
    if (!info) return false;
    let joined;
    try {
      joined = await m.atomic((d) => d.joinExternal(info, groupId));
    } catch (error) {
      m.deps.log('external join', chatId, error);
      return false;
    }
    const before = lastKnownSeq(m, chatId);
    let answer;
    try {
      answer = await m.deps.api.postCommit(chatId, { commit: joined.commit, groupInfo: joined.groupInfo });
      // Refused as stale, the server may hold this very commit all the same (its answer lost, the
      // request repeated by the browser): the device knows its own commit's bytes among the rows.
      if (!answer.ok && answer.stale) answer = (await storedAt(m, chatId, before, joined.commit)) ?? answer;
    } catch (error) {
      // No answer is no refusal: the server may hold the join all the same, and the rows tell. A join
      // not found there (or while they cannot be read) is not known to the server, and must not stay.
      const stored = await storedAt(m, chatId, before, joined.commit).catch(() => null);
      if (!stored) {
        await deleteGroup(m, groupId).catch(() => undefined);
        throw error;
      }
      answer = stored;
    }
    if (answer.ok) {
      markEncrypted(m, chatId, answer.seq);
      await markJoined(m, chatId, answer.seq);
      await setCursorAtLeast(m, chatId, answer.seq); // earlier rows are not for this device
      const record = m.state.chats.of(chatId);
      joinedAnew(record);
      forgetPlain(record);
      epochChanged(m, chatId);
      return true;
    }
    await deleteGroup(m, groupId);
    if (!answer.stale) return false;
    if (await welcomeFor(m, chatId)) return true;
  }
  return false;
}

/** Where the chat's rows after `after` hold exactly these commit bytes, as a commit's answer; null when none does. */
async function storedAt(m: ManagerCore, chatId: string, after: number, commit: Uint8Array): Promise<{ ok: true; seq: number } | null> {
  const rows = await fetchAfter(m, chatId, after, Number.MAX_SAFE_INTEGER);
  const row = rows.find((r) => r.contentType === ContentType.MLS_COMMIT && r.senderId === m.deps.userId() && sameBytes(r.content, commit));
  return row ? { ok: true, seq: Number(row.seq) } : null;
}

/**
 * Joins again a group this device fell out of step with. A group still at epoch 0 is one this
 * device created and the server never confirmed: another member's group won, the device was never
 * in it, and the welcome it was added by (when there is one) is the way in, not an external join,
 * which would leave the messages sealed since that welcome unreadable.
 */
export async function rejoin(m: ManagerCore, chatId: string): Promise<void> {
  const groupId = groupIdOf(chatId);
  const unconfirmed = (await groupEpoch(m, groupId)) === 0;
  if (unconfirmed) await deleteGroup(m, groupId);
  if (await join(m, chatId, { rejoin: !unconfirmed })) return;
  await deleteGroup(m, groupId);
}

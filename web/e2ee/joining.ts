// Joining a chat's group: by a welcome (taken at start, on its push, or before an external join),
// or by external commit; where this device joined; whether it is still a member.
import { ContentType } from '../session';
import { forgetPlain, joinedAnew, joinedAt } from './chatRecord';
import { MAX_EXTERNAL_JOINS, MAX_WELCOME_PAGES, type ManagerCore } from './core';
import { deleteGroup, groupEpoch, hasGroup } from './groupState';
import { groupIdOf, sameBytes } from './identity';
import type { Welcome } from './mlsApi';
import { mlsMessageEpoch } from './mlsHeader';

/** Accepts every waiting welcome, each in its chat's queue; at most 21 listings. */
export async function takeWelcomes(m: ManagerCore, page = 0): Promise<void> {
  const { welcomes, more } = await m.deps.api.listWelcomes();
  const tasks = welcomes.map((w) =>
    m
      .locked(w.chatId, async () => {
        await acceptWelcome(m, w);
        await m.drain(w.chatId);
      })
      .catch((error: unknown) => m.deps.log('welcome', w.chatId, error)),
  );
  if (more && welcomes.length > 0 && page < MAX_WELCOME_PAGES) {
    await Promise.all(tasks);
    await takeWelcomes(m, page + 1);
  }
}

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
async function acceptWelcome(m: ManagerCore, w: Welcome): Promise<boolean> {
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
    if (epoch === null || epoch < w.epoch || !(await m.amMember(groupId))) {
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
      m.epochChanged(w.chatId);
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

// ---- joining ----

export async function ensureMember(m: ManagerCore, chatId: string): Promise<void> {
  const state = await m.deps.api.chatState(chatId);
  if (!state) return;
  const groupId = groupIdOf(chatId);
  const has = await hasGroup(m, groupId);
  if (!state.exists) {
    if (has) await deleteGroup(m, groupId);
    return;
  }
  const me = m.myDeviceId();
  const listed = state.members.some((d) => d.deviceId === me && d.userId === m.myUserId());
  if (listed && has && (await m.amMember(groupId))) return;
  await m.join(chatId, { rejoin: listed && has });
}

/** Joins the chat's group: by a waiting welcome, else by external commit (at most 3 attempts). */
export async function join(m: ManagerCore, chatId: string, { rejoin = false, drain = true } = {}): Promise<boolean> {
  const joinedByWelcome = async () => {
    if (!(await welcomeFor(m, chatId))) return false;
    if (drain) await m.drain(chatId);
    return true;
  };
  if (!rejoin && (await joinedByWelcome())) return true;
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
    let answer;
    try {
      answer = await m.deps.api.postCommit(chatId, { commit: joined.commit, groupInfo: joined.groupInfo });
    } catch (error) {
      // Not known to the server: the join must not stay on the device.
      await deleteGroup(m, groupId).catch(() => undefined);
      throw error;
    }
    if (answer.ok) {
      m.markEncrypted(chatId, answer.seq);
      await markJoined(m, chatId, answer.seq);
      await m.setCursorAtLeast(chatId, answer.seq); // earlier rows are not for this device
      const record = m.state.chats.of(chatId);
      joinedAnew(record);
      forgetPlain(record);
      m.epochChanged(chatId);
      if (drain) await m.drain(chatId);
      return true;
    }
    await deleteGroup(m, groupId);
    if (!answer.stale) return false;
    if (await joinedByWelcome()) return true;
  }
  return false;
}

export async function rejoin(m: ManagerCore, chatId: string): Promise<void> {
  if (await m.join(chatId, { rejoin: true, drain: false })) return;
  await deleteGroup(m, groupIdOf(chatId));
}

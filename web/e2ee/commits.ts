// Creating a chat's group on the first encrypted send, and the group a send goes into (the send
// policy decides; the steps it asks for run here).
import { epochChanged } from './callSecrets';
import { claimChecked } from './claims';
import { myDeviceId, type ManagerCore } from './core';
import { deleteGroup, groupEpoch, seenNow, settled } from './groupState';
import { groupIdOf } from './identity';
import { joinAndRead } from './joinAndRead';
import { markJoined } from './joining';
import type { DeviceEntry } from './mlsApi';
import { drain } from './processing';
import { receive } from './receiveQueue';
import { fetchAfter, markEncrypted, setCursorAtLeast } from './receiving';
import { recheck } from './rechecks';
import type { SendPurpose } from './sendPolicy';
import { groupForSend } from './sendSteps';

/**
 * A group this device created whose commit got no answer is still at epoch 0. The server's rows
 * tell: the commit's echo merges it (the others may have written in its epoch already); without
 * one the server never took it, and the group goes. A commit that cannot be fetched now throws.
 * Answers the group's epoch afterwards, null when it went.
 */
async function settleCreation(m: ManagerCore, chatId: string): Promise<number | null> {
  const groupId = groupIdOf(chatId);
  receive(m, await fetchAfter(m, chatId, m.state.chats.of(chatId).cursor ?? 0, Number.MAX_SAFE_INTEGER));
  await drain(m, chatId);
  const epoch = await groupEpoch(m, groupId);
  if (epoch !== 0) return epoch;
  await deleteGroup(m, groupId);
  return null;
}

/**
 * The group to encrypt a send of `purpose` into, or null when it goes in plaintext now (runs in the
 * chat's queue). What to do is the send policy's answer; a refusal throws.
 */
export function sendGroup(m: ManagerCore, chatId: string, purpose: SendPurpose = 'message'): Promise<Uint8Array | null> {
  return groupForSend(m, chatId, purpose, {
    settleCreation: async () => {
      const epoch = await groupEpoch(m, groupIdOf(chatId));
      return epoch !== 0 || (await settleCreation(m, chatId)) !== null;
    },
    recheck: () => recheck(m, chatId),
    join: () => joinAndRead(m, chatId),
    create: (state) => create(m, chatId, state.missing.filter((d) => d.deviceId !== myDeviceId(m))),
  });
}

export async function create(m: ManagerCore, chatId: string, devices: DeviceEntry[]): Promise<'yes' | 'plain' | 'lost'> {
  const seen = seenNow(m, chatId);
  const packages = await claimChecked(m, chatId, devices);
  if (packages.length === 0) return 'plain';
  const groupId = groupIdOf(chatId);
  let answer;
  let unanswered = false;
  try {
    const result = await m.atomic((d) => {
      d.createGroup(groupId);
      return d.commit(
        groupId,
        packages.map((p) => p.keyPackage),
        [],
      );
    });
    try {
      answer = await m.deps.api.postCommit(
        chatId,
        result,
        packages.map((p) => p.deviceId),
        [],
      );
    } catch (error) {
      // No answer: the server may hold the commit, and the others may already write in the group
      // it made, whose keys only this pending commit holds. The group stays, the cursor just below
      // where the commit would land, and its echo merges it (`settleCreation`).
      await setCursorAtLeast(m, chatId, Number(m.deps.chat(chatId)?.lastSeq ?? 0n));
      unanswered = true;
      throw error;
    }
    // Refused as stale, the server may hold this very commit all the same (its answer lost, the
    // request repeated by the browser): the rows tell, as for a commit without an answer; while
    // they cannot be read, the group stays.
    if (!answer.ok && answer.stale) {
      unanswered = true;
      if ((await settleCreation(m, chatId)) === null) return 'lost';
      settled(m, chatId, seen);
      return 'yes';
    }
    if (!answer.ok) {
      await deleteGroup(m, groupId);
      return 'plain';
    }
  } catch (error) {
    if (!unanswered) await deleteGroup(m, groupId).catch(() => undefined);
    throw error;
  }
  // Accepted by the server: from here on the group is never dropped. Should the merge not reach
  // the database, the stored pending commit merges when its own echo arrives.
  await m.atomic((d) => d.mergePending(groupId));
  markEncrypted(m, chatId, answer.seq);
  await markJoined(m, chatId, answer.seq);
  await setCursorAtLeast(m, chatId, answer.seq);
  settled(m, chatId, seen);
  epochChanged(m, chatId);
  return 'yes';
}

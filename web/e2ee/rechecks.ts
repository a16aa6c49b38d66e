// Keeping a chat's group in line with its members: changes heard from the server, re-checks before
// a send or a call, sends held back while a device that is to leave cannot be taken out yet (with
// their re-checks), and the commit that brings the group's leaves in line with the member list.
import { E2eeHeld, type Envelope } from '../session';
import { epochChanged } from './callSecrets';
import { isGroupLike } from './chatKinds';
import { holdFor, membersChanged, releaseHeld } from './chatRecord';
import { claimChecked } from './claims';
import { myDeviceId, type ManagerCore } from './core';
import { hasGroup, seenNow, settled } from './groupState';
import { deviceIdOfIdentity, deviceIdentity, groupIdOf, sameBytes } from './identity';
import { joinAndRead, takeWelcomes } from './joinAndRead';
import type { ClaimedPackage, DeviceEntry } from './mlsApi';
import { drain } from './processing';
import { catchUp } from './receiveQueue';
import { markEncrypted } from './receiving';

const decoder = new TextDecoder();

// ---- server events ----

export function onEvent(m: ManagerCore, envelope: Envelope): void {
  if (m.state.server !== true) return;
  try {
    const payload = envelope.payload;
    if (payload.case === 'mlsWelcome') {
      if (payload.value.deviceId === myDeviceId(m)) m.quietly(takeWelcomes(m), 'event');
    } else if (payload.case === 'mlsChanged') {
      const chatId = payload.value.chatId;
      membershipChanged(m, chatId);
      const chat = m.deps.chat(chatId);
      if (inCall(m, chatId)) return; // re-checked at once already
      if (chat && isGroupLike(chat.type)) return; // reconciles at its next send
      m.quietly(
        m.locked(chatId, async () => {
          if (await hasGroup(m, groupIdOf(chatId))) await reconcile(m, chatId);
        }),
        `changed ${chatId}`,
      );
    }
  } catch (error) {
    m.deps.log('event', error);
  }
}

/**
 * The chat's members changed: its group is re-checked before the next send. With a call of the
 * chat on this page (running or ringing) it is re-checked at once, so the call key moves to an
 * epoch without a removed member now, not at the next message.
 */
export function membershipChanged(m: ManagerCore, chatId: string): void {
  membersChanged(m.state.chats.of(chatId));
  if (inCall(m, chatId)) {
    m.quietly(
      m.locked(chatId, async () => {
        if (await hasGroup(m, groupIdOf(chatId))) await recheck(m, chatId);
      }),
      `changed ${chatId}`,
    );
  }
}

function inCall(m: ManagerCore, chatId: string): boolean {
  return m.state.chats.peek(chatId)?.call !== undefined || m.callHint(chatId);
}

/**
 * Re-checks the chat's group before a send or a call, in the chat's queue: first what the server
 * holds beyond the cursor is applied (commits of others, made while this device was away), then
 * the group is brought in line. Throws `E2eeHeld` when the group may still hold a device that is
 * to leave; the chat is then re-checked again with back-off and at every connection opening.
 */
export async function recheck(m: ManagerCore, chatId: string): Promise<void> {
  try {
    try {
      await catchUpFully(m, chatId);
    } catch (error) {
      // Without it the commit below meets a stale epoch, and a removal is held back there.
      m.deps.log('catch up', chatId, error);
    }
    await reconcile(m, chatId);
  } catch (error) {
    m.deps.log('reconcile', chatId, error);
    recheckSoon(m, chatId);
    throw error instanceof E2eeHeld ? error : new E2eeHeld();
  }
  release(m, chatId);
}

/** Applies the chat's rows up to the server's last one, not only up to the last seq the chat list knows. */
async function catchUpFully(m: ManagerCore, chatId: string): Promise<void> {
  if (m.state.chats.peek(chatId)?.cursor === undefined) return;
  await catchUp(m, chatId, true);
  await drain(m, chatId);
}

/** Schedules the next re-check of a chat with held-back sends (after `wait`, else the next step of the back-off). */
export function recheckSoon(m: ManagerCore, chatId: string, wait?: number): void {
  const record = m.state.chats.of(chatId);
  const { held, delay } = holdFor(record, wait);
  const gen = m.generation;
  held.timer = setTimeout(() => {
    held.timer = null;
    if (gen !== m.generation || record.held !== held) return;
    m.quietly(
      m.locked(chatId, async () => {
        if (record.held !== held) return; // a send re-checked it meanwhile
        if (await hasGroup(m, groupIdOf(chatId))) await recheck(m, chatId);
        else release(m, chatId);
      }),
      `recheck ${chatId}`,
    );
  }, delay);
}

/** The chat's group is in line: its held-back sends may go. */
function release(m: ManagerCore, chatId: string): void {
  const record = m.state.chats.peek(chatId);
  if (record && releaseHeld(record)) m.onReleased(chatId);
}

/**
 * A commit of this device whose answer was lost stays pending until the chat's rows are read: its
 * echo merges it, a commit of another member at its epoch replaces it, and one still pending after
 * them the server never took. Throws while the rows cannot be read; the commit stays pending then.
 */
async function settleOwnCommit(m: ManagerCore, chatId: string): Promise<void> {
  const record = m.state.chats.of(chatId);
  if (!record.unansweredCommit) return;
  await catchUpFully(m, chatId);
  const groupId = groupIdOf(chatId);
  await m.atomic((d) => {
    if (d.hasGroup(groupId)) d.clearPending(groupId);
  });
  record.unansweredCommit = false;
}

/** Attempts of one reconcile: a stale epoch or a join on the way leads to one more look. */
const RECONCILE_ATTEMPTS = 2;

/**
 * Brings the group's leaves in line with the server's member list (one commit; one more look after
 * a stale epoch or a join). When a device that is to leave cannot be taken out (the list cannot be
 * read, the server has no group, the join or the commit fails), throws `E2eeHeld`; a failed Add
 * alone does not hold the group back (the new member reads later by its welcome or the phone).
 */
export async function reconcile(m: ManagerCore, chatId: string, attempt = 0): Promise<void> {
  try {
    await settleOwnCommit(m, chatId);
  } catch (error) {
    // A commit made now would replace the one the server may hold, whose echo then could not merge.
    throw new E2eeHeld(`own commit unsettled: ${String(error)}`);
  }
  const seen = seenNow(m, chatId);
  const state = await m.deps.api.chatState(chatId);
  if (!state || !state.exists) throw new E2eeHeld('no group on the server');
  const me = myDeviceId(m);
  if (!state.members.some((d) => d.deviceId === me)) {
    if (!(await joinAndRead(m, chatId)) || attempt + 1 >= RECONCILE_ATTEMPTS) throw new E2eeHeld('cannot join the group');
    await reconcile(m, chatId, attempt + 1);
    return;
  }
  const expected = new Map<string, DeviceEntry>();
  for (const d of [...state.members, ...state.missing]) expected.set(d.deviceId, d);
  const groupId = groupIdOf(chatId);
  const { own, members } = await m.atomic((d) => ({ own: d.ownIndex(groupId), members: d.members(groupId) }));

  const removeLeaves: number[] = [];
  const removedLeafIds: string[] = [];
  const leafIds = new Set<string>();
  const present = new Set<string>();
  for (const leaf of members) {
    if (leaf.index === own) continue;
    const deviceId = deviceIdOfIdentity(leaf.identity);
    if (deviceId !== null) leafIds.add(deviceId);
    const entry = deviceId === null ? undefined : expected.get(deviceId);
    const matches =
      entry !== undefined &&
      decoder.decode(leaf.identity) === deviceIdentity(entry.userId, entry.deviceId) &&
      sameBytes(leaf.signatureKey, entry.signatureKey);
    if (matches) {
      present.add(deviceId!);
    } else {
      removeLeaves.push(leaf.index);
      if (deviceId !== null) removedLeafIds.push(deviceId);
    }
  }
  const stale = new Set(state.stale);
  const staleWithoutLeaf = state.stale.filter((id) => !leafIds.has(id));
  const removedIds = [...removedLeafIds.filter((id) => stale.has(id)), ...staleWithoutLeaf];
  const removing = removeLeaves.length > 0 || staleWithoutLeaf.length > 0;
  /** The commit did not go through: held back while a device is to leave, else the group stays as it is. */
  const notCommitted = (why: unknown): void => {
    if (removing) throw why instanceof E2eeHeld ? why : new E2eeHeld(`removal not committed: ${String(why)}`);
    m.deps.log('reconcile', chatId, why);
  };

  const toAdd = [...expected.values()].filter((d) => d.deviceId !== me && !present.has(d.deviceId));
  let claimed: ClaimedPackage[] = [];
  let claimFailed = false;
  try {
    claimed = toAdd.length > 0 ? await claimChecked(m, chatId, toAdd) : [];
  } catch (error) {
    // Without a device to remove the group stays as it is; a removal goes without the additions,
    // which the chat's next re-check brings.
    m.deps.log('reconcile', chatId, error);
    if (!removing) return;
    claimFailed = true;
  }

  if (claimed.length === 0 && !removing) {
    settled(m, chatId, seen);
    return;
  }
  const record = m.state.chats.of(chatId);
  let answer;
  try {
    const result = await m.atomic((d) =>
      d.commit(
        groupId,
        claimed.map((p) => p.keyPackage),
        removeLeaves,
      ),
    );
    try {
      answer = await m.deps.api.postCommit(
        chatId,
        result,
        claimed.map((p) => p.deviceId),
        removedIds,
      );
    } catch (error) {
      // No answer is no refusal: the server may hold the commit, which stays pending until the
      // chat's rows are read (the next re-check reads them first).
      record.unansweredCommit = true;
      throw error;
    }
  } catch (error) {
    notCommitted(error);
    return;
  }
  if (answer.ok) {
    await m.atomic((d) => d.mergePending(groupId));
    markEncrypted(m, chatId, answer.seq);
    if (!claimFailed) settled(m, chatId, seen);
    epochChanged(m, chatId);
    return;
  }
  // Apply what others committed meanwhile, then look again. The server may hold this very commit
  // all the same (its answer lost, the request repeated by the browser and refused as stale): it
  // stays pending until the rows are read, however long that takes.
  record.unansweredCommit = true;
  let caughtUp = true;
  try {
    await settleOwnCommit(m, chatId);
  } catch (error) {
    caughtUp = false;
    m.deps.log('catch up', chatId, error);
  }
  if (caughtUp && attempt + 1 < RECONCILE_ATTEMPTS) {
    await reconcile(m, chatId, attempt + 1);
    return;
  }
  notCommitted(answer.stale ? 'stale epoch' : 'commit refused');
}

// The group side of the encryption manager: publishing the device and its key packages,
// welcomes, joining by welcome or external commit, creating a chat's group on the first
// encrypted send, and reconciling the group's leaves with the server's member list. Every group
// change of a chat runs in its queue, every device step through `atomic`.
import { E2eeHeld, type Envelope } from '../session';
import { isGroupLike } from './chatKinds';
import { forgetPlain, holdFor, joinedAnew, releaseHeld, joinedAt, membersChanged, seen, settled as settledRecord, type Seen } from './chatRecord';
import { KEY_PACKAGE_REFILL_BELOW, KEY_PACKAGE_TARGET, MAX_EXTERNAL_JOINS, MAX_WELCOME_PAGES, type ManagerCore } from './core';
import { deviceIdOfIdentity, deviceIdentity, groupIdOf, sameBytes, utf8Bytes } from './identity';
import { keyPackageOwner } from './keyPackageOwner';
import { catchUp, fetchAfter, noteServerGroup, receive } from './receiving';
import type { ClaimedPackage, DeviceEntry, Welcome } from './mlsApi';
import type { SendPurpose } from './sendPolicy';
import { groupForSend } from './sendSteps';

const decoder = new TextDecoder();

async function hasGroup(m: ManagerCore, groupId: Uint8Array): Promise<boolean> {
  return m.atomic((d) => d.hasGroup(groupId));
}

/** The epoch of the chat's group on this device, or null when it has none. */
async function groupEpoch(m: ManagerCore, groupId: Uint8Array): Promise<number | null> {
  return m.atomic((d) => (d.hasGroup(groupId) ? d.epoch(groupId) : null));
}

async function deleteGroup(m: ManagerCore, groupId: Uint8Array): Promise<void> {
  await m.atomic((d) => d.deleteGroup(groupId));
}

// ---- start and publish ----

async function loadRequired(m: ManagerCore): Promise<void> {
  if ((await m.state.idb?.get('meta', 'e2eRequired')) === 1) {
    m.state.required = true;
    return;
  }
  if ((await m.deps.api.fetchE2eRequired()) === true) {
    await m.write((tx) => tx.put('meta', 'e2eRequired', 1));
    m.state.required = true;
  }
}

/** On every opening of the realtime connection: publish, take welcomes, join listed groups, drain. */
export function start(m: ManagerCore): Promise<void> {
  if (!m.ready) return Promise.resolve();
  // Members may have changed while the connection was down: every chat is re-checked (after
  // catching up) before its next send, and a chat with held-back sends at once.
  for (const chat of m.deps.chats()) membershipChanged(m, chat.id);
  for (const [chatId, record] of [...m.state.chats.entries()]) if (record.held) recheckSoon(m, chatId, 0);
  if (m.state.starting) return m.state.starting;
  const gen = m.generation;
  const run: Promise<void> = (async () => {
    try {
      await loadRequired(m);
    } catch (error) {
      m.deps.log('start', error);
    }
    if (!(await m.publish()) || gen !== m.generation) return;
    try {
      await takeWelcomes(m);
      for (const group of await m.deps.api.listGroups()) {
        noteServerGroup(m, group.chatId);
        const present = group.member && (await hasGroup(m, groupIdOf(group.chatId)));
        if (!present) m.quietly(m.locked(group.chatId, () => m.ensureMember(group.chatId)), `join ${group.chatId}`);
      }
    } catch (error) {
      m.deps.log('start', error);
    }
    if (gen !== m.generation) return;
    for (const [chatId, record] of [...m.state.chats.entries()]) if (record.pending.size > 0) m.kick(chatId);
  })().finally(() => {
    if (m.state.starting === run) m.state.starting = null;
  });
  m.state.starting = run;
  return run;
}

/** Registers the device; refills the server's key packages below 50. Answers whether the server has MLS. */
export function publish(m: ManagerCore): Promise<boolean> {
  if (m.state.publishing) return m.state.publishing;
  const gen = m.generation;
  const run: Promise<boolean> = (async () => {
    try {
      const publicKey = await m.atomic((d) => d.publicKey());
      const count = await m.deps.api.publishDevice(publicKey);
      if (gen !== m.generation) return false;
      m.state.server = count !== null;
      if (count !== null && count < KEY_PACKAGE_REFILL_BELOW) {
        // Made (and their private parts stored) before the server sees them.
        const packages = await m.atomic((d) => d.keyPackages(KEY_PACKAGE_TARGET - count));
        await m.deps.api.uploadKeyPackages(packages);
      }
    } catch (error) {
      m.deps.log('publish', error);
      return false;
    }
    return m.state.server === true;
  })().finally(() => {
    if (m.state.publishing === run) m.state.publishing = null;
  });
  m.state.publishing = run;
  return run;
}

// ---- server events ----

export function onEvent(m: ManagerCore, envelope: Envelope): void {
  if (m.state.server !== true) return;
  try {
    const payload = envelope.payload;
    if (payload.case === 'mlsWelcome') {
      if (payload.value.deviceId === m.myDeviceId()) m.quietly(takeWelcomes(m), 'event');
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

// ---- welcomes ----

/** Accepts every waiting welcome, each in its chat's queue; at most 21 listings. */
async function takeWelcomes(m: ManagerCore, page = 0): Promise<void> {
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
      await markJoined(m, w.chatId, lastKnownSeq(m, w.chatId) + 1);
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

/** What a re-check sees now: the chat's change count and member count. */
function seenNow(m: ManagerCore, chatId: string): Seen {
  return seen(m.state.chats.of(chatId), m.deps.chat(chatId)?.memberCount);
}

/** The group matches the server's member list as read at `what`. */
function settled(m: ManagerCore, chatId: string, what: Seen): void {
  settledRecord(m.state.chats.of(chatId), what, m.deps.now());
}

// ---- the group for sending ----

/**
 * A group this device created whose commit got no answer is still at epoch 0. The server's rows
 * tell: the commit's echo merges it (the others may have written in its epoch already); without
 * one the server never took it, and the group goes. A commit that cannot be fetched now throws.
 * Answers the group's epoch afterwards, null when it went.
 */
async function settleCreation(m: ManagerCore, chatId: string): Promise<number | null> {
  const groupId = groupIdOf(chatId);
  receive(m, await fetchAfter(m, chatId, m.state.chats.of(chatId).cursor ?? 0, Number.MAX_SAFE_INTEGER));
  await m.drain(chatId);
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
    join: () => m.join(chatId),
    create: (state) =>
      m.createGroup(
        chatId,
        state.missing.filter((d) => d.deviceId !== m.myDeviceId()),
      ),
  });
}

/**
 * Claims key packages for the listed devices and keeps those that are what the server listed: the
 * credential `<userId>/<deviceId>` of the device each was claimed for, with its listed signature
 * key. Any other package (the server's or another member's substitute) is reported and never added.
 */
async function claimChecked(m: ManagerCore, chatId: string, devices: DeviceEntry[]): Promise<ClaimedPackage[]> {
  const listed = new Map(devices.map((d) => [d.deviceId, d]));
  const claimed = await m.deps.api.claim(chatId, [...listed.keys()]);
  return claimed.filter((p) => {
    const device = listed.get(p.deviceId);
    const owner = keyPackageOwner(p.keyPackage);
    const matches =
      device !== undefined &&
      owner !== null &&
      sameBytes(owner.identity, utf8Bytes(deviceIdentity(device.userId, device.deviceId))) &&
      sameBytes(owner.signatureKey, device.signatureKey);
    if (!matches) m.deps.log('key package of another device', chatId, p.deviceId);
    return matches;
  });
}

/** Creates the chat's group with the given devices: "yes", "plain" (nobody to add) or "lost" (another device created it first). */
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
      await m.setCursorAtLeast(chatId, Number(m.deps.chat(chatId)?.lastSeq ?? 0n));
      unanswered = true;
      throw error;
    }
    if (!answer.ok) {
      await deleteGroup(m, groupId);
      return answer.stale ? 'lost' : 'plain';
    }
  } catch (error) {
    if (!unanswered) await deleteGroup(m, groupId).catch(() => undefined);
    throw error;
  }
  // Accepted by the server: from here on the group is never dropped. Should the merge not reach
  // the database, the stored pending commit merges when its own echo arrives.
  await m.atomic((d) => d.mergePending(groupId));
  m.markEncrypted(chatId, answer.seq);
  await markJoined(m, chatId, answer.seq);
  await m.setCursorAtLeast(chatId, answer.seq);
  settled(m, chatId, seen);
  m.epochChanged(chatId);
  return 'yes';
}

// ---- reconciling ----

/**
 * Re-checks the chat's group before a send or a call, in the chat's queue: first what the server
 * holds beyond the cursor is applied (commits of others, made while this device was away), then
 * the group is brought in line. Throws `E2eeHeld` when the group may still hold a device that is
 * to leave; the chat is then re-checked again with back-off and at every connection opening.
 */
async function recheck(m: ManagerCore, chatId: string): Promise<void> {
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
  await m.drain(chatId);
}

/** Schedules the next re-check of a chat with held-back sends (after `wait`, else the next step of the back-off). */
function recheckSoon(m: ManagerCore, chatId: string, wait?: number): void {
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

/** Attempts of one reconcile: a stale epoch or a join on the way leads to one more look. */
const RECONCILE_ATTEMPTS = 2;

/**
 * Brings the group's leaves in line with the server's member list (one commit; one more look after
 * a stale epoch or a join). When a device that is to leave cannot be taken out (the list cannot be
 * read, the server has no group, the join or the commit fails), throws `E2eeHeld`; a failed Add
 * alone does not hold the group back (the new member reads later by its welcome or the phone).
 */
export async function reconcile(m: ManagerCore, chatId: string, attempt = 0): Promise<void> {
  const seen = seenNow(m, chatId);
  const state = await m.deps.api.chatState(chatId);
  if (!state || !state.exists) throw new E2eeHeld('no group on the server');
  const me = m.myDeviceId();
  if (!state.members.some((d) => d.deviceId === me)) {
    if (!(await m.join(chatId)) || attempt + 1 >= RECONCILE_ATTEMPTS) throw new E2eeHeld('cannot join the group');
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
  let answer;
  try {
    const result = await m.atomic((d) =>
      d.commit(
        groupId,
        claimed.map((p) => p.keyPackage),
        removeLeaves,
      ),
    );
    answer = await m.deps.api.postCommit(
      chatId,
      result,
      claimed.map((p) => p.deviceId),
      removedIds,
    );
  } catch (error) {
    notCommitted(error);
    return;
  }
  if (answer.ok) {
    await m.atomic((d) => d.mergePending(groupId));
    m.markEncrypted(chatId, answer.seq);
    if (!claimFailed) settled(m, chatId, seen);
    m.epochChanged(chatId);
    return;
  }
  await m.atomic((d) => d.clearPending(groupId));
  if (attempt + 1 < RECONCILE_ATTEMPTS) {
    // Apply what others committed meanwhile, then look again.
    try {
      await catchUpFully(m, chatId);
    } catch (error) {
      notCommitted(error);
      return;
    }
    await reconcile(m, chatId, attempt + 1);
    return;
  }
  notCommitted(answer.stale ? 'stale epoch' : 'commit refused');
}

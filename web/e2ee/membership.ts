// The group side of the encryption manager: publishing the device and its key packages,
// welcomes, joining by welcome or external commit, creating a chat's group on the first
// encrypted send, and reconciling the group's leaves with the server's member list. Every group
// change of a chat runs in its queue, every device step through `atomic`.
import { ChatType, E2eeError, type Chat, type Envelope } from '../session';
import { isGroupLike } from './chatKinds';
import {
  KEY_PACKAGE_REFILL_BELOW,
  KEY_PACKAGE_TARGET,
  MAX_EXTERNAL_JOINS,
  MAX_WELCOME_PAGES,
  PLAIN_DECISION_MS,
  RECONCILE_MAX_AGE_MS,
  type ManagerCore,
} from './core';
import { deviceIdOfIdentity, deviceIdentity, groupIdOf, sameBytes, utf8Bytes } from './identity';
import { keyPackageOwner } from './keyPackageOwner';
import { noteServerGroup } from './receiving';
import type { ClaimedPackage, DeviceEntry, Welcome } from './mlsApi';

const decoder = new TextDecoder();

async function hasGroup(m: ManagerCore, groupId: Uint8Array): Promise<boolean> {
  return m.atomic((d) => d.hasGroup(groupId));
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
    for (const chatId of [...m.state.pending.keys()]) m.kick(chatId);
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

export function membershipChanged(m: ManagerCore, chatId: string): void {
  m.state.dirty.add(chatId);
  m.forgetPlainDecision(chatId);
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

/** Joins by the welcome unless the device is already a member at that epoch or later; the welcome is deleted either way. */
async function acceptWelcome(m: ManagerCore, w: Welcome): Promise<boolean> {
  let accepted = false;
  try {
    const groupId = groupIdOf(w.chatId);
    const epoch = await m.atomic((d) => (d.hasGroup(groupId) ? d.epoch(groupId) : null));
    if (epoch === null || epoch < w.epoch || !(await m.amMember(groupId))) {
      // The module refuses a welcome of any other group than this chat's.
      await m.atomic((d) => d.join(w.welcome, groupId));
      await markJoined(m, w.chatId);
      m.forgetPlainDecision(w.chatId);
      m.epochChanged(w.chatId);
      accepted = true;
    }
  } catch (error) {
    m.deps.log('welcome', w.chatId, error);
  }
  await m.deps.api.deleteWelcome(w.id);
  return accepted;
}

async function markJoined(m: ManagerCore, chatId: string): Promise<void> {
  const groupId = groupIdOf(chatId);
  const epoch = await m.atomic(
    (d) => d.epoch(groupId),
    (value, tx) => tx.put('meta', `joined:${chatId}`, value),
  );
  m.state.joined.set(chatId, epoch);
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
      await markJoined(m, chatId);
      await m.setCursorAtLeast(chatId, answer.seq); // earlier rows are not for this device
      m.state.reconciledAt.delete(chatId);
      m.forgetPlainDecision(chatId);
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

/** The group matches the server's member list as of now. */
function settled(m: ManagerCore, chatId: string): void {
  m.state.reconciledAt.set(chatId, m.deps.now());
  const members = m.deps.chat(chatId)?.memberCount;
  if (members === undefined) m.state.reconciledMembers.delete(chatId);
  else m.state.reconciledMembers.set(chatId, members);
  m.state.dirty.delete(chatId);
}

// ---- the group for sending ----

function plainDecision(m: ManagerCore, chatId: string): null {
  m.state.plainUntil.set(chatId, m.deps.now() + PLAIN_DECISION_MS);
  return null;
}

/** Whether a chat may go out in plaintext although the server demands encryption. */
function plainAllowed(m: ManagerCore, chat: Chat | undefined, unready: { users: number } | null): boolean {
  if (!m.state.required) return true;
  const direct = chat?.type === ChatType.DIRECT;
  if (unready === null) return !direct;
  return unready.users === 0 && direct && chat?.peer?.id === m.myUserId();
}

async function groupForSend(m: ManagerCore, chatId: string): Promise<Uint8Array | null> {
  const groupId = groupIdOf(chatId);
  const s = m.state;
  if (await hasGroup(m, groupId)) {
    const at = s.reconciledAt.get(chatId);
    const members = m.deps.chat(chatId)?.memberCount;
    const recounted = members !== undefined && members !== s.reconciledMembers.get(chatId);
    if (s.dirty.has(chatId) || recounted || at === undefined || m.deps.now() - at > RECONCILE_MAX_AGE_MS) {
      try {
        await reconcile(m, chatId);
      } catch (error) {
        m.deps.log('reconcile', chatId, error);
      }
    }
    return groupId;
  }
  const until = s.plainUntil.get(chatId);
  if (until !== undefined && m.deps.now() < until) return null;
  const state = await m.deps.api.chatState(chatId, s.required);
  const chat = m.deps.chat(chatId);
  if (!state) {
    if (!plainAllowed(m, chat, null)) throw new E2eeError('direct chat not encrypted');
    return plainDecision(m, chatId);
  }
  if (state.exists) {
    if (await m.join(chatId)) return groupId;
    throw new E2eeError('cannot join the group');
  }
  const others = state.missing.filter((d) => d.deviceId !== m.myDeviceId());
  if (state.unreadyUsers.length > 0 || others.length === 0) {
    if (!plainAllowed(m, chat, { users: state.unreadyUsers.length })) throw new E2eeError('members without keys');
    return plainDecision(m, chatId);
  }
  const created = await m.createGroup(chatId, others);
  if (created === 'yes') return groupId;
  if (created === 'plain') {
    if (s.required) throw new E2eeError('cannot create the group yet');
    return plainDecision(m, chatId);
  }
  if (await m.join(chatId)) return groupId;
  throw new E2eeError('cannot join the group');
}

/** The group to encrypt into, or null when the chat goes in plaintext now (runs in the chat's queue). */
export async function sendGroup(m: ManagerCore, chatId: string): Promise<Uint8Array | null> {
  const groupId = await groupForSend(m, chatId);
  if (!groupId && m.sealed(chatId)) throw new E2eeError('encrypted chat has no group');
  return groupId;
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
  const packages = await claimChecked(m, chatId, devices);
  if (packages.length === 0) return 'plain';
  const groupId = groupIdOf(chatId);
  let answer;
  try {
    const result = await m.atomic((d) => {
      d.createGroup(groupId);
      return d.commit(
        groupId,
        packages.map((p) => p.keyPackage),
        [],
      );
    });
    answer = await m.deps.api.postCommit(
      chatId,
      result,
      packages.map((p) => p.deviceId),
      [],
    );
    if (!answer.ok) {
      await deleteGroup(m, groupId);
      return answer.stale ? 'lost' : 'plain';
    }
  } catch (error) {
    await deleteGroup(m, groupId).catch(() => undefined);
    throw error;
  }
  // Accepted by the server: from here on the group is never dropped. Should the merge not reach
  // the database, the stored pending commit merges when its own echo arrives.
  await m.atomic((d) => d.mergePending(groupId));
  m.markEncrypted(chatId, answer.seq);
  await markJoined(m, chatId);
  await m.setCursorAtLeast(chatId, answer.seq);
  settled(m, chatId);
  m.epochChanged(chatId);
  return 'yes';
}

// ---- reconciling ----

/** Brings the group's leaves in line with the server's member list (one commit; one retry after a stale epoch). */
export async function reconcile(m: ManagerCore, chatId: string, attempt = 0): Promise<void> {
  const state = await m.deps.api.chatState(chatId);
  if (!state || !state.exists) return;
  const me = m.myDeviceId();
  if (!state.members.some((d) => d.deviceId === me)) {
    await m.join(chatId);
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
  const toAdd = [...expected.values()].filter((d) => d.deviceId !== me && !present.has(d.deviceId));
  const claimed = toAdd.length > 0 ? await claimChecked(m, chatId, toAdd) : [];
  const stale = new Set(state.stale);
  const staleWithoutLeaf = state.stale.filter((id) => !leafIds.has(id));
  const removedIds = [...removedLeafIds.filter((id) => stale.has(id)), ...staleWithoutLeaf];

  if (claimed.length === 0 && removeLeaves.length === 0 && staleWithoutLeaf.length === 0) {
    settled(m, chatId);
    return;
  }
  const result = await m.atomic((d) =>
    d.commit(
      groupId,
      claimed.map((p) => p.keyPackage),
      removeLeaves,
    ),
  );
  const answer = await m.deps.api.postCommit(
    chatId,
    result,
    claimed.map((p) => p.deviceId),
    removedIds,
  );
  if (answer.ok) {
    await m.atomic((d) => d.mergePending(groupId));
    m.markEncrypted(chatId, answer.seq);
    settled(m, chatId);
    m.epochChanged(chatId);
    return;
  }
  await m.atomic((d) => d.clearPending(groupId));
  if (attempt === 0) {
    // Apply what others committed meanwhile, then look again.
    await m.catchUp(chatId);
    await m.drain(chatId);
    await reconcile(m, chatId, 1);
  }
}

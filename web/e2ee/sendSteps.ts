// Carrying out the send policy: the facts the device has about a chat, gathered step by step, and
// what each step of the policy makes the manager do (publish, ask the server, join, create, re-check).
import { ChatType, E2eeError } from '../session';
import { isEncryptableChat } from './chatKinds';
import { decidePlain, needsRecheck, plainNow } from './chatRecord';
import { myDeviceId, type ManagerCore } from './core';
import { groupIdOf } from './identity';
import type { ChatMlsState } from './mlsApi';
import { publish, start } from './publishing';
import { knownEncrypted, noteServerGroup } from './receiving';
import { decideSend, type ChatKind, type DeviceState, type RefusalReason, type SendFacts, type SendPurpose, type ServerGroup } from './sendPolicy';

/** A call that cannot go ahead: it would be unencrypted in an encrypted chat, or a member's device cannot take part. */
export type CallRefusedReason = 'insecure' | 'outdated';

export class CallRefused extends Error {
  readonly reason: CallRefusedReason;

  constructor(reason: CallRefusedReason) {
    super(`call refused: ${reason}`);
    this.name = 'CallRefused';
    this.reason = reason;
  }
}

/** The error a refusal is told with: a call's own reasons, else the encryption error of that text. */
export function refusal(reason: RefusalReason): Error {
  return reason === 'insecure' || reason === 'outdated' ? new CallRefused(reason) : new E2eeError(reason);
}

/** Device statuses in which this tab cannot tell which chats are encrypted. */
const UNDECIDED: ReadonlySet<string> = new Set(['off', 'loading', 'elsewhere']);

function chatKind(m: ManagerCore, chatId: string): ChatKind {
  const chat = m.deps.chat(chatId);
  if (m.deps.workAccount || !chat || !isEncryptableChat(chat.type)) return 'notEncryptable';
  if (chat.type !== ChatType.DIRECT) return 'group';
  return chat.peer?.id === m.deps.userId() ? 'directWithMyself' : 'direct';
}

function deviceState(m: ManagerCore): DeviceState {
  if (m.ready) return 'open';
  return UNDECIDED.has(m.deps.status.getState().status) ? 'undecided' : 'unavailable';
}

/** The chat's group is known to this device (it joined or created it, or holds it now). */
function sealed(m: ManagerCore, chatId: string): boolean {
  if (m.state.chats.peek(chatId)?.joinedEpoch !== undefined) return true;
  return holdsGroup(m, chatId);
}

function holdsGroup(m: ManagerCore, chatId: string): boolean {
  try {
    return m.state.device?.hasGroup(groupIdOf(chatId)) ?? false;
  } catch {
    return false;
  }
}

/** The facts known without asking anyone, for a send of `purpose`. */
export function sendFacts(m: ManagerCore, chatId: string, purpose: SendPurpose, published = false): SendFacts {
  const server = m.state.server;
  const record = m.state.chats.peek(chatId);
  const now = m.deps.now();
  return {
    purpose,
    kind: chatKind(m, chatId),
    device: deviceState(m),
    server: server === true ? 'yes' : server === false ? 'no' : published ? 'unknown' : 'unasked',
    required: m.state.required,
    hasGroup: holdsGroup(m, chatId),
    encrypted: sealed(m, chatId) || knownEncrypted(m, chatId),
    recheckDue: record === undefined || needsRecheck(record, m.deps.chat(chatId)?.memberCount, now),
    plainDecided: record !== undefined && plainNow(record, now),
    serverGroup: { kind: 'unasked' },
  };
}

function serverGroupOf(m: ManagerCore, state: ChatMlsState | null): ServerGroup {
  if (!state) return { kind: 'none' };
  if (state.exists) return { kind: 'exists' };
  const others = state.missing.filter((d) => d.deviceId !== myDeviceId(m)).length;
  return { kind: 'absent', unready: state.unreadyUsers.length, others };
}

/**
 * Whether a send of `purpose` is encrypted, decided before the chat's queue: false sends plain,
 * a refusal throws. Publishes the device when the server's MLS support is not known yet, and,
 * without a device, asks the server whether the chat has a group.
 */
export async function encryptedSend(m: ManagerCore, chatId: string, purpose: SendPurpose): Promise<boolean> {
  let published = false;
  let facts = sendFacts(m, chatId, purpose);
  for (;;) {
    const step = decideSend(facts);
    switch (step.do) {
      case 'plain':
        return false;
      case 'refuse':
        throw refusal(step.reason);
      case 'publish':
        if (purpose === 'message') await publish(m);
        else await start(m);
        published = true;
        facts = sendFacts(m, chatId, purpose, published);
        continue;
      case 'askServer':
        if (facts.device === 'open') return true; // the chat's queue asks
        facts = { ...facts, serverGroup: await serverGroupWithoutDevice(m, chatId) };
        continue;
      default:
        return true;
    }
  }
}

async function serverGroupWithoutDevice(m: ManagerCore, chatId: string): Promise<ServerGroup> {
  try {
    const state = await m.deps.api.chatState(chatId);
    if (state?.exists) noteServerGroup(m, chatId);
    return state?.exists ? { kind: 'exists' } : { kind: 'none' };
  } catch (error) {
    m.deps.log('chat state', chatId, error);
    return { kind: 'unreachable' };
  }
}

/** What the chat's queue does for the policy's steps that change the group. */
export interface GroupSteps {
  /** A group created here got no answer: settles it; answers whether the group is still held. */
  settleCreation(): Promise<boolean>;
  recheck(): Promise<void>;
  join(): Promise<boolean>;
  create(state: ChatMlsState): Promise<'yes' | 'plain' | 'lost'>;
}

/**
 * The group to encrypt into, or null when the send goes plain now (runs in the chat's queue after
 * `encryptedSend` answered true). A refusal throws.
 */
export async function groupForSend(m: ManagerCore, chatId: string, purpose: SendPurpose, steps: GroupSteps): Promise<Uint8Array | null> {
  const groupId = groupIdOf(chatId);
  const record = m.state.chats.of(chatId);
  let facts = sendFacts(m, chatId, purpose);
  if (facts.hasGroup && !(await steps.settleCreation())) facts = sendFacts(m, chatId, purpose);
  let state: ChatMlsState | null = null;
  for (;;) {
    const step = decideSend(facts);
    switch (step.do) {
      case 'seal':
        return groupId;
      case 'recheckThenSeal':
        await steps.recheck();
        return groupId;
      case 'plain':
        if (!facts.plainDecided) decidePlain(record, m.deps.now());
        return null;
      case 'refuse':
        throw refusal(step.reason);
      case 'publish':
        await publish(m);
        facts = { ...sendFacts(m, chatId, purpose, true), serverGroup: facts.serverGroup };
        continue;
      case 'askServer':
        state = await m.deps.api.chatState(chatId, m.state.required);
        if (state?.exists) noteServerGroup(m, chatId);
        facts = { ...facts, serverGroup: serverGroupOf(m, state) };
        continue;
      case 'join':
        if (!(await steps.join())) throw refusal(step.orElse);
        // A group joined just now holds what its last commit left: devices that are to leave go first.
        if (purpose === 'message' && state?.exists && state.stale.length > 0) await steps.recheck();
        return groupId;
      case 'create': {
        const created = await steps.create(state!);
        if (created === 'yes') return groupId;
        facts = { ...facts, created };
        continue;
      }
    }
  }
}

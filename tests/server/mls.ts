// The MLS delivery service of the fake server: devices with their signature keys and key
// packages, each chat's group (epoch, members, latest group info), commits ordered per chat,
// and welcomes per device. It relays MLS bytes without reading more than their cleartext
// header; it never holds a key that would open a message.
import { randomUUID } from 'node:crypto';
import { mlsMessageHeader } from '../../web/e2ee/mlsHeader';
import type { FakeChat } from './chats';
import { isLastResort } from './keyPackage';
import { ChatType, ContentType } from './wire';

export interface MlsDevice {
  deviceId: string;
  userId: string;
  signatureKey: Uint8Array;
  keyPackages: Uint8Array[];
  lastResort: Uint8Array | null;
}

export interface MlsGroup {
  chatId: string;
  epoch: number;
  groupInfo: Uint8Array;
  /** Device ids in the group. */
  members: Set<string>;
}

export interface MlsWelcome {
  id: string;
  deviceId: string;
  chatId: string;
  epoch: number;
  welcome: Uint8Array;
}

export interface CommitRequest {
  commit: Uint8Array;
  welcome?: Uint8Array;
  groupInfo: Uint8Array;
  added: string[];
  removed: string[];
}

export type CommitOutcome =
  | { ok: true; epoch: number; welcomes: MlsWelcome[] }
  | { ok: false; status: number; code: string; message: string };

const ENCRYPTABLE = new Set([ChatType.DIRECT, ChatType.GROUP, ChatType.CALL]);

export function isEncryptable(chat: FakeChat): boolean {
  return ENCRYPTABLE.has(chat.type);
}

/** The 16 bytes of a chat's UUID, or null when the id is not one. */
function chatGroupId(chatId: string): Uint8Array | null {
  const hex = chatId.replace(/-/g, '');
  return /^[0-9a-fA-F]{32}$/.test(hex) ? Buffer.from(hex, 'hex') : null;
}

export class MlsDelivery {
  /** Off by default: a server without MLS answers 404 and every chat stays plaintext. */
  enabled = false;
  e2eRequired = false;
  /**
   * A service that does not check: it relays an application message even while the group holds a
   * device that is to leave. Only the senders then keep removed devices out (tests of the client).
   */
  relayWhileLeaving = false;
  /**
   * A service that hides a chat's group from a device also takes its plaintext: a plaintext send
   * into a chat that has a group is stored (tests that must see what a client lets out).
   */
  acceptPlain = false;
  readonly devices = new Map<string, MlsDevice>();
  readonly groups = new Map<string, MlsGroup>();
  welcomes: MlsWelcome[] = [];

  /** Registers or updates a device; answers how many key packages it holds. A new signature key voids the old packages. */
  registerDevice(userId: string, deviceId: string, signatureKey: Uint8Array): number {
    const known = this.devices.get(deviceId);
    if (known && known.userId === userId && Buffer.from(known.signatureKey).equals(Buffer.from(signatureKey))) {
      return known.keyPackages.length;
    }
    this.devices.set(deviceId, { deviceId, userId, signatureKey, keyPackages: [], lastResort: null });
    return 0;
  }

  addKeyPackages(deviceId: string, packages: Uint8Array[]): void {
    const device = this.devices.get(deviceId);
    if (!device) throw new Error('device not registered');
    const sorted = packages.map((p) => ({ p, lastResort: isLastResort(p) }));
    for (const { p, lastResort } of sorted) {
      if (lastResort) device.lastResort = p;
      else device.keyPackages.push(p);
    }
  }

  /** A device can be added to a group when the server holds a key package for it. */
  private ready(device: MlsDevice): boolean {
    return device.keyPackages.length > 0 || device.lastResort !== null;
  }

  private devicesOf(userId: string): MlsDevice[] {
    return [...this.devices.values()].filter((d) => d.userId === userId);
  }

  /** One key package per listed device of the chat's members; a last-resort package is handed out but kept. */
  claim(chat: FakeChat, deviceIds: string[]): Array<{ deviceId: string; keyPackage: Uint8Array }> {
    const out = [];
    for (const deviceId of new Set(deviceIds)) {
      const device = this.devices.get(deviceId);
      if (!device || !chat.members.includes(device.userId)) continue;
      const keyPackage = device.keyPackages.shift() ?? device.lastResort;
      if (keyPackage) out.push({ deviceId, keyPackage });
    }
    return out;
  }

  /** The chat's group as the server sees it, computed from the chat's members and the registered devices. */
  chatState(chat: FakeChat) {
    const group = this.groups.get(chat.id);
    const inGroup = group?.members ?? new Set<string>();
    const entry = (d: MlsDevice) => ({
      device_id: d.deviceId,
      user_id: d.userId,
      signature_key: Buffer.from(d.signatureKey).toString('base64'),
    });
    // Devices of users who left, or that are gone, are to leave the group: listed as stale only.
    const stale = group ? this.leaving(chat, group) : [];
    const members = [...inGroup]
      .filter((id) => !stale.includes(id))
      .map((id) => this.devices.get(id)!);
    const missing: MlsDevice[] = [];
    const unready: string[] = [];
    const unreadyUsers: string[] = [];
    for (const userId of chat.members) {
      const devices = this.devicesOf(userId);
      let able = devices.some((d) => inGroup.has(d.deviceId));
      for (const device of devices) {
        if (inGroup.has(device.deviceId)) continue;
        if (this.ready(device)) {
          missing.push(device);
          able = true;
        } else {
          unready.push(device.deviceId);
        }
      }
      if (!able) unreadyUsers.push(userId);
    }
    return {
      exists: group !== undefined,
      members: members.map(entry),
      missing: missing.map(entry),
      stale,
      unready_users: unreadyUsers,
      unready,
    };
  }

  /** Orders one commit of a chat: it must be made on the group's current epoch (epoch 0 creates the group). */
  commit(chat: FakeChat, committer: { userId: string; deviceId: string }, request: CommitRequest): CommitOutcome {
    const refuse = (status: number, code: string, message: string): CommitOutcome => ({ ok: false, status, code, message });
    const device = this.devices.get(committer.deviceId);
    if (!device || device.userId !== committer.userId) return refuse(412, 'device_not_registered', 'publish the device first');
    const header = mlsMessageHeader(request.commit);
    const groupId = chatGroupId(chat.id);
    if (!header || !groupId || !Buffer.from(header.groupId).equals(Buffer.from(groupId))) {
      return refuse(400, 'invalid_argument', 'not a commit of this chat');
    }
    for (const id of request.added) {
      const added = this.devices.get(id);
      if (!added || !chat.members.includes(added.userId)) return refuse(400, 'invalid_argument', `device ${id} is not in this chat`);
    }
    let group = this.groups.get(chat.id);
    if (!group) {
      if (header.epoch !== 0) return refuse(404, 'not_found', 'the chat has no group');
      group = { chatId: chat.id, epoch: 0, groupInfo: request.groupInfo, members: new Set() };
      this.groups.set(chat.id, group);
    } else if (header.epoch !== group.epoch) {
      return refuse(409, 'stale_epoch', `the group is at epoch ${group.epoch}`);
    }
    group.epoch = header.epoch + 1;
    group.groupInfo = request.groupInfo;
    group.members.add(committer.deviceId); // a creator, or a device joining by itself
    for (const id of request.added) group.members.add(id);
    for (const id of request.removed) if (id !== committer.deviceId) group.members.delete(id);

    const welcomes: MlsWelcome[] = [];
    if (request.welcome) {
      for (const deviceId of new Set(request.added)) {
        welcomes.push({ id: randomUUID(), deviceId, chatId: chat.id, epoch: group.epoch, welcome: request.welcome });
      }
      this.welcomes.push(...welcomes);
    }
    return { ok: true, epoch: group.epoch, welcomes };
  }

  /**
   * Why an MLS application message may not be relayed, or null when it may: sealed in another
   * epoch than the group's current one (relaying it would hand it to the devices of that epoch,
   * which may include removed ones, and keep it from devices added since), or sealed while the
   * group still holds a device that is to leave (a member removed or gone, a device signed out),
   * which would open it. A repeated send of a stored message is not refused here.
   */
  private refuseApplication(chat: FakeChat, send: { senderId: string; clientMsgId: string; contentType: number; content: Uint8Array }): string | null {
    if (!this.enabled || send.contentType !== ContentType.MLS) return null;
    const group = this.groups.get(chat.id);
    const header = mlsMessageHeader(send.content);
    if (!group || !header) return null;
    if (this.repeated(chat, send)) return null;
    if (header.epoch !== group.epoch) return "sealed in another epoch than the group's";
    if (!this.relayWhileLeaving && this.leaving(chat, group).length > 0) return 'the group still holds devices that are to leave';
    return null;
  }

  /**
   * Whether a send is a plaintext message into a chat that has a group: its members refuse
   * plaintext from the group's start on, so it would reach nobody. The sender is told
   * (`e2e_required`) and seals it instead. A repeated send of a stored message is not refused.
   */
  private refusePlain(chat: FakeChat, send: { senderId: string; clientMsgId: string; contentType: number }): boolean {
    if (!this.enabled || this.acceptPlain || send.contentType === ContentType.MLS || !this.groups.has(chat.id)) return false;
    return !this.repeated(chat, send);
  }

  private repeated(chat: FakeChat, send: { senderId: string; clientMsgId: string }): boolean {
    return chat.messages.some((m) => m.senderId === send.senderId && m.clientMsgId === send.clientMsgId);
  }

  /** Why a send may not be stored, as the error code and message to answer; null when it may. */
  refuseSend(chat: FakeChat, send: { senderId: string; clientMsgId: string; contentType: number; content: Uint8Array }): { code: string; message: string } | null {
    if (this.refusePlain(chat, send)) return { code: 'e2e_required', message: 'the chat is encrypted' };
    const stale = this.refuseApplication(chat, send);
    return stale ? { code: 'mls_stale', message: stale } : null;
  }

  /** Devices the group holds that are gone, or whose user is no longer a member of the chat. */
  private leaving(chat: FakeChat, group: MlsGroup): string[] {
    return [...group.members].filter((id) => {
      const device = this.devices.get(id);
      return !device || !chat.members.includes(device.userId);
    });
  }

  /**
   * A signed-out device is gone from the service: its record, key packages and welcomes. Answers
   * the chats whose group still holds it, where it is now listed as stale.
   */
  forgetDevice(deviceId: string): string[] {
    this.devices.delete(deviceId);
    this.welcomes = this.welcomes.filter((w) => w.deviceId !== deviceId);
    return [...this.groups.values()].filter((g) => g.members.has(deviceId)).map((g) => g.chatId);
  }

  welcomesOf(deviceId: string, chatId?: string): MlsWelcome[] {
    return this.welcomes.filter((w) => w.deviceId === deviceId && (chatId === undefined || w.chatId === chatId));
  }

  deleteWelcome(deviceId: string, id: string): boolean {
    const before = this.welcomes.length;
    this.welcomes = this.welcomes.filter((w) => !(w.id === id && w.deviceId === deviceId));
    return this.welcomes.length < before;
  }

  /** Every byte string the service holds (for checks that no plaintext is among them). */
  allBytes(): Uint8Array[] {
    const out: Uint8Array[] = [];
    for (const d of this.devices.values()) out.push(d.signatureKey, ...d.keyPackages, ...(d.lastResort ? [d.lastResort] : []));
    for (const g of this.groups.values()) out.push(g.groupInfo);
    for (const w of this.welcomes) out.push(w.welcome);
    return out;
  }
}

// The user's phone, as far as a linked device sees it: it approves QR logins (and so learns the
// device's link key), sends the chat history to linked devices in parts, and answers a device's
// requests for earlier messages of a chat and for files the server no longer holds. Parts are
// sealed exactly as the real phone seals them (./phonePart.ts), uploaded as attachments and listed
// for the device. Tests drive it through the /test/phone/ controls (routes/phone.ts).
import { randomUUID } from 'node:crypto';
import { create } from '@bufbuild/protobuf';
import { linkKeyFromQr, otherLinkKey, sealHistoryPart, encryptMedia, type HistoryPartInit } from './phonePart';
import type { FakeState } from './state';
import { ContentType, HistoryStage, MessageSchema, type Message } from './wire';

export interface PhoneLink {
  userId: string;
  deviceId: string;
  /** The device's link public key, raw uncompressed (65 bytes). */
  linkPub: Buffer;
}

/** A part as the server lists it for a device (JSON field names). */
export interface ListedPart {
  index: number;
  attachment_id: string;
  key: string;
  total: number;
}

interface HeldPart extends ListedPart {
  deleted: boolean;
}

export interface PhoneRequest {
  id: string;
  deviceId: string;
  kind: string;
  chatId: string;
  beforeSeq: number;
  limit: number;
  attachmentId: string;
}

/** How the phone treats requests: answer them, answer before the request's reply, or stay silent. */
export type AnswerMode = 'answer' | 'early' | 'silent';

/** A message of a part as a test writes it. */
export interface PlainMessage {
  seq: number;
  sender_id: string;
  text: string;
  chat_id?: string;
}

interface PhoneFile {
  bytes: Buffer;
  encrypted: boolean;
}

const BULK_STAGES: Record<string, HistoryStage> = {
  unspecified: HistoryStage.UNSPECIFIED,
  bootstrap: HistoryStage.BOOTSTRAP,
  background: HistoryStage.BACKGROUND,
  on_demand: HistoryStage.ON_DEMAND,
};

const asListed = ({ index, attachment_id, key, total }: HeldPart): ListedPart => ({ index, attachment_id, key, total });

export function stageOf(name: unknown): HistoryStage {
  return typeof name === 'string' && name in BULK_STAGES ? BULK_STAGES[name] : HistoryStage.BOOTSTRAP;
}

export class FakePhone {
  readonly links = new Map<string, PhoneLink>();
  private readonly parts = new Map<string, HeldPart[]>();
  readonly requests: PhoneRequest[] = [];
  answerMode: AnswerMode = 'answer';
  /** Plaintext the phone shows, per user and chat: seq -> message. */
  private readonly shown = new Map<string, Map<number, Message>>();
  /** Files the phone still has, by attachment id, per user. */
  private readonly files = new Map<string, PhoneFile>();
  /** Tells a device that parts are ready (the routes push `historyReady`). */
  notify: (deviceId: string) => void = () => undefined;

  constructor(private readonly state: FakeState) {}

  /** The phone scanned `qrValue` and approved the login of `deviceId`; false when it carries no key. */
  link(userId: string, deviceId: string, qrValue: string): boolean {
    const linkPub = linkKeyFromQr(qrValue);
    if (!linkPub) return false;
    this.links.set(deviceId, { userId, deviceId, linkPub });
    return true;
  }

  // ---- what the phone knows ----

  private shownIn(userId: string, chatId: string): Map<number, Message> {
    const key = `${userId}/${chatId}`;
    let bySeq = this.shown.get(key);
    if (!bySeq) this.shown.set(key, (bySeq = new Map()));
    return bySeq;
  }

  /** Messages the phone shows in a chat (the plaintext of encrypted rows, say). */
  learn(userId: string, chatId: string, messages: PlainMessage[]): void {
    for (const message of messages.map((m) => this.messageOf(chatId, m))) this.shownIn(userId, message.chatId).set(Number(message.seq), message);
  }

  /** A text message as the phone shows it. */
  messageOf(chatId: string, m: PlainMessage): Message {
    return create(MessageSchema, {
      chatId: m.chat_id ?? chatId,
      seq: BigInt(m.seq),
      id: randomUUID(),
      senderId: m.sender_id,
      senderName: this.state.users.get(m.sender_id)?.name ?? '',
      clientMsgId: randomUUID(),
      contentType: ContentType.TEXT,
      content: new TextEncoder().encode(m.text),
      createdAtMs: BigInt(Date.now()),
    });
  }

  /** The chat as the phone shows it: what it was taught, over the server's plaintext rows. */
  private history(userId: string, chatId: string): Message[] {
    const bySeq = new Map<number, Message>();
    const chat = this.state.chats.chats.get(chatId);
    for (const row of chat?.messages ?? []) {
      if (row.contentType !== ContentType.MLS && row.contentType !== ContentType.MLS_COMMIT && !row.deleted) bySeq.set(Number(row.seq), row);
    }
    for (const [seq, message] of this.shownIn(userId, chatId)) bySeq.set(seq, message);
    return [...bySeq.values()].sort((a, b) => Number(a.seq - b.seq));
  }

  /** Keeps a copy of a file; `key` encrypts it as the sender did (an encrypted attachment). */
  keepFile(attachmentId: string, content: Buffer, key?: Buffer): void {
    this.files.set(attachmentId, key ? { bytes: encryptMedia(content, key), encrypted: true } : { bytes: content, encrypted: false });
  }

  // ---- parts ----

  partsOf(deviceId: string): HeldPart[] {
    let list = this.parts.get(deviceId);
    if (!list) this.parts.set(deviceId, (list = []));
    return list;
  }

  /** The parts listed for the device now. */
  listed(deviceId: string): ListedPart[] {
    return this.partsOf(deviceId).filter((p) => !p.deleted).map(asListed);
  }

  private nextIndex(deviceId: string): number {
    return Math.max(0, ...this.partsOf(deviceId).map((p) => p.index)) + 1;
  }

  /** Uploads bytes as the user's attachment; answers its id. */
  private async upload(userId: string, origin: string, bytes: Buffer, encrypted: boolean): Promise<string> {
    const media = this.state.media;
    const reservation = media.reserve(userId, origin, { mime: 'application/octet-stream', size: bytes.length, encrypted });
    if (typeof reservation === 'string') throw new Error(`phone upload: ${reservation}`);
    const refused = media.put(reservation.attachment_id, 'file', bytes);
    if (refused) throw new Error(`phone upload: ${refused}`);
    await media.complete(reservation.attachment_id, userId);
    return reservation.attachment_id;
  }

  /**
   * Seals a part for the device, uploads it and lists it, then tells the device. `sealFor` seals
   * it with another device's link key instead (it cannot be opened here); `listedTotal` is the
   * total the listing reports.
   */
  async sendPart(
    deviceId: string,
    origin: string,
    part: HistoryPartInit,
    options: { sealFor?: 'other'; listedTotal?: number; notify?: boolean } = {},
  ): Promise<ListedPart> {
    const link = this.links.get(deviceId);
    if (!link) throw new Error(`device ${deviceId} is not linked`);
    const index = part.index ?? this.nextIndex(deviceId);
    // What the phone sends, it shows (and answers requests from).
    for (const chat of part.chats ?? []) {
      for (const m of (chat.messages ?? []) as Message[]) this.shownIn(link.userId, m.chatId).set(Number(m.seq), m);
    }
    const sealed = sealHistoryPart({ ...part, index }, options.sealFor === 'other' ? otherLinkKey() : link.linkPub);
    const attachmentId = await this.upload(link.userId, origin, sealed.ciphertext, true);
    const listed: HeldPart = {
      index,
      attachment_id: attachmentId,
      key: sealed.phonePub.toString('base64'),
      total: options.listedTotal ?? part.total ?? 0,
      deleted: false,
    };
    this.partsOf(deviceId).push(listed);
    if (options.notify !== false) this.notify(deviceId);
    return asListed(listed);
  }

  /** The device deleted these parts from the server. */
  deleteParts(deviceId: string, indexes: number[]): void {
    for (const part of this.partsOf(deviceId)) if (indexes.includes(part.index)) part.deleted = true;
  }

  /** Lists a deleted part again (a deletion the server lost). */
  relist(deviceId: string, index: number): boolean {
    const part = this.partsOf(deviceId).find((p) => p.index === index);
    if (!part) return false;
    part.deleted = false;
    this.notify(deviceId);
    return true;
  }

  /** Lists an already sent part once more under a new number (a replay). */
  replay(deviceId: string, index: number): ListedPart | null {
    const part = this.partsOf(deviceId).find((p) => p.index === index);
    if (!part) return null;
    const copy: HeldPart = { ...part, index: this.nextIndex(deviceId), deleted: false };
    this.partsOf(deviceId).push(copy);
    this.notify(deviceId);
    return asListed(copy);
  }

  // ---- requests ----

  /** A device's request: remembered, and answered as the mode says. */
  async request(deviceId: string, origin: string, body: Record<string, unknown>): Promise<PhoneRequest> {
    const request: PhoneRequest = {
      id: randomUUID(),
      deviceId,
      kind: String(body.kind ?? ''),
      chatId: String(body.chat_id ?? ''),
      beforeSeq: Number(body.before_seq ?? 0) || 0,
      limit: Number(body.limit ?? 0) || 0,
      attachmentId: String(body.attachment_id ?? ''),
    };
    this.requests.push(request);
    if (this.answerMode === 'early') await this.answer(request, origin);
    else if (this.answerMode === 'answer') setTimeout(() => void this.answer(request, origin).catch((error) => console.error('fake phone:', error)), 10);
    return request;
  }

  /** Builds and sends the part that answers a request. */
  async answer(request: PhoneRequest, origin: string): Promise<ListedPart> {
    const link = this.links.get(request.deviceId);
    if (!link) throw new Error(`device ${request.deviceId} is not linked`);
    const part: HistoryPartInit = { stage: HistoryStage.ON_DEMAND, requestId: request.id, plain: true };
    if (request.kind === 'media') {
      const file = this.files.get(request.attachmentId);
      const copy = file ? await this.upload(link.userId, origin, file.bytes, file.encrypted) : '';
      part.media = [{ attachmentId: request.attachmentId, newAttachmentId: copy }];
    } else {
      const all = this.history(link.userId, request.chatId);
      const below = all.filter((m) => Number(m.seq) < request.beforeSeq);
      const limit = request.limit > 0 ? request.limit : 50;
      const messages = below.slice(Math.max(0, below.length - limit));
      part.chats = messages.length === 0 ? [] : [{ chatId: request.chatId, messages, reachedStart: messages.length === below.length }];
    }
    return this.sendPart(request.deviceId, origin, part);
  }
}

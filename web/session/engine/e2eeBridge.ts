// What the messaging engine needs from the end-to-end-encryption manager. Until the real manager
// is plugged in with `setE2eeManager`, a stand-in is used: it seals nothing (every message goes
// out as composed), declines every side entry (the caller sends its plaintext request), shows
// rows exactly as the server sent them, and its wipe still deletes the encryption and phone-link
// databases, so that a sign-out leaves nothing of them behind.
import type { Envelope, Message, MessageNew } from '../realtime';
import { E2E_DB_NAME, IS_WORK_ACCOUNT, LINK_DB_NAME, deleteDb } from '../storage';

export type E2eeDeviceStatus = 'off' | 'loading' | 'ready' | 'elsewhere' | 'unavailable';

/** A sealed attachment descriptor as the encrypted upload returns it (opaque to the engine). */
export type SealedAttachment = unknown;

export interface E2eeManagerApi {
  readonly ready: boolean;
  /** The device status (the engine only asks whether another tab holds the device). */
  status(): E2eeDeviceStatus;
  init(): Promise<boolean>;
  takeover(): Promise<boolean>;
  /** On every opening of the realtime connection. */
  start(): void;
  stop(): void;
  /** Erases the encryption data of `userId` (the signed-in user when not given). */
  wipe(userId?: string): Promise<void>;

  onRows(fn: (chatId: string, rows: Message[], live: boolean) => void): () => void;
  onImported(fn: (chatId: string, rows: Message[]) => void): () => void;
  /** Engine hooks the manager calls back. */
  /** The lowest seq of an MLS row the chat's timeline shows; null when it shows none. */
  encryptedHint: (chatId: string) => number | null;
  onElsewhere: () => void;
  /** A chat whose sends were held back (`E2eeHeld`) may send again. */
  onReleased: (chatId: string) => void;

  /** `answer`: the whole server answer the rows came in (it may tell where encryption starts). */
  view(rows: Message[], answer?: Message[]): Message[];
  /** Whether the page knows the chat to be encrypted (plain edits, reactions and votes are then refused). */
  knownEncrypted(chatId: string): boolean;
  receive(rows: Message[], live?: boolean): void;
  membershipChanged(chatId: string): void;
  onEvent(envelope: Envelope): void;
  /** Stored opened messages below `before`; those from the phone only at or below `serverStart`. */
  openedBefore(chatId: string, before: number, after: number, limit: number, serverStart: number): Promise<Message[]>;

  prepare(chatId: string): Promise<boolean>;
  seal(message: MessageNew, sealed?: SealedAttachment[]): Promise<MessageNew>;
  sendEntry(chatId: string, contentType: number, content: Uint8Array, targetSeq: number): Promise<boolean>;
  sent(chatId: string, clientMsgId: string, seq: number, messageId?: string, serverTimeMs?: number): Promise<void>;
  recover(chatId: string): Promise<void>;
}

/** The manager that encrypts nothing. */
export function plaintextE2eeManager(): E2eeManagerApi {
  return {
    ready: false,
    status: () => 'off',
    init: async () => false,
    takeover: async () => false,
    start: () => undefined,
    stop: () => undefined,
    wipe: async () => {
      if (IS_WORK_ACCOUNT) return; // a work account keeps no device of its own
      await Promise.all([deleteDb(E2E_DB_NAME), deleteDb(LINK_DB_NAME)]);
    },
    onRows: () => () => undefined,
    onImported: () => () => undefined,
    encryptedHint: () => null,
    onElsewhere: () => undefined,
    onReleased: () => undefined,
    view: (rows) => rows,
    knownEncrypted: () => false,
    receive: () => undefined,
    membershipChanged: () => undefined,
    onEvent: () => undefined,
    openedBefore: async () => [],
    prepare: async () => false,
    seal: async (message) => message,
    sendEntry: async () => false,
    sent: async () => undefined,
    recover: async () => undefined,
  };
}

let manager: E2eeManagerApi = plaintextE2eeManager();

/** The encryption manager in use. */
export function e2ee(): E2eeManagerApi {
  return manager;
}

/** Plugs in the real manager (done once by the encryption module at page start). */
export function setE2eeManager(next: E2eeManagerApi): void {
  manager = next;
}

/** The error the manager throws when encryption is needed and cannot be done now. */
export class E2eeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'E2eeError';
  }
}

/**
 * A message with files uploaded in plaintext was about to be sealed: an attachment of a sealed
 * message is always sealed, so its file goes up again encrypted first.
 */
export class E2eePlainAttachment extends E2eeError {
  constructor() {
    super('plain attachment in an encrypted message');
    this.name = 'E2eePlainAttachment';
  }
}

/**
 * A change of the chat's members is not in its group yet: a message sealed now could be read by a
 * device that has left. The send waits, as for a connection, until the manager releases the chat.
 */
export class E2eeHeld extends E2eeError {
  constructor(message = 'membership change not committed yet') {
    super(message);
    this.name = 'E2eeHeld';
  }
}

/**
 * A call the sealing needed (the chat's group, a claim of key packages, a commit) failed on the
 * server's side. Nothing of the message went out: it waits, as for a connection, and goes again.
 */
export class E2eeServerFailed extends E2eeError {
  constructor(cause: unknown) {
    super(`a call the sealing needed failed: ${String(cause)}`);
    this.name = 'E2eeServerFailed';
  }
}

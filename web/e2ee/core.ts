// The shapes the parts of the encryption manager share: what it needs from the page (session,
// server, stores, storage, locks), its in-memory state, and `ManagerCore`, the little every part
// needs of the manager itself: the device chain, the chat queues and the hooks other services set.
// The manager (manager.ts) implements it. The parts call each other directly, each importing only
// those before it in this order (lowest first):
//   callSecrets, receiving, groupState, joining, gaps, processing, receiveQueue, joinAndRead,
//   claims, rechecks, publishing, sendSteps, commits, calls, sending, openedHistory.
// The one call upwards, from a received row that says the members changed to the re-checks, goes
// through a hook the receive queue offers (`onMembersChanged`).
import type { Chat, DbHandle, Envelope, Message, PayloadInit } from '../session';
import type { ChatRecords } from './chatRecord';
import type { MlsNamespace, WebDevice } from './mls/loadMls';
import type { MlsApi } from './mlsApi';
import type { OpenedRecord } from './opened';
import type { E2eeStatusApi } from './status';

export const DB_NAME = 'velmor-e2e';
export const LINK_DB_NAME = 'velmor-link';
export const LOCK_NAME = 'velmor-e2e';
export const CHANNEL_NAME = 'velmor-e2e';
/** The stores of `velmor-e2e`, always in this order. */
export const STORES = ['mls', 'meta', 'opened', 'own'] as const;
export type StoreName = (typeof STORES)[number];

export const KEY_PACKAGE_TARGET = 100;
export const KEY_PACKAGE_REFILL_BELOW = 50;
export const MAX_WELCOME_PAGES = 20;
export const MAX_EXTERNAL_JOINS = 3;
export const GAP_FETCH_LIMIT = 200;
export const GAP_FETCH_REQUESTS = 50;

/** Everything the manager takes from the page; tests give each device its own. */
export interface E2eeDeps {
  /** Work accounts never open a device. */
  workAccount: boolean;
  /** The signed-in user ("" without a session). */
  userId(): string;
  /** The `did` claim of the current access token. */
  deviceId(): string | null;
  api: MlsApi;
  /** A realtime request and its reply. */
  request(payload: PayloadInit): Promise<Envelope>;
  chat(chatId: string): Chat | undefined;
  chats(): Chat[];
  openDb(name: string, stores: string[]): Promise<DbHandle>;
  deleteDb(name: string): Promise<void>;
  locks: LockManager | null;
  channel(name: string): BroadcastChannel | null;
  loadMls(): Promise<MlsNamespace>;
  status: E2eeStatusApi;
  now(): number;
  /** Non-fatal failures: "e2e: <label>" and the details, never shown. */
  log(label: string, ...details: unknown[]): void;
}

/** Additions to a device operation's transaction. */
export interface TxOps {
  put(store: StoreName, key: string, value: unknown): void;
  del(store: StoreName, key: string): void;
}

export interface OwnCopy {
  chatId: string;
  m: Message;
}

export type { CallWatch } from './chatRecord';

/**
 * The manager's in-memory state; `forget` empties the per-session parts. What it knows of each
 * chat is in that chat's record (chatRecord.ts); the opened rows and the own copies mirror their
 * stores.
 */
export interface ManagerState {
  mls: MlsNamespace | null;
  idb: DbHandle | null;
  device: WebDevice | null;
  server: boolean | null;
  required: boolean;
  publishing: Promise<boolean> | null;
  starting: Promise<void> | null;
  chats: ChatRecords;
  opened: Map<string, OpenedRecord>;
  own: Map<string, OwnCopy>;
}

/**
 * What the parts need of the manager itself: the device chain and its transactions, the chat
 * queues, the state, the page's deps, and what other services set on it (the hints, and the
 * listeners `emit` and `emitImported` tell). Everything else the parts call on each other.
 */
export interface ManagerCore {
  readonly deps: E2eeDeps;
  readonly state: ManagerState;
  readonly ready: boolean;
  /** Changes at every stop: late results of an earlier session are dropped. */
  readonly generation: number;
  /** Set by the sync engine: the lowest seq of an MLS row the chat's timeline shows, or null. */
  encryptedHint: (chatId: string) => number | null;
  /** Set by the outbox: the chat's held-back sends may go. */
  onReleased: (chatId: string) => void;
  /** Set by the call controller: the page is in a call of the chat, or one rings for it. */
  callHint: (chatId: string) => boolean;
  /** One device operation, its storage changes and `extra` written in one transaction. */
  atomic<T>(fn: (device: WebDevice) => T, extra?: (result: T, tx: TxOps) => void): Promise<T>;
  /** Runs fn in the chat's queue. */
  locked<T>(chatId: string, fn: () => Promise<T>): Promise<T>;
  /** Logs a failure of a task nobody waits for. */
  quietly(promise: Promise<unknown>, label: string): void;
  /** Hands rows to the sync engine's listeners (`onRows`). */
  emit(chatId: string, messages: Message[], live: boolean): void;
  /** Hands messages imported from the phone to the listeners (`onImported`). */
  emitImported(chatId: string, messages: Message[]): void;
  /** Writes records outside a device operation (one transaction). */
  write(fn: (tx: TxOps) => void): Promise<void>;
}

/** This device's id ("" without a session). */
export const myDeviceId = (m: ManagerCore): string => m.deps.deviceId() ?? '';

export const rowKey = (chatId: string, seq: number): string => `${chatId}/${seq}`;

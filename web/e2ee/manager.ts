// EncryptionManager (the page's instance is `E2eeManager`): the single owner of the MLS device.
// It opens the device from IndexedDB, runs every device operation on one chain with its storage
// changes written in one transaction, runs each chat's encryption work in that chat's queue,
// keeps the device to one tab (Web Lock and the "takeover" broadcast), and stops and wipes.
// What it does with the device lives in the parts, which call each other directly (their order is
// in core.ts): publishing the device (publishing.ts), joining (joining.ts, joinAndRead.ts), commits
// (commits.ts), re-checks of a group's members (rechecks.ts); sending (sending.ts, sendSteps.ts),
// the receive queue and processing (receiveQueue.ts, gaps.ts, receiving.ts, processing.ts), the
// timeline's opened history (openedHistory.ts); calls (calls.ts, callSecrets.ts). Here the page's
// calls are handed to them.
import { fromBinary } from '@bufbuild/protobuf';
import { E2eeError, MessageSchema, type E2eeManagerApi, type Envelope, type Message, type MessageNew } from '../session';
import * as calls from './calls';
import {
  CHANNEL_NAME,
  DB_NAME,
  LINK_DB_NAME,
  LOCK_NAME,
  STORES,
  rowKey,
  type E2eeDeps,
  type ManagerCore,
  type ManagerState,
  type TxOps,
} from './core';
import { deviceIdentity, fromHex, toHex, utf8Bytes } from './identity';
import * as publishing from './publishing';
import * as rechecks from './rechecks';
import * as openedHistory from './openedHistory';
import * as receiveQueue from './receiveQueue';
import * as receiving from './receiving';
import * as sending from './sending';
import type { WebDevice } from './mls/loadMls';
import { ChatRecords } from './chatRecord';
import { decodeOpened, type StoredOpened } from './opened';
import * as keptHistory from './keptHistory';

// A received row saying the members changed sets off the re-check, which sits above the queue.
receiveQueue.onMembersChanged(rechecks.membershipChanged);

type RowsListener = (chatId: string, messages: Message[], live: boolean) => void;
type ImportListener = (chatId: string, messages: Message[]) => void;

function freshState(): ManagerState {
  return {
    mls: null,
    idb: null,
    device: null,
    server: null,
    required: false,
    publishing: null,
    starting: null,
    chats: new ChatRecords(),
    opened: new Map(),
    own: new Map(),
  };
}

export class EncryptionManager implements ManagerCore, E2eeManagerApi {
  readonly state: ManagerState = freshState();
  /** Bumped by `stop`, so work begun before it does not report into the next session. */
  private gen = 0;
  private open = false;
  private releaseLock: (() => void) | null = null;
  private channel: BroadcastChannel | null = null;
  private initChain: Promise<unknown> = Promise.resolve();
  private devLock: Promise<unknown> = Promise.resolve();
  private readonly queues = new Map<string, Promise<unknown>>();
  private readonly listeners = new Set<RowsListener>();
  private readonly importListeners = new Set<ImportListener>();

  /** Set by the sync engine: another tab took the device. */
  onElsewhere: () => void = () => undefined;
  /** Set by the sync engine: the lowest seq of an MLS row the chat's timeline shows, or null. */
  encryptedHint: (chatId: string) => number | null = () => null;
  /** Set by the outbox: the chat's held-back sends may go. */
  onReleased: (chatId: string) => void = () => undefined;
  /** Set by the call controller: the page is in a call of the chat, or one rings for it. */
  callHint: (chatId: string) => boolean = () => false;

  constructor(readonly deps: E2eeDeps) {}

  /** A device is open in this tab. */
  get ready(): boolean {
    return this.open;
  }

  get generation(): number {
    return this.gen;
  }

  status() {
    return this.deps.status.getState().status;
  }

  // ---- opening ----

  init(): Promise<boolean> {
    if (this.deps.workAccount) return Promise.resolve(false);
    const g = this.gen;
    const run = this.initChain.then(() => (this.gen === g ? this.initOnce(g) : false));
    this.initChain = run.catch(() => false);
    return run;
  }

  private async initOnce(g: number): Promise<boolean> {
    const status = this.deps.status;
    if (this.open) {
      status.setStatus('ready');
      return true;
    }
    status.setStatus('loading');
    if (!(await this.acquire())) {
      if (this.gen === g) status.setStatus('elsewhere');
      return false;
    }
    // A takeover (or any stop) while the device opens hands the storage to another tab: nothing
    // of this opening may be stored after that, or this tab's signature key overwrites the new
    // owner's. So the generation is checked before the database is kept and before the device is
    // made or stored.
    const current = () => this.gen === g;
    try {
      const mls = await this.deps.loadMls();
      const idb = this.state.idb ?? (await this.deps.openDb(DB_NAME, [...STORES]));
      if (!current()) {
        if (idb !== this.state.idb) idb.close();
        return false;
      }
      this.state.mls = mls;
      this.state.idb = idb;
      // On the device chain, so that no operation sees the device before its caches are loaded.
      await this.onDeviceChain(async () => {
        const device = await this.openDevice(current);
        try {
          await this.loadCaches();
        } catch (error) {
          device.free();
          throw error;
        }
        this.state.device = device;
      });
    } catch (error) {
      this.deps.log('init', error);
      if (this.gen === g) status.setStatus('unavailable');
      return false;
    }
    if (this.gen !== g) {
      this.forget();
      return false;
    }
    this.open = true;
    status.setStatus('ready');
    return true;
  }

  /**
   * Builds the device from the stored state; a state of another identity is wiped first. `current`
   * tells whether the session that asked is still this tab's (no stop or takeover came since).
   */
  private async openDevice(current: () => boolean): Promise<WebDevice> {
    const { mls, idb } = this.state;
    if (!mls || !idb) throw new E2eeError('not ready');
    if (!current()) throw new E2eeError('stopped');
    const userId = this.deps.userId();
    const deviceId = this.deps.deviceId();
    if (!userId || !deviceId) throw new E2eeError('no session');
    const identity = deviceIdentity(userId, deviceId);
    const [storedIdentity, signature] = await Promise.all([idb.get('meta', 'identity'), idb.get('meta', 'signature')]);
    const ours = storedIdentity === identity && signature instanceof Uint8Array;
    if (!current()) throw new E2eeError('stopped');
    if (!ours) {
      // The device's state goes; the user's decrypted history stays with her: kept for her new
      // device, or set aside until she is back when the state was another user's.
      const previous = keptHistory.userOfStoredIdentity(storedIdentity);
      if (previous !== null && previous !== userId) await keptHistory.setAside(this.deps, idb, previous);
      if (!current()) throw new E2eeError('stopped');
      const wiped = STORES.filter((store) => previous !== userId || !(keptHistory.USER_STORES as readonly string[]).includes(store));
      const keys = await Promise.all(wiped.map(async (store) => (await idb.entries(store)).map(([key]) => key)));
      if (!current()) throw new E2eeError('stopped');
      await idb.write([...wiped], (ops) => wiped.forEach((store, i) => keys[i].forEach((key) => ops.del(store, key))));
      if (previous !== userId) await keptHistory.takeBack(this.deps, idb, userId);
      if (!current()) throw new E2eeError('stopped');
    }
    const stored = ours ? await idb.entries<Uint8Array>('mls') : [];
    if (!current()) throw new E2eeError('stopped');
    stored.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    const device = new mls.WebDevice(
      utf8Bytes(identity),
      ours ? (signature as Uint8Array) : undefined,
      stored.map(([key]) => fromHex(key)),
      stored.map(([, value]) => value),
    );
    device.takeChanges(); // the loaded state is the baseline, not a change
    if (!ours) {
      try {
        if (!current()) throw new E2eeError('stopped');
        await idb.write(['meta'], (ops) => {
          ops.put('meta', 'identity', identity);
          ops.put('meta', 'signature', device.signatureKey());
        });
      } catch (error) {
        device.free();
        throw error;
      }
    }
    return device;
  }

  private async dev(): Promise<WebDevice> {
    const g = this.gen;
    this.state.device ??= await this.openDevice(() => this.gen === g);
    return this.state.device;
  }

  private async loadCaches(): Promise<void> {
    const idb = this.state.idb!;
    const [meta, opened, own] = await Promise.all([
      idb.entries<unknown>('meta'),
      idb.entries<StoredOpened>('opened'),
      idb.entries<{ chatId: string; m: Uint8Array }>('own'),
    ]);
    for (const [key, value] of meta) {
      const colon = key.indexOf(':');
      if (colon < 0 || typeof value !== 'number') continue;
      const kind = key.slice(0, colon);
      const chatId = key.slice(colon + 1);
      const record = () => this.state.chats.of(chatId);
      if (kind === 'cursor') record().cursor = value;
      else if (kind === 'joined') record().joinedEpoch = value;
      else if (kind === 'joinedAt') record().joinedSeq = value;
      else if (kind === 'from') {
        record().from = value;
        this.deps.status.markEncrypted(chatId, value);
      }
    }
    for (const [key, record] of opened) {
      const decoded = decodeOpened(record);
      if (decoded) this.state.opened.set(key, decoded);
    }
    for (const [clientMsgId, record] of own) {
      try {
        this.state.own.set(clientMsgId, { chatId: record.chatId, m: fromBinary(MessageSchema, record.m) });
      } catch {
        // an unreadable copy is left behind; the row shows as the server sent it
      }
    }
  }

  // ---- the single owner ----

  private acquire(wait = false): Promise<boolean> {
    const locks = this.deps.locks;
    if (this.releaseLock || !locks) return Promise.resolve(true);
    return new Promise<boolean>((resolve) => {
      locks
        .request(LOCK_NAME, wait ? {} : { ifAvailable: true }, (lock) => {
          if (!lock) {
            resolve(false);
            return undefined;
          }
          // Held until release() resolves this promise.
          return new Promise<void>((done) => {
            this.releaseLock = () => {
              this.releaseLock = null;
              done();
            };
            this.listen();
            resolve(true);
          });
        })
        .catch((error: unknown) => {
          this.deps.log('lock', error);
          resolve(false);
        });
    });
  }

  private release(): void {
    this.releaseLock?.();
    this.channel?.close();
    this.channel = null;
  }

  private listen(): void {
    const channel = this.deps.channel(CHANNEL_NAME);
    if (!channel) return;
    this.channel?.close();
    this.channel = channel;
    channel.onmessage = (event: MessageEvent) => {
      if (event.data !== 'takeover') return;
      this.stop();
      this.release();
      this.deps.status.setStatus('elsewhere');
      this.onElsewhere();
    };
  }

  async takeover(): Promise<boolean> {
    if (this.deps.workAccount) return false;
    const channel = this.deps.channel(CHANNEL_NAME);
    channel?.postMessage('takeover');
    channel?.close();
    this.deps.status.setStatus('loading');
    if (!(await this.acquire(true))) {
      this.deps.status.setStatus('elsewhere');
      return false;
    }
    return this.init();
  }

  // ---- stopping ----

  stop(): void {
    this.gen += 1;
    this.forget();
    this.deps.status.reset();
  }

  private forget(): void {
    this.open = false;
    this.state.device?.free();
    this.state.device = null;
    this.state.idb?.close();
    this.state.idb = null;
    this.state.server = null;
    this.state.publishing = null;
    this.state.starting = null;
    this.queues.clear();
    this.state.chats.clear();
    this.state.opened.clear();
    this.state.own.clear();
  }

  /** Erases `userId`'s device and history; another user's history in the database is set aside for her. */
  async wipe(userId: string = this.deps.userId()): Promise<void> {
    this.stop();
    if (this.deps.workAccount) return;
    this.release();
    try {
      await keptHistory.beforeWipe(this.deps, userId);
    } catch (error) {
      this.deps.log('wipe', error);
    }
    await Promise.all([this.deps.deleteDb(DB_NAME), this.deps.deleteDb(LINK_DB_NAME)]);
  }

  // ---- device chain, chat queues ----

  private onDeviceChain<T>(step: () => Promise<T>): Promise<T> {
    const run = this.devLock.then(step);
    this.devLock = run.catch(() => undefined);
    return run;
  }

  atomic<T>(fn: (device: WebDevice) => T, extra?: (result: T, tx: TxOps) => void): Promise<T> {
    return this.onDeviceChain(async () => {
      const device = await this.dev();
      const idb = this.state.idb;
      if (!idb) throw new E2eeError('stopped');
      const result = fn(device);
      const changes = device.takeChanges();
      if (changes.put.length > 0 || changes.del.length > 0 || extra) {
        try {
          await idb.write([...STORES], (ops) => {
            for (const [key, value] of changes.put) ops.put('mls', toHex(key), value);
            for (const key of changes.del) ops.del('mls', toHex(key));
            extra?.(result, ops);
          });
        } catch (error) {
          // Memory must not run ahead of the database: the next operation reopens the device.
          if (this.state.device === device) {
            device.free();
            this.state.device = null;
          }
          throw error;
        }
      }
      return result;
    });
  }

  locked<T>(chatId: string, fn: () => Promise<T>): Promise<T> {
    const tail = this.queues.get(chatId) ?? Promise.resolve();
    const run = tail.then(fn);
    const stored = run.catch(() => undefined);
    this.queues.set(chatId, stored);
    void stored.then(() => {
      if (this.queues.get(chatId) === stored) this.queues.delete(chatId);
    });
    return run;
  }

  quietly(promise: Promise<unknown>, label: string): void {
    promise.catch((error: unknown) => this.deps.log(label, error));
  }

  async write(fn: (tx: TxOps) => void): Promise<void> {
    const idb = this.state.idb;
    if (!idb) return;
    await idb.write([...STORES], fn);
  }

  emit(chatId: string, rows: Message[], live: boolean): void {
    for (const fn of this.listeners) fn(chatId, rows, live);
  }

  emitImported(chatId: string, rows: Message[]): void {
    for (const fn of this.importListeners) fn(chatId, rows);
  }

  onRows(fn: RowsListener): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  onImported(fn: ImportListener): () => void {
    this.importListeners.add(fn);
    return () => this.importListeners.delete(fn);
  }

  // ---- membership (publishing.ts, rechecks.ts) ----

  start(): Promise<void> {
    return publishing.start(this);
  }
  onEvent(envelope: Envelope): void {
    rechecks.onEvent(this, envelope);
  }
  /** The chat's members changed: its group is brought in line before the next send. */
  membershipChanged(chatId: string): void {
    rechecks.membershipChanged(this, chatId);
  }

  // ---- calls (calls.ts) ----

  prepareCall(chatId: string, create: boolean): Promise<boolean> {
    return calls.prepareCall(this, chatId, create);
  }
  watchCall(chatId: string, callId: string, fn: (secret: { epoch: number; secret: Uint8Array }) => void): () => void {
    return calls.watchCall(this, chatId, callId, fn);
  }
  catchUpCall(chatId: string): void {
    this.quietly(calls.catchUpCall(this, chatId), `call catch-up ${chatId}`);
  }

  // ---- messages (sending.ts, receiveQueue.ts, receiving.ts, openedHistory.ts) ----

  prepare(chatId: string): Promise<boolean> {
    return sending.prepare(this, chatId);
  }
  seal(message: MessageNew, sealed: unknown[] = []): Promise<MessageNew> {
    return sending.seal(this, message, sealed);
  }
  sendEntry(chatId: string, contentType: number, content: Uint8Array, targetSeq: number): Promise<boolean> {
    return sending.sendEntry(this, chatId, contentType, content, targetSeq);
  }
  sent(chatId: string, clientMsgId: string, seq: number, messageId = '', serverTimeMs = 0): Promise<void> {
    return sending.sent(this, chatId, clientMsgId, seq, messageId, serverTimeMs);
  }
  recover(chatId: string): Promise<void> {
    return sending.recover(this, chatId);
  }
  view(rows: Message[], answer?: Message[]): Message[] {
    return openedHistory.view(this, rows, answer);
  }
  knownEncrypted(chatId: string): boolean {
    return receiving.knownEncrypted(this, chatId);
  }
  receive(rows: Message[], live = false): void {
    receiveQueue.receive(this, rows, live);
  }
  importHistory(list: Array<{ chatId: string; messages: Message[]; awaitRow?: boolean }>): Promise<number> {
    return openedHistory.importHistory(this, list);
  }
  openedBefore(chatId: string, before: number, after: number, limit: number, serverStart: number): Promise<Message[]> {
    return Promise.resolve(openedHistory.openedBefore(this, chatId, before, after, limit, serverStart));
  }
  decrypted(chatId: string, seq: number): Message | null {
    const record = this.state.opened.get(rowKey(chatId, seq));
    return record?.s === 'ok' ? record.m : null;
  }
}

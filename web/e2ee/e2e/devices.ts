// Encryption devices in this process, each with its own session, realtime connection, fake
// IndexedDB and manager, against an in-process fake server: a small stand-in for the page's
// engine (pushes go to `receive`, opened rows are collected) to test the manager's protocol.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { create } from '@bufbuild/protobuf';
import { IDBFactory } from 'fake-indexeddb';
import { startFakeServer, type FakeServer } from '../../../tests/server/app';
import { instantiateMls } from '../../../mls/js/velmor_mls.js';
import {
  ApiError,
  ChatType,
  ContentType,
  MessageNewSchema,
  RealtimeClient,
  WsError,
  chatAfterLiveRow,
  apiErrorFromResponse,
  deleteDb,
  openDb,
  realtimeUrl,
  type Chat,
  type DbHandle,
  type Message,
  type MessageNew,
} from '../../session';
import type { E2eeDeps } from '../core';
import { EncryptionManager } from '../manager';
import type { MlsNamespace } from '../mls/loadMls';
import { createMlsApi } from '../mlsApi';
import { createE2eeStatus } from '../status';

export const wasmPath = join(process.env.VELMOR_BUILD ?? join(import.meta.dirname, '..', '..', '..', 'build'), 'mls-wasm', 'velmor_mls_bg.wasm');

let mlsModule: Promise<MlsNamespace> | null = null;
export function loadTestMls(): Promise<MlsNamespace> {
  mlsModule ??= instantiateMls(readFileSync(wasmPath));
  return mlsModule;
}

/** Runs `open` with this device's IndexedDB as the global one (the session's helpers use the global). */
function withFactory<T>(factory: IDBFactory, open: () => T): T {
  const saved = globalThis.indexedDB;
  globalThis.indexedDB = factory;
  try {
    return open();
  } finally {
    globalThis.indexedDB = saved;
  }
}

export interface TestDevice {
  userId: string;
  deviceId: string;
  manager: EncryptionManager;
  /** The device's own IndexedDB (its browser profile). */
  factory: IDBFactory;
  realtime: RealtimeClient;
  /** Opened rows by seq, as the engine would merge them. */
  shown: Map<number, Message>;
  logs: string[];
  /** While set, pushes are dropped (the device hears nothing live). */
  deaf: boolean;
  /** Loads the chat list afresh, as the page does at a sync that brings every chat. */
  loadChats(): void;
  /** A fresh manager over the same storage, as after a reload. */
  reload(): Promise<TestDevice>;
  close(): void;
}

export interface DeviceOptions {
  factory?: IDBFactory;
  deviceId?: string;
  /** Opens the database through this wrapper (to make writes fail). */
  wrapDb?: (db: DbHandle) => DbHandle;
  workAccount?: boolean;
  /** Leave the device closed (no init, no socket). */
  closed?: boolean;
  /** The browser's Web Locks as this device's tab sees them (none by default). */
  locks?: LockManager;
  /** The session the device signs in with (a new one by default). */
  login?: ReturnType<FakeServer['state']['issueSession']>;
  /** The page's own connection, set up to sign in with `login` (a connection of the device's own by default). */
  realtime?: RealtimeClient;
  /** The page's own REST client, which refreshes its session (calls with `login`'s token by default). */
  rest?: Parameters<typeof createMlsApi>[0];
}

export interface DeviceWorld {
  server: FakeServer;
  stop(): Promise<void>;
  addUser(name: string): string;
  addChat(members: string[], type?: ChatType): string;
  device(userId: string, options?: DeviceOptions): Promise<TestDevice>;
  /** The chat's rows as the server stores them. */
  rows(chatId: string): Message[];
  /**
   * Hands the device every stored row of the chat after `afterSeq`, as a server that still
   * delivered to it would, and waits until it has dealt with them.
   */
  handOver(device: TestDevice, chatId: string, afterSeq?: number): Promise<void>;
  /** Seals and sends a text as the send pipeline does; answers the stored seq. */
  send(device: TestDevice, chatId: string, text: string): Promise<{ seq: number; sealed: MessageNew }>;
}

/** Devices against a fake server of their own, or against `shared` (which the caller closes). */
export async function startDeviceWorld(shared?: FakeServer): Promise<DeviceWorld> {
  const server = shared ?? (await startFakeServer());
  server.state.mls.enabled = true;
  const devices: TestDevice[] = [];

  async function device(userId: string, options: DeviceOptions = {}): Promise<TestDevice> {
    const factory = options.factory ?? new IDBFactory();
    const login = options.login ?? server.state.issueSession(userId, options.deviceId);
    const token = login.access_token;
    const logs: string[] = [];
    const realtime =
      options.realtime ??
      new RealtimeClient({
        getAccessToken: async () => token,
        // A refused handshake asks for a refresh: the token is still good unless the session ended.
        refresh: async () => (server.state.sessionForAccess(token) ? { access: token } : null),
        markRemoved: () => undefined,
        url: (t) => realtimeUrl(t, server.url),
        network: null,
      });
    const rest = async (path: string, o: { method?: string; body?: unknown } = {}) => {
      const response = await fetch(server.url + path, {
        method: o.method ?? 'GET',
        headers: { Authorization: `Bearer ${token}`, ...(o.body === undefined ? {} : { 'Content-Type': 'application/json' }) },
        body: o.body === undefined ? undefined : JSON.stringify(o.body),
      });
      if (!response.ok) throw await apiErrorFromResponse(response);
      const text = await response.text();
      return text === '' ? undefined : (JSON.parse(text) as unknown);
    };
    // What the device's page knows of its chats, as the engine keeps its chat store: the list as
    // loaded (at the start, and as a sync brings it), then the last seq and member count that live
    // rows tell. A chat it has not heard of yet comes with the next sync.
    const known = new Map<string, Chat>();
    const loadChats = () => {
      known.clear();
      for (const held of server.state.chats.chatsOf(userId)) known.set(held.id, server.state.chats.view(held, userId));
    };
    loadChats();
    const chat = (chatId: string): Chat | undefined => {
      if (!known.has(chatId)) loadChats();
      return known.get(chatId);
    };
    const log = (label: string, ...details: unknown[]) => logs.push(`${label} ${details.map(String).join(' ')}`);
    const deps: E2eeDeps = {
      workAccount: options.workAccount ?? false,
      userId: () => userId,
      deviceId: () => login.device_id,
      api: createMlsApi(options.rest ?? rest, (label, ...details) => log(String(label), ...details)),
      request: (payload) => realtime.request(payload),
      chat,
      chats: () => [...known.values()],
      openDb: async (name, stores) => {
        const db = await withFactory(factory, () => openDb(name, stores));
        return options.wrapDb ? options.wrapDb(db) : db;
      },
      deleteDb: (name) => withFactory(factory, () => deleteDb(name)),
      locks: options.locks ?? null,
      channel: () => null,
      loadMls: loadTestMls,
      status: createE2eeStatus(),
      now: () => Date.now(),
      log,
    };
    const manager = new EncryptionManager(deps);
    // Pushes can come before the device below is made (its socket opens first).
    let deaf = false;
    const shown = new Map<number, Message>();
    manager.onRows((_chatId, rows) => rows.forEach((row) => shown.set(Number(row.seq), row)));
    realtime.on('messageNew', (value) => {
      const message = value.message;
      if (!message || deaf) return;
      const held = chat(message.chatId);
      if (held) known.set(held.id, chatAfterLiveRow(held, message));
      manager.receive([message], true);
    });
    realtime.on('mlsWelcome', (_v, envelope) => manager.onEvent(envelope));
    realtime.on('mlsChanged', (_v, envelope) => manager.onEvent(envelope));
    realtime.on('chatMembership', (value) => {
      manager.membershipChanged(value.chatId);
      loadChats();
    });
    // The page syncs at every opening of its connection.
    realtime.on('open', () => {
      loadChats();
      void manager.start();
    });
    if (!options.closed) {
      if (!(await manager.init())) throw new Error(`device of ${userId} did not open: ${logs.join('; ')}`);
      realtime.start();
      try {
        await until(() => realtime.connected);
        await manager.start();
      } catch (error) {
        // A device that failed to open must not live on: its connection would keep reconnecting,
        // spending the faults and refreshes meant for the devices of later plans on the same server.
        realtime.stop();
        manager.stop();
        throw error;
      }
    }
    const created: TestDevice = {
      userId,
      deviceId: login.device_id,
      manager,
      factory,
      realtime,
      shown,
      logs,
      get deaf() {
        return deaf;
      },
      set deaf(value) {
        deaf = value;
      },
      loadChats,
      async reload() {
        created.close();
        return device(userId, { factory, deviceId: login.device_id });
      },
      close() {
        realtime.stop();
        manager.stop();
      },
    };
    devices.push(created);
    return created;
  }

  return {
    server,
    async stop() {
      devices.forEach((d) => d.close());
      if (!shared) await server.close();
    },
    addUser: (name) => server.state.addUser({ name }).id,
    addChat: (members, type) => server.state.chats.addChat({ members, ...(type ? { type } : {}) }).id,
    device,
    rows: (chatId) => server.state.chats.chats.get(chatId)!.messages,
    async handOver(device, chatId, afterSeq = 0) {
      device.manager.receive(server.state.chats.chats.get(chatId)!.messages.filter((m) => Number(m.seq) > afterSeq), true);
      // The rows are processed in the chat's queue, behind which this waits; what that work queues
      // in turn (a rejoin, a drain) runs before the next turn.
      for (let i = 0; i < 3; i++) await device.manager.locked(chatId, async () => undefined);
    },
    async send(d, chatId, text) {
      const message = create(MessageNewSchema, {
        chatId,
        clientMsgId: crypto.randomUUID(),
        content: new TextEncoder().encode(text),
        contentType: ContentType.TEXT,
      });
      // As the send pipeline does: a send refused for encryption reasons recovers and goes once more.
      let sealed = await d.manager.seal(message);
      let reply;
      try {
        reply = await d.realtime.request({ case: 'messageNew', value: sealed });
      } catch (error) {
        if (!(error instanceof WsError && (error.code === 'mls_stale' || error.code === 'e2e_required'))) throw error;
        await d.manager.recover(chatId);
        sealed = await d.manager.seal(message);
        reply = await d.realtime.request({ case: 'messageNew', value: sealed });
      }
      if (reply.payload.case !== 'ack') throw new Error('no ack');
      const seq = Number(reply.payload.value.seq);
      await d.manager.sent(chatId, message.clientMsgId, seq, reply.payload.value.messageId, Number(reply.payload.value.serverTimeMs));
      return { seq, sealed };
    },
  };
}

/**
 * The device's next commit is stored and `meanwhile` runs while its answer is lost on the way. Then
 * the request goes once more, as a browser repeats a POST whose connection broke, and the device
 * hears the server's answer to the repeat (refused as stale); or (`fail`) the device hears only
 * that the network failed.
 */
export function loseNextAnswer(device: TestDevice, meanwhile: () => Promise<void>, then: 'repeat' | 'fail' = 'fail'): void {
  const api = device.manager.deps.api;
  const postCommit = api.postCommit;
  api.postCommit = async (...args) => {
    api.postCommit = postCommit;
    const first = await postCommit(...args);
    if (!first.ok) throw new Error('the first try of the commit was refused');
    await meanwhile();
    if (then === 'fail') throw new TypeError('Failed to fetch');
    return postCommit(...args);
  };
}

/** The device's next commit is stored, its answer lost, and the browser's repeat refused as stale. */
export const repeatNextCommit = (device: TestDevice, meanwhile: () => Promise<void>): void => loseNextAnswer(device, meanwhile, 'repeat');

export async function until(check: () => boolean | undefined, timeoutMs = 10_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`condition not met in ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

export const textOf = (row: Message | undefined): string => (row ? new TextDecoder().decode(row.content) : '');
export { ApiError };

// Stand-ins for the controller's surroundings in unit tests: a realtime connection that records
// what the controller sends and lets a test push, and a media engine driven by hand.
import { createStore } from 'zustand/vanilla';
import { WsError, type Envelope, type PayloadInit, type RealtimeStatus } from '../../session';
import { CallController, type CallControllerDeps } from './CallController';
import type { CallE2ee } from './callE2ee';
import type { CallRealtime } from './callSignals';
import { INITIAL_CALL_STATE, type CallState } from './callState';
import type {
  CallMediaApi,
  CallMediaEvent,
  CallMediaListener,
  ConnectOptions,
  PeerView,
  VideoPause,
} from '../media/mediaTypes';

type Handler = (...args: never[]) => void;

export class FakeRealtime implements CallRealtime {
  connected = true;
  readonly sent: PayloadInit[] = [];
  /** Answers of requests by payload case: a value or an error to reject with. */
  readonly replies = new Map<string, (payload: PayloadInit) => Promise<Envelope>>();
  private readonly handlers = new Map<string, Set<Handler>>();

  on(name: string, handler: Handler): () => void {
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(handler);
    return () => void set.delete(handler);
  }

  request(payload: PayloadInit): Promise<Envelope> {
    if (!this.connected) return Promise.reject(new WsError('offline', 'not connected'));
    this.sent.push(payload);
    const reply = this.replies.get(payload.case ?? '');
    return reply ? reply(payload) : Promise.resolve({ requestId: '', payload: { case: 'ack', value: {} } } as unknown as Envelope);
  }

  notify(payload: PayloadInit): void {
    if (this.connected) this.sent.push(payload);
  }

  /** Delivers a push (or "open"/"status") to the subscribers. */
  emit(name: string, value?: unknown): void {
    for (const handler of [...(this.handlers.get(name) ?? [])]) (handler as (v: unknown) => void)(value);
  }

  setStatus(status: RealtimeStatus): void {
    this.connected = status === 'online';
    this.emit('status', status);
    if (status === 'online') this.emit('open');
  }

  /** The sent payloads of one case, as [case, value] pairs' values. */
  of(kind: string): Array<Record<string, unknown>> {
    return this.sent.filter((p) => p.case === kind).map((p) => p.value as Record<string, unknown>);
  }

  ends(): Array<[string, string]> {
    return this.of('callEnd').map((v) => [String(v.callId), String(v.reason)]);
  }
}

export class FakeMedia implements CallMediaApi {
  readonly listeners = new Set<CallMediaListener>();
  connectedWith: ConnectOptions | null = null;
  disconnected = false;
  allowed = 0;
  /** Resolves `connect`; a test may replace it to hold or fail the join. */
  connectResult: () => Promise<void> = async () => undefined;
  readonly calls: string[] = [];
  peerPresent = false;
  audioBlocked = false;
  localVideo = undefined;
  remoteVideo: CallMediaApi['remoteVideo'] = undefined;
  remoteVideoPause: VideoPause = 'none';
  peerMicOff = false;
  peerOnHold = false;
  peerUnreadable = false;
  speaking = false;
  peers: PeerView[] = [];

  on(listener: CallMediaListener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }
  async connect(_server: { url: string; token: string }, options: ConnectOptions): Promise<void> {
    this.connectedWith = options;
    await this.connectResult();
  }
  allowPeers(): void {
    this.allowed += 1;
  }
  async setMic(on: boolean): Promise<void> {
    this.calls.push(`mic ${on}`);
  }
  async setCamera(on: boolean): Promise<void> {
    this.calls.push(`camera ${on}`);
  }
  async switchDevice(kind: string, id: string): Promise<void> {
    this.calls.push(`device ${kind} ${id}`);
  }
  async unblockAudio(): Promise<void> {
    this.audioBlocked = false;
  }
  async setAttributes(): Promise<void> {}
  async disconnect(): Promise<void> {
    this.disconnected = true;
  }
  emit(event: CallMediaEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }
  peer(id: string): PeerView {
    return { id, micOff: false, video: undefined, speaking: false, weak: false, onHold: false, videoPause: 'none', reconnecting: false };
  }
}

export interface Rig {
  controller: CallController;
  rt: FakeRealtime;
  state(): CallState;
  /** Every engine made, in order. */
  engines: FakeMedia[];
  engine(): FakeMedia;
  e2ee: { encrypted: boolean; refuse?: Error; prepared: Array<[string, boolean]>; caughtUp: string[] };
  tokens: Array<[string, string | undefined]>;
  logs: string[];
  deps: CallControllerDeps;
}

/** A controller wired to stand-ins; call `controller.start()` yourself when pushes matter. */
export function makeRig(overrides: Partial<CallControllerDeps> = {}): Rig {
  const store = createStore<CallState>()(() => ({ ...INITIAL_CALL_STATE }));
  const rt = new FakeRealtime();
  const engines: FakeMedia[] = [];
  const e2eeState: Rig['e2ee'] = { encrypted: false, prepared: [], caughtUp: [] };
  const tokens: Rig['tokens'] = [];
  const logs: string[] = [];
  let ids = 0;
  const e2ee: CallE2ee = {
    prepareCall: async (chatId, create) => {
      e2eeState.prepared.push([chatId, create]);
      if (e2eeState.refuse) throw e2eeState.refuse;
      return e2eeState.encrypted;
    },
    watchCall: () => () => undefined,
    catchUpCall: (chatId) => void e2eeState.caughtUp.push(chatId),
  };
  const deps: CallControllerDeps = {
    store,
    realtime: rt,
    e2ee: () => e2ee,
    loadMedia: async () => ({
      createCallMedia: () => {
        const engine = new FakeMedia();
        engines.push(engine);
        return engine;
      },
    }),
    makeCrypto: async () => ({ senderKey: () => new Uint8Array(32), codeCommit: () => new Uint8Array(32), code: () => new Uint8Array(32) }),
    requestToken: async (chatId, callId) => {
      tokens.push([chatId, callId]);
      return { url: 'ws://media.test', token: 't' };
    },
    ensureChat: async () => undefined,
    mediaUrl: (url) => url,
    canEncrypt: () => true,
    devices: () => ({}),
    storeDevice: () => undefined,
    uuid: () => `C${String(++ids).padStart(3, '0')}`,
    selfId: () => 'me',
    chatPeer: () => 'peer',
    now: () => Date.now(),
    log: (text) => void logs.push(text),
    ...overrides,
  };
  const controller = new CallController(deps);
  return {
    controller,
    rt,
    state: () => store.getState(),
    engines,
    engine: () => engines[engines.length - 1],
    e2ee: e2eeState,
    tokens,
    logs,
    deps,
  };
}

/** Lets pending promise steps run (fake timers do not advance them). */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

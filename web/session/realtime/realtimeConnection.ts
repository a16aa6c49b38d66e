// The page's single WebSocket to the messaging server: requests with ids and their replies,
// notifications, acknowledged pushes, pings, reconnection with back-off, and session revocation.
import { REQUEST_TIMEOUT_MS, SessionStore, WsError, realtimeUrl } from '../api';
import { Emitter } from './emitter';
import { decodeEnvelope, encodeEnvelope, type Envelope, type PayloadCase, type PayloadInit, type PayloadValue } from './wire';

export { REQUEST_TIMEOUT_MS };
export const PING_INTERVAL_MS = 25_000;
export const RECONNECT_BASE_MS = 1_000;
export const RECONNECT_CAP_MS = 30_000;
export const QUICK_RETRY_MAX_MS = 5_000;
export const SUBPROTOCOL = 'messenger.v1';

export type RealtimeStatus = 'offline' | 'connecting' | 'online';

/** The part of a WebSocket the connection uses (the browser's, or a stand-in in tests). */
export interface SocketLike {
  binaryType: string;
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number; reason: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: Uint8Array): void;
  close(code?: number, reason?: string): void;
}

export interface RealtimeDeps {
  openSocket(url: string, protocol: string): SocketLike;
  getAccessToken(): Promise<string | null>;
  refresh(): Promise<unknown>;
  markRemoved(): void;
  url(token: string): string;
  random(): number;
  /** Where the browser's online event comes from. */
  network: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null;
}

const OPEN = 1;

const defaultDeps = (): RealtimeDeps => ({
  openSocket: (url, protocol) => new WebSocket(url, [protocol]) as unknown as SocketLike,
  getAccessToken: () => SessionStore.getAccessToken(),
  refresh: () => SessionStore.refresh(),
  markRemoved: () => SessionStore.markRemoved(),
  url: (token) => realtimeUrl(token),
  random: Math.random,
  network: typeof window !== 'undefined' ? window : null,
});

type Lifecycle = { status: [RealtimeStatus]; open: []; revoked: [] };
type PushHandler = (value: unknown, envelope: Envelope) => void;

interface Waiter {
  resolve(envelope: Envelope): void;
  reject(error: WsError): void;
  timer: ReturnType<typeof setTimeout>;
}

interface SocketState {
  socket: SocketLike;
  opened: boolean;
  /** A frame arrived: the server accepted this connection, not only its handshake. */
  heard: boolean;
}

/** The bytes of a binary frame (an ArrayBuffer, possibly from another realm, or a view); null for text. */
function frameBytes(data: unknown): Uint8Array | null {
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Object.prototype.toString.call(data) === '[object ArrayBuffer]') return new Uint8Array(data as ArrayBuffer);
  return null;
}

/** Back-off before the next attempt after a failure: 1 s doubling to 30 s, plus up to 25 % jitter. */
export function reconnectDelay(attempt: number, random: () => number): number {
  const unit = Math.min(RECONNECT_BASE_MS * 2 ** Math.min(attempt, 10), RECONNECT_CAP_MS);
  return unit + Math.floor(unit * 0.25 * random());
}

export class RealtimeClient {
  private current: SocketState | null = null;
  private readonly pending = new Map<string, Waiter>();
  private seq = 0;
  private attempt = 0;
  private failedHandshakes = 0;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private stopped = true;
  /** Counts connection attempts, so an attempt overtaken while it awaited its token gives up. */
  private attemptId = 0;
  private readonly lifecycle = new Emitter<Lifecycle>();
  private readonly events = new Map<string, Set<PushHandler>>();
  status: RealtimeStatus = 'offline';
  private readonly deps: RealtimeDeps;

  constructor(deps: Partial<RealtimeDeps> = {}) {
    this.deps = { ...defaultDeps(), ...deps };
  }

  private readonly onNetwork = () => {
    if (this.connected || this.stopped) return;
    this.clearRetry();
    this.attempt = 0;
    void this.connect();
  };

  get connected(): boolean {
    return this.current?.opened === true && this.current.socket.readyState === OPEN;
  }

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    // A new start owes nothing to the failures before the stop: its back-off begins afresh.
    this.attempt = 0;
    this.failedHandshakes = 0;
    this.deps.network?.addEventListener('online', this.onNetwork);
    void this.connect();
  }

  stop(): void {
    this.stopped = true;
    this.attemptId += 1;
    this.deps.network?.removeEventListener('online', this.onNetwork);
    this.clearRetry();
    this.stopPing();
    const state = this.current;
    this.current = null;
    if (state) this.closeSocket(state.socket, 1000, 'bye');
    this.rejectPending();
    this.setStatus('offline');
  }

  on(name: 'status', handler: (status: RealtimeStatus) => void): () => void;
  on(name: 'open' | 'revoked', handler: () => void): () => void;
  on<C extends PayloadCase>(name: C, handler: (value: PayloadValue<C>, envelope: Envelope) => void): () => void;
  on(name: string, handler: (...args: never[]) => void): () => void {
    if (name === 'status' || name === 'open' || name === 'revoked') {
      return this.lifecycle.on(name, handler as () => void);
    }
    let set = this.events.get(name);
    if (!set) {
      set = new Set();
      this.events.set(name, set);
    }
    set.add(handler as PushHandler);
    return () => void set.delete(handler as PushHandler);
  }

  /** Sends a request and waits for the reply with the same id (an `error` reply rejects). */
  request(payload: PayloadInit): Promise<Envelope> {
    this.seq += 1;
    const id = `w${Date.now().toString(36)}-${this.seq.toString(36)}`;
    const state = this.current;
    if (!state || !this.connected) return Promise.reject(new WsError('offline', 'not connected'));
    return new Promise<Envelope>((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new WsError('timeout', 'request timed out'));
      }, REQUEST_TIMEOUT_MS);
      this.pending.set(id, { resolve, reject, timer });
      this.send(state.socket, id, payload);
    });
  }

  /** Sends a payload that expects no reply; dropped when not connected. */
  notify(payload: PayloadInit): void {
    if (this.current && this.connected) this.send(this.current.socket, '', payload);
  }

  private send(socket: SocketLike, requestId: string, payload: PayloadInit): void {
    try {
      socket.send(encodeEnvelope(requestId, payload));
    } catch (error) {
      console.error('realtime: send failed', error);
    }
  }

  private setStatus(status: RealtimeStatus): void {
    if (this.status === status) return;
    this.status = status;
    this.lifecycle.emit('status', status);
  }

  private async connect(): Promise<void> {
    if (this.stopped) return;
    const attemptId = ++this.attemptId;
    // A newer attempt replaces a socket whose handshake is still running: only one may live.
    if (this.current && !this.current.opened) {
      const old = this.current;
      this.current = null;
      this.closeSocket(old.socket, 1000, 'bye');
    }
    this.setStatus('connecting');
    let token: string | null;
    try {
      token = await this.deps.getAccessToken();
    } catch {
      if (attemptId === this.attemptId) this.scheduleRetry(false);
      return;
    }
    if (this.stopped || attemptId !== this.attemptId) return;
    if (!token) {
      this.lifecycle.emit('revoked');
      return;
    }
    let socket: SocketLike;
    try {
      socket = this.deps.openSocket(this.deps.url(token), SUBPROTOCOL);
    } catch {
      this.scheduleRetry(false);
      return;
    }
    socket.binaryType = 'arraybuffer';
    const state: SocketState = { socket, opened: false, heard: false };
    this.current = state;
    socket.onopen = () => this.handleOpen(state);
    socket.onmessage = (event) => this.handleMessage(state, event.data);
    socket.onclose = (event) => this.handleClose(state, event.reason ?? '');
    socket.onerror = () => undefined;
  }

  private handleOpen(state: SocketState): void {
    if (this.current !== state) return;
    state.opened = true;
    this.setStatus('online');
    this.startPing(state);
    this.lifecycle.emit('open');
  }

  private handleMessage(state: SocketState, data: unknown): void {
    if (this.current !== state) return;
    const bytes = frameBytes(data);
    if (!bytes) return; // text frames carry nothing of ours
    const envelope = decodeEnvelope(bytes);
    if (!envelope) return;
    if (!state.heard) {
      // The server spoke on this socket: from now on a drop is a network loss, not a refusal.
      state.heard = true;
      this.attempt = 0;
      this.failedHandshakes = 0;
    }
    this.dispatch(state, envelope);
  }

  private dispatch(state: SocketState, envelope: Envelope): void {
    const { requestId, payload } = envelope;
    if (requestId !== '') {
      const waiter = this.pending.get(requestId);
      if (waiter) {
        this.pending.delete(requestId);
        clearTimeout(waiter.timer);
        if (payload.case === 'error') {
          const { code, message, retryAfterMs } = payload.value;
          waiter.reject(new WsError(code, message, Number(retryAfterMs)));
        } else {
          waiter.resolve(envelope);
        }
        return;
      }
    }
    if (payload.case === undefined) return;
    if (payload.case === 'error' && payload.value.code === 'session_revoked') {
      this.lifecycle.emit('revoked');
      return;
    }
    if (payload.case === 'error' && payload.value.code === 'work.account_removed') {
      this.deps.markRemoved();
      this.lifecycle.emit('revoked');
      return;
    }
    if (requestId !== '' && payload.case !== 'ack' && payload.case !== 'pong') {
      // Acknowledged before any handler runs, whether or not anyone handles the case.
      if (state.socket.readyState === OPEN) this.send(state.socket, requestId, { case: 'ack', value: {} });
    }
    const handlers = this.events.get(payload.case);
    if (!handlers) return;
    for (const handler of [...handlers]) {
      try {
        handler(payload.value, envelope);
      } catch (error) {
        console.error(`realtime: ${payload.case} handler failed`, error);
      }
    }
  }

  private handleClose(state: SocketState, reason: string): void {
    if (this.current !== state) return;
    this.current = null;
    this.stopPing();
    this.rejectPending();
    if (reason === 'session_revoked') {
      this.lifecycle.emit('revoked');
      return;
    }
    if (this.stopped) return;
    this.setStatus('offline');
    if (state.opened && state.heard) {
      this.scheduleRetry(true);
      return;
    }
    // A refused handshake, or a socket that the server closed before saying anything: the token
    // may be what it refuses, so every 4th such failure (starting with the first) refreshes it.
    const before = this.failedHandshakes;
    this.failedHandshakes = before + 1;
    if (before % 4 !== 0) {
      this.scheduleRetry(false);
      return;
    }
    const attemptId = this.attemptId;
    this.deps.refresh().then(
      (session) => {
        if (this.stopped || attemptId !== this.attemptId) return;
        if (session) this.scheduleRetry(false);
        else this.lifecycle.emit('revoked');
      },
      () => {
        // The answer may have been lost after the server replaced the tokens, leaving the one in
        // hand dead: the next failed handshake forces a refresh again, not only the 5th.
        this.failedHandshakes = before;
        if (!this.stopped && attemptId === this.attemptId) this.scheduleRetry(false);
      },
    );
  }

  private scheduleRetry(quick: boolean): void {
    if (this.stopped) return;
    this.clearRetry();
    const delay = quick
      ? Math.floor(this.deps.random() * (QUICK_RETRY_MAX_MS + 1))
      : reconnectDelay(this.attempt, this.deps.random);
    this.attempt += 1;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.connect();
    }, delay);
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private startPing(state: SocketState): void {
    this.stopPing();
    this.pingTimer = setInterval(() => {
      this.request({ case: 'ping', value: { clientTimeMs: BigInt(Date.now()) } }).catch(() => {
        if (this.current !== state) return;
        // The close event of a dead connection may come much later; act on it now.
        this.closeSocket(state.socket, 4000, 'ping timeout');
        this.handleClose(state, 'ping timeout');
      });
    }, PING_INTERVAL_MS);
  }

  private stopPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }

  private closeSocket(socket: SocketLike, code: number, reason: string): void {
    socket.onopen = null;
    socket.onmessage = null;
    socket.onclose = null;
    try {
      socket.close(code, reason);
    } catch {
      // already closed
    }
  }

  private rejectPending(): void {
    const waiters = [...this.pending.values()];
    this.pending.clear();
    for (const waiter of waiters) {
      clearTimeout(waiter.timer);
      waiter.reject(new WsError('closed', 'connection closed'));
    }
  }
}

/** The page's one realtime connection. */
export const RealtimeConnection = new RealtimeClient();

// The realtime socket /v1/ws: token and protocol check on the handshake, subprotocol "messenger.v1",
// one binary Envelope per frame; requests are answered, pushes go to the other connections.
import { randomUUID } from 'node:crypto';
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { create, fromBinary, toBinary, type MessageInitShape } from '@bufbuild/protobuf';
import { WebSocketServer, type WebSocket } from 'ws';
import type { FakeSession, FakeState } from './state';
import type { Controls } from './controls';
import { EnvelopeSchema, type Envelope } from './wire';
import { handleRequest } from './realtimeHandlers';

export const SUBPROTOCOL = 'messenger.v1';
export const PROTOCOL_VERSION = '8';

export type PayloadInit = NonNullable<MessageInitShape<typeof EnvelopeSchema>['payload']>;

/** A request handler that a route module adds for a payload case the core does not answer. */
export type CaseHandler = (connection: Connection, envelope: Envelope) => PayloadInit | null;

export interface Connection {
  socket: WebSocket;
  session: FakeSession;
  /** Every envelope the client sent on this socket, in order. */
  received: Envelope[];
}

export class Realtime {
  private readonly wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has(SUBPROTOCOL) ? SUBPROTOCOL : false),
  });
  readonly connections = new Set<Connection>();
  /** Every handshake attempt, accepted or not, for tests that count reconnections. */
  handshakes = 0;
  /** Request ids of the acknowledgements that clients sent for pushes. */
  readonly acks: string[] = [];
  /** How many requests of each payload case clients sent (acknowledgements aside). */
  readonly requests: Record<string, number> = {};
  private pushCounter = 0;
  private readonly caseHandlers = new Map<string, CaseHandler>();
  /** Told whenever a socket closes (route modules follow who is still connected). */
  readonly closeHooks: Array<(connection: Connection) => void> = [];

  constructor(
    readonly state: FakeState,
    readonly controls: Controls,
  ) {}

  /** Answers requests of `kind` with `handler` (route modules add the cases they model). */
  handle(kind: NonNullable<Envelope['payload']['case']>, handler: CaseHandler): void {
    this.caseHandlers.set(kind, handler);
  }

  handleUpgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    this.handshakes += 1;
    const refuse = (status: number, text: string) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
    };
    if (url.pathname !== '/v1/ws') return refuse(404, 'Not Found');
    if (this.controls.refuseHandshakes > 0) {
      this.controls.refuseHandshakes -= 1;
      return refuse(this.controls.refuseHandshakeStatus, 'Refused');
    }
    const refusedBy = this.controls.faults?.handshake?.();
    if (refusedBy !== undefined) return refuse(refusedBy, 'Refused');
    if (url.searchParams.get('protocol') !== PROTOCOL_VERSION) return refuse(426, 'Upgrade Required');
    const session = this.state.sessionForAccess(url.searchParams.get('token') ?? '');
    if (!session) return refuse(401, 'Unauthorized');
    const offered = String(req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
    if (!offered.includes(SUBPROTOCOL)) return refuse(400, 'Bad Request');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, session));
  }

  private accept(socket: WebSocket, session: FakeSession): void {
    if (this.controls.closeAfterOpen > 0) {
      this.controls.closeAfterOpen -= 1;
      socket.close(1011, 'going away');
      return;
    }
    const connection: Connection = { socket, session, received: [] };
    this.connections.add(connection);
    socket.on('close', () => {
      this.connections.delete(connection);
      for (const hook of this.closeHooks) hook(connection);
    });
    socket.on('message', (data, isBinary) => this.onFrame(connection, data as Buffer, isBinary));
  }

  private onFrame(connection: Connection, data: Buffer, isBinary: boolean): void {
    if (!isBinary) return;
    let envelope: Envelope;
    try {
      envelope = fromBinary(EnvelopeSchema, new Uint8Array(data));
    } catch {
      return;
    }
    connection.received.push(envelope);
    const { requestId, payload } = envelope;
    if (payload.case === undefined) return;
    if (payload.case === 'ack') {
      if (requestId) this.acks.push(requestId);
      return;
    }
    this.requests[payload.case] = (this.requests[payload.case] ?? 0) + 1;
    const rule = requestId ? this.controls.takeReplyRule(payload.case, connection.session.deviceId) : undefined;
    const own = this.caseHandlers.get(payload.case);
    const handle = () => (own ? own(connection, envelope) : handleRequest(this, connection, envelope));
    if (rule?.action === 'error') {
      if (rule.handled) handle();
      this.send(connection, requestId, {
        case: 'error',
        value: { code: rule.code, message: rule.message ?? '', retryAfterMs: BigInt(rule.retryAfterMs ?? 0) },
      });
      return;
    }
    if (rule?.action === 'staleStored' && payload.case === 'messageNew') {
      handle();
      this.controls.storeRepeatAnew(payload.value.chatId, connection.session.userId, payload.value.clientMsgId);
      this.send(connection, requestId, { case: 'error', value: { code: 'mls_stale', message: 'stale epoch', retryAfterMs: 0n } });
      return;
    }
    if (rule?.action === 'ackUnstored' && payload.case === 'messageNew') {
      const chat = this.state.chats.chats.get(payload.value.chatId);
      const seq = BigInt(chat ? this.state.chats.lastSeq(chat) + 1 : 0);
      this.send(connection, requestId, { case: 'ack', value: { chatId: payload.value.chatId, seq, messageId: randomUUID(), serverTimeMs: BigInt(Date.now()) } });
      return;
    }
    const reply = handle();
    if (!requestId || !reply) return;
    if (rule?.action === 'withhold') return;
    if (rule?.action === 'drop') {
      connection.socket.terminate();
      return;
    }
    if (rule?.action === 'delay') {
      setTimeout(() => this.send(connection, requestId, reply), rule.ms);
      return;
    }
    this.send(connection, requestId, reply);
  }

  send(connection: Connection, requestId: string, payload: PayloadInit): void {
    if (connection.socket.readyState !== connection.socket.OPEN) return;
    connection.socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { requestId, payload })));
  }

  /** Sends raw bytes (a malformed frame, a text frame) to every socket of the user. */
  sendRaw(userId: string, data: Uint8Array | string): void {
    for (const connection of this.connections) {
      if (connection.session.userId === userId) connection.socket.send(data);
    }
  }

  /** Pushes to every socket of the users, except `skip`; pushes carry a request id unless told. */
  push(userIds: string[], payload: PayloadInit, options: { skip?: Connection; requestId?: string } = {}): void {
    for (const connection of this.connections) {
      if (connection === options.skip || !userIds.includes(connection.session.userId)) continue;
      const requestId = options.requestId ?? `p${(++this.pushCounter).toString(36)}`;
      const fault = this.controls.faults?.push?.(connection.session.userId, payload);
      if (fault?.kind === 'drop') continue;
      if (fault?.kind === 'delay') {
        setTimeout(() => this.send(connection, requestId, payload), fault.ms);
        continue;
      }
      this.send(connection, requestId, payload);
      if (fault?.kind === 'duplicate') this.send(connection, requestId, payload);
    }
  }

  /** Drops every socket of the user (or all sockets) without a close handshake. */
  dropSockets(userId?: string): void {
    for (const connection of this.connections) {
      if (!userId || connection.session.userId === userId) connection.socket.terminate();
    }
  }

  /**
   * Revokes the session and closes its sockets with the reason "session_revoked"; with
   * `closeSockets` false the sockets stay, and the client learns of it from a refused refresh.
   */
  revokeSession(sessionId: string, closeSockets = true): void {
    this.state.revokeSession(sessionId);
    if (!closeSockets) return;
    for (const connection of this.connections) {
      if (connection.session.id === sessionId) connection.socket.close(4001, 'session_revoked');
    }
  }

  socketsOf(userId: string): Connection[] {
    return [...this.connections].filter((c) => c.session.userId === userId);
  }

  closeAll(): void {
    for (const connection of this.connections) connection.socket.terminate();
    this.connections.clear();
    this.wss.close();
  }
}

// The realtime socket /v1/ws: token and protocol check on the handshake, subprotocol "messenger.v1",
// one binary Envelope per frame.
import type { IncomingMessage } from 'node:http';
import type { Duplex } from 'node:stream';
import { WebSocketServer, type WebSocket } from 'ws';
import type { FakeSession, FakeState } from './state';
import type { Controls } from './controls';

export const SUBPROTOCOL = 'messenger.v1';
export const PROTOCOL_VERSION = '8';

export interface Connection {
  socket: WebSocket;
  session: FakeSession;
}

export class Realtime {
  private readonly wss = new WebSocketServer({
    noServer: true,
    handleProtocols: (protocols) => (protocols.has(SUBPROTOCOL) ? SUBPROTOCOL : false),
  });
  readonly connections = new Set<Connection>();
  /** Every handshake attempt, accepted or not, for tests that count reconnections. */
  handshakes = 0;

  constructor(
    private readonly state: FakeState,
    private readonly controls: Controls,
  ) {}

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
    if (url.searchParams.get('protocol') !== PROTOCOL_VERSION) return refuse(426, 'Upgrade Required');
    const session = this.state.sessionForAccess(url.searchParams.get('token') ?? '');
    if (!session) return refuse(401, 'Unauthorized');
    const offered = String(req.headers['sec-websocket-protocol'] ?? '').split(',').map((p) => p.trim());
    if (!offered.includes(SUBPROTOCOL)) return refuse(400, 'Bad Request');
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, session));
  }

  private accept(socket: WebSocket, session: FakeSession): void {
    const connection: Connection = { socket, session };
    this.connections.add(connection);
    socket.on('close', () => this.connections.delete(connection));
    socket.on('message', (data, isBinary) => this.onFrame(connection, data as Buffer, isBinary));
  }

  private onFrame(connection: Connection, data: Buffer, isBinary: boolean): void {
    // Envelope handling is added with the wire schema.
    void connection;
    void data;
    void isBinary;
  }

  /** Drops every socket of the user (or all sockets) without a close handshake. */
  dropSockets(userId?: string): void {
    for (const connection of this.connections) {
      if (!userId || connection.session.userId === userId) connection.socket.terminate();
    }
  }

  closeAll(): void {
    for (const connection of this.connections) connection.socket.terminate();
    this.connections.clear();
    this.wss.close();
  }
}

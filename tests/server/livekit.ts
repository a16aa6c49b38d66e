// The local LiveKit media server for calls: started on 127.0.0.1 on free ports, in development
// mode, with the key and secret the fake server signs its media tokens with; and the proxy that
// lets pages reach it through the fake server's own origin under /livekit.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';
import { existsSync } from 'node:fs';
import { request as httpRequest, type IncomingMessage, type ServerResponse } from 'node:http';
import { connect, createServer, type AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import type { Duplex } from 'node:stream';
import { fileURLToPath } from 'node:url';
import { RoomServiceClient } from 'livekit-server-sdk';

export interface LiveKitSettings {
  /** Where the media server listens, "http://127.0.0.1:PORT"; empty until one is configured. */
  url: string;
  key: string;
  secret: string;
}

export interface LiveKitServer extends LiveKitSettings {
  stop(): Promise<void>;
}

const repoRoot = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The server binary that scripts/setup.sh installs (or VELMOR_LIVEKIT_BIN). */
export function liveKitBinary(): string {
  return process.env.VELMOR_LIVEKIT_BIN || join(repoRoot, '.tools', 'livekit', 'server');
}

function freeTcpPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

function freeUdpPort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const socket = createSocket('udp4');
    socket.once('error', reject);
    socket.bind(0, '127.0.0.1', () => {
      const { port } = socket.address();
      socket.close(() => resolve(port));
    });
  });
}

async function answersOk(url: string): Promise<boolean> {
  try {
    const response = await fetch(url);
    return response.ok && (await response.text()).trim() === 'OK';
  } catch {
    return false;
  }
}

/** Starts a LiveKit server for one test run; `stop` ends it. */
export async function startLiveKit(options: { key?: string; secret?: string; log?: boolean } = {}): Promise<LiveKitServer> {
  const binary = liveKitBinary();
  if (!existsSync(binary)) throw new Error(`LiveKit server not installed at ${binary}: run scripts/setup.sh`);
  const key = options.key ?? 'velmor-test';
  const secret = options.secret ?? randomBytes(24).toString('hex');
  for (let attempt = 1; ; attempt++) {
    const [port, tcpPort, udpPort] = await Promise.all([freeTcpPort(), freeTcpPort(), freeUdpPort()]);
    const config = [
      `port: ${port}`,
      'bind_addresses: ["127.0.0.1"]',
      'rtc:',
      `  tcp_port: ${tcpPort}`,
      `  udp_port: ${udpPort}`,
      '  use_external_ip: false',
      '  node_ip: 127.0.0.1',
      '  enable_loopback_candidate: true',
      '  interfaces:',
      '    includes: ["lo"]',
      'keys:',
      `  ${key}: ${secret}`,
      'logging:',
      '  level: warn',
      'room:',
      '  auto_create: true',
      '  empty_timeout: 30',
      '  departure_timeout: 5',
    ].join('\n');
    const child: ChildProcess = spawn(binary, ['--dev', '--config-body', config], {
      stdio: ['ignore', options.log ? 'inherit' : 'ignore', options.log ? 'inherit' : 'pipe'],
    });
    let stderr = '';
    child.stderr?.on('data', (chunk) => (stderr = (stderr + String(chunk)).slice(-4000)));
    const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
    const url = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 20_000;
    let up = false;
    while (!up && Date.now() < deadline && child.exitCode === null) {
      up = await answersOk(url);
      if (!up) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    if (up) {
      return {
        url,
        key,
        secret,
        async stop() {
          if (child.exitCode === null) {
            child.kill('SIGTERM');
            const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
            await exited;
            clearTimeout(timer);
          }
        },
      };
    }
    child.kill('SIGKILL');
    await exited;
    // A port taken between choosing and binding: try once more with others.
    if (attempt >= 2) throw new Error(`LiveKit server did not start:\n${stderr}`);
  }
}

/** Who a media token is for, read from its claims (the media server checks its signature). */
export interface MediaTokenClaims {
  identity: string;
  room: string;
}

/** The claims of the access token that a request to the media server carries, if any. */
export function mediaTokenClaims(req: IncomingMessage): MediaTokenClaims | undefined {
  const url = new URL(req.url ?? '/', 'http://127.0.0.1');
  const bearer = /^Bearer (.+)$/i.exec(String(req.headers.authorization ?? ''))?.[1];
  const token = url.searchParams.get('access_token') ?? bearer;
  const payload = token?.split('.')[1];
  if (!payload) return undefined;
  try {
    const claims = JSON.parse(Buffer.from(payload, 'base64url').toString('utf8')) as { sub?: unknown; video?: { room?: unknown } };
    if (typeof claims.sub !== 'string' || typeof claims.video?.room !== 'string') return undefined;
    return { identity: claims.sub, room: claims.video.room };
  } catch {
    return undefined;
  }
}

/**
 * Forwards requests and WebSocket upgrades under `prefix` to the LiveKit server, prefix removed.
 * `honours` decides whether a request's media token is still good (its holder may have been
 * taken out of the chat since it was handed out); a refused one is answered 401.
 */
export function liveKitProxy(prefix: string, target: () => string, honours: (claims: MediaTokenClaims) => boolean = () => true) {
  const address = () => new URL(target());
  const strip = (path: string | undefined) => (path ?? '/').slice(prefix.length) || '/';
  const refused = (req: IncomingMessage) => {
    const claims = mediaTokenClaims(req);
    return claims !== undefined && !honours(claims);
  };
  return {
    request(req: IncomingMessage, res: ServerResponse): void {
      if (!target()) {
        res.writeHead(503).end();
        return;
      }
      if (refused(req)) {
        res.writeHead(401, { 'access-control-allow-origin': '*' }).end('token no longer valid');
        return;
      }
      const { hostname, port } = address();
      const upstream = httpRequest(
        { host: hostname, port, method: req.method, path: strip(req.url), headers: req.headers },
        (answer) => {
          res.writeHead(answer.statusCode ?? 502, { ...answer.headers, 'access-control-allow-origin': '*' });
          answer.pipe(res);
        },
      );
      upstream.on('error', () => res.headersSent || res.writeHead(502).end());
      req.pipe(upstream);
    },
    upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
      if (!target()) {
        socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      if (refused(req)) {
        socket.end('HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      const { hostname, port } = address();
      const upstream = connect(Number(port), hostname, () => {
        let lines = `${req.method} ${strip(req.url)} HTTP/1.1\r\n`;
        for (let i = 0; i < req.rawHeaders.length; i += 2) lines += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
        upstream.write(lines + '\r\n');
        if (head.length > 0) upstream.write(head);
        socket.pipe(upstream).pipe(socket);
      });
      const close = () => {
        upstream.destroy();
        socket.destroy();
      };
      upstream.on('error', close);
      socket.on('error', close);
      upstream.on('close', close);
      socket.on('close', close);
    },
  };
}

/** Takes a participant out of a room of the media server; answers false when it was not there. */
export async function removeFromRoom(server: LiveKitSettings, room: string, identity: string): Promise<boolean> {
  try {
    await new RoomServiceClient(server.url, server.key, server.secret).removeParticipant(room, identity);
    return true;
  } catch {
    return false;
  }
}

/** Whether the participant is in the room of the media server now; undefined when the server cannot say. */
export async function inRoom(server: LiveKitSettings, room: string, identity: string): Promise<boolean | undefined> {
  try {
    const participants = await new RoomServiceClient(server.url, server.key, server.secret).listParticipants(room);
    return participants.some((p) => p.identity === identity);
  } catch (error) {
    // A room that does not exist (any more) has nobody in it.
    return /not.?found|does not exist/i.test(String(error)) ? false : undefined;
  }
}

/** Who is in which room of the media server right now: room name -> participant identities. */
export async function roomOccupants(server: LiveKitSettings): Promise<Record<string, string[]>> {
  const client = new RoomServiceClient(server.url, server.key, server.secret);
  const occupants: Record<string, string[]> = {};
  for (const room of await client.listRooms()) {
    const identities = (await client.listParticipants(room.name)).map((p) => p.identity);
    if (identities.length > 0) occupants[room.name] = identities.sort();
  }
  return occupants;
}

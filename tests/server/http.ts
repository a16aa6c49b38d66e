// Minimal routing for the fake server: method + path pattern (":name" segments), JSON bodies,
// bearer-token checking for /v1/ paths, and the server's error body.
import type { IncomingMessage, ServerResponse } from 'node:http';
import type { FakeSession, FakeState } from './state';

export interface Reply {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
  /** Raw bytes instead of a JSON body (media downloads). */
  raw?: Uint8Array;
}

export interface RouteContext {
  req: IncomingMessage;
  url: URL;
  params: Record<string, string>;
  /** The parsed JSON body (undefined when empty); raw bytes are in `bytes`. */
  body: unknown;
  bytes: Buffer;
  /** The caller's session; always set on routes that require a token. */
  session?: FakeSession;
  state: FakeState;
}

export type Handler = (ctx: RouteContext) => Reply | Promise<Reply>;

export interface RouteOptions {
  /** Routes under /v1/ require a bearer token unless this is false. */
  auth?: boolean;
  /** Reads the request body in place of the plain reader (an upload read at a set pace). */
  readBody?: (req: IncomingMessage) => Promise<Buffer>;
}

interface Route {
  method: string;
  segments: string[];
  handler: Handler;
  auth: boolean;
  readBody?: (req: IncomingMessage) => Promise<Buffer>;
}

export function json(status: number, body?: unknown, headers?: Record<string, string>): Reply {
  return { status, body, headers };
}

/** The messaging server's error body {error, message, retry_after, request_id}. */
export function apiError(status: number, error: string, message = '', retryAfterSec?: number): Reply {
  const body: Record<string, unknown> = { error, message, request_id: `req-${Date.now().toString(36)}` };
  if (retryAfterSec !== undefined) body.retry_after = retryAfterSec;
  return { status, body };
}

export class Router {
  private readonly routes: Route[] = [];

  route(method: string, pattern: string, handler: Handler, options: RouteOptions = {}): void {
    const auth = options.auth ?? pattern.startsWith('/v1/');
    this.routes.push({ method: method.toUpperCase(), segments: pattern.split('/'), handler, auth, readBody: options.readBody });
  }

  private match(method: string, path: string): { route: Route; params: Record<string, string> } | 'method' | undefined {
    const parts = path.split('/');
    let pathMatched = false;
    for (const route of this.routes) {
      if (route.segments.length !== parts.length) continue;
      const params: Record<string, string> = {};
      const ok = route.segments.every((segment, i) => {
        if (segment.startsWith(':')) {
          params[segment.slice(1)] = decodeURIComponent(parts[i]);
          return parts[i] !== '';
        }
        return segment === parts[i];
      });
      if (!ok) continue;
      pathMatched = true;
      if (route.method === method) return { route, params };
    }
    return pathMatched ? 'method' : undefined;
  }

  /** With `loseAnswer` the request is handled and the connection then closed without an answer. */
  async handle(
    req: IncomingMessage,
    res: ServerResponse,
    state: FakeState,
    before?: (ctx: RouteContext) => Reply | undefined | Promise<Reply | undefined>,
    loseAnswer = false,
  ): Promise<void> {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    let reply: Reply;
    try {
      reply = await this.dispatch(req, url, state, before);
    } catch (error) {
      console.error('fake server: handler failed', error);
      reply = apiError(500, 'internal', String(error));
    }
    if (loseAnswer) res.destroy();
    else send(res, reply);
  }

  private async dispatch(req: IncomingMessage, url: URL, state: FakeState, before?: (ctx: RouteContext) => Reply | undefined | Promise<Reply | undefined>): Promise<Reply> {
    const found = this.match(req.method ?? 'GET', url.pathname);
    const bytes = await (typeof found === 'object' && found.route.readBody ? found.route.readBody(req) : readBody(req));
    if (found === undefined) return apiError(404, 'not_found', `no route ${url.pathname}`);
    if (found === 'method') return apiError(405, 'method_not_allowed');
    const { route, params } = found;
    let body: unknown;
    const type = req.headers['content-type'] ?? '';
    if (bytes.length > 0 && type.includes('application/json')) {
      try {
        body = JSON.parse(bytes.toString('utf8'));
      } catch {
        return apiError(400, 'invalid_argument', 'body is not JSON');
      }
    }
    const ctx: RouteContext = { req, url, params, body, bytes, state };
    if (route.auth) {
      const header = req.headers.authorization ?? '';
      const token = header.startsWith('Bearer ') ? header.slice(7) : '';
      const session = token ? state.sessionForAccess(token) : undefined;
      if (!session) return apiError(401, 'unauthorized', 'invalid token');
      ctx.session = session;
    }
    const early = before ? await before(ctx) : undefined;
    if (early) return early;
    return route.handler(ctx);
  }
}

function readBody(req: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on('data', (chunk: Buffer) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function send(res: ServerResponse, reply: Reply): void {
  const headers: Record<string, string> = {
    'Access-Control-Allow-Origin': '*',
    ...reply.headers,
  };
  if (reply.raw) {
    res.writeHead(reply.status, { 'Content-Type': 'application/octet-stream', ...headers });
    res.end(Buffer.from(reply.raw));
    return;
  }
  if (reply.status === 204 || reply.body === undefined) {
    res.writeHead(reply.status, headers);
    res.end();
    return;
  }
  const text = JSON.stringify(reply.body, (_key, value: unknown) =>
    typeof value === 'bigint' ? value.toString() : value,
  );
  res.writeHead(reply.status, { 'Content-Type': 'application/json', ...headers });
  res.end(text);
}

// Starts the fake messaging server on 127.0.0.1: REST under /v1/, the realtime socket /v1/ws and
// the test controls under /test/. Every module in ./routes registers its own routes at start-up.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import type { Duplex } from 'node:stream';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import type { AddressInfo } from 'node:net';
import { Router, type Handler, type RouteOptions } from './http';
import { FakeState } from './state';
import { Realtime } from './realtime';
import { Controls } from './controls';

/** Raw handling of every request and upgrade under a path prefix (a proxy, for instance). */
export interface Mount {
  request?(req: IncomingMessage, res: ServerResponse): void;
  upgrade?(req: IncomingMessage, socket: Duplex, head: Buffer): void;
}

/** What a route module receives: route registration plus the shared world. */
export interface RouteApi {
  route(method: string, pattern: string, handler: Handler, options?: RouteOptions): void;
  mount(prefix: string, mount: Mount): void;
  state: FakeState;
  realtime: Realtime;
  controls: Controls;
}

export type RouteModule = (api: RouteApi) => void;

export interface FakeServerOptions {
  port?: number;
  host?: string;
  /** Serve HTTPS (and WSS) with this key and certificate, as a company server must. */
  tls?: { key: string; cert: string };
  /** Route modules beyond those in ./routes, registered after them (a company server's own calls). */
  extraRoutes?: RouteModule[];
}

export interface FakeServer extends Omit<RouteApi, 'route' | 'mount'> {
  /** "http://127.0.0.1:PORT" (https with `tls`) */
  url: string;
  port: number;
  close(): Promise<void>;
}

const routesDir = join(dirname(fileURLToPath(import.meta.url)), 'routes');

async function loadRouteModules(api: RouteApi): Promise<void> {
  const files = readdirSync(routesDir)
    .filter((name) => name.endsWith('.ts') && !name.endsWith('.test.ts') && !name.endsWith('.d.ts'))
    .sort();
  for (const file of files) {
    const module = (await import(pathToFileURL(join(routesDir, file)).href)) as { default?: RouteModule };
    if (typeof module.default !== 'function') throw new Error(`routes/${file} has no default register function`);
    module.default(api);
  }
}

export async function startFakeServer(options: FakeServerOptions = {}): Promise<FakeServer> {
  const host = options.host ?? '127.0.0.1';
  const state = new FakeState();
  const controls = new Controls();
  const router = new Router();
  const realtime = new Realtime(state, controls);
  const mounts = new Map<string, Mount>();
  const mountFor = (url: string | undefined) => {
    const path = (url ?? '/').split('?')[0];
    for (const [prefix, mount] of mounts) if (path === prefix || path.startsWith(prefix + '/')) return mount;
    return undefined;
  };
  const api: RouteApi = {
    route: (method, pattern, handler, routeOptions) => router.route(method, pattern, handler, routeOptions),
    mount: (prefix, mount) => void mounts.set(prefix, mount),
    state,
    realtime,
    controls,
  };
  await loadRouteModules(api);
  for (const module of options.extraRoutes ?? []) module(api);

  const serve = (req: IncomingMessage, res: ServerResponse) => {
    const mounted = mountFor(req.url);
    if (mounted?.request) {
      mounted.request(req, res);
      return;
    }
    if (req.method === 'OPTIONS') {
      // The page under test is served from another origin; let its preflights through.
      res.writeHead(204, {
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Allow-Headers': '*',
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE',
        'Access-Control-Max-Age': '600',
      });
      res.end();
      return;
    }
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '')?.[1];
    const caller = bearer === undefined ? undefined : state.sessionForAccess(bearer)?.deviceId;
    const path = (req.url ?? '/').split('?')[0];
    const watch = controls.onRestAnswer;
    if (watch) res.on('finish', () => watch(req.method ?? 'GET', path, res.statusCode, caller));
    const fault = controls.faults?.rest?.(req.method ?? 'GET', path, caller);
    if (fault?.kind === 'refuse') {
      void router.handle(req, res, state, () => fault.reply);
      return;
    }
    void router.handle(req, res, state, (ctx) => controls.takeRestOverride(ctx), fault?.kind === 'lose');
  };
  const server: Server = options.tls ? createTlsServer(options.tls, serve) : createServer(serve);
  server.on('upgrade', (req, socket, head) => {
    const mounted = mountFor(req.url);
    if (mounted?.upgrade) mounted.upgrade(req, socket, head);
    else realtime.handleUpgrade(req, socket, head);
  });

  await new Promise<void>((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 0, host, () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    url: `${options.tls ? 'https' : 'http'}://${host}:${port}`,
    port,
    state,
    realtime,
    controls,
    close: async () => {
      realtime.closeAll();
      await new Promise<void>((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

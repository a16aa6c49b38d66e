// End-to-end set-up against the fake messaging server: the server runs in this process on a free
// port, the client is built once per test file with that server as its API base and with the
// engine's end-to-end hooks (the shipped build keeps the production server and has no hooks),
// served the way the shell serves it, in Debian's Chromium.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Server } from 'node:http';
import type { Browser, BrowserContext, BrowserContextOptions, Page } from 'playwright-core';
import { FAKE_MEDIA_ARGS, launchChromium } from './harness';
import { startFakeServer, type FakeServer } from '../../tests/server/app';
import { shellPolicy, startStaticServer } from './staticServer';

const webRoot = join(import.meta.dirname, '..');

export interface LiveHarness {
  baseUrl: string;
  server: FakeServer;
  browser: Browser;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Vite refuses to build while another build of the project runs (another test file, a rebuild). */
const BUSY = /Found another Vite build process/;

export async function buildClient(outDir: string, apiBase: string): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    const result = spawnSync('npx', ['vite', 'build', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'], {
      cwd: webRoot,
      env: {
        ...process.env,
        VELMOR_API_BASE: apiBase,
        VELMOR_MEDIA_HOST: apiBase,
        VITE_VELMOR_E2E: '1',
        VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true',
        // The test runner sets NODE_ENV=test, which would give React's development build; the
        // journeys run against what ships.
        NODE_ENV: 'production',
      },
      encoding: 'utf8',
    });
    if (result.status === 0) return;
    const output = `${result.stdout}\n${result.stderr}`;
    if (!BUSY.test(output) || attempt >= 60) throw new Error(`client build failed:\n${output}`);
    await sleep(250 + Math.random() * 750);
  }
}

export async function startLiveHarness(options: { fakeMedia?: boolean } = {}): Promise<LiveHarness> {
  const profile = mkdtempSync(join(tmpdir(), 'velmor-live-'));
  const server = await startFakeServer();
  const site = join(profile, 'site');
  await buildClient(site, server.url);
  const { url, server: http } = await startStaticServer(site, shellPolicy(server.url, server.url));
  const browser = await launchChromium(profile, options.fakeMedia ? FAKE_MEDIA_ARGS : []);
  return {
    baseUrl: url,
    server,
    browser,
    async stop() {
      await browser.close();
      await new Promise((resolve) => (http as Server).close(resolve));
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface LivePage {
  context: BrowserContext;
  page: Page;
  /** Content security policy violations and uncaught page errors seen so far. */
  problems: string[];
  /** The page's latest console lines and socket events, each with the seconds since the page opened. */
  consoleLines: string[];
}

const CONSOLE_LINES_KEPT = 300;

export async function openLivePage(
  harness: LiveHarness,
  options: { desktop?: boolean; locale?: string; context?: BrowserContextOptions } = {},
): Promise<LivePage> {
  const context = await harness.browser.newContext({ ...options.context, baseURL: harness.baseUrl });
  const page = await context.newPage();
  const problems: string[] = [];
  await page.exposeFunction('__reportProblem', (text: string) => problems.push(text));
  await page.addInitScript(
    ({ desktop, locale }: { desktop: boolean; locale: string }) => {
      if (desktop) (window as unknown as { __VELMOR_BRIDGE__: object }).__VELMOR_BRIDGE__ = {};
      if (locale && !localStorage.getItem('velmor.locale')) localStorage.setItem('velmor.locale', locale);
      document.addEventListener('securitypolicyviolation', (event) => {
        (window as unknown as { __reportProblem(t: string): void }).__reportProblem(
          `csp: ${event.violatedDirective} ${event.blockedURI}`,
        );
      });
    },
    { desktop: options.desktop ?? false, locale: options.locale ?? 'en' },
  );
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  const consoleLines: string[] = [];
  const opened = Date.now();
  const note = (line: string) => {
    consoleLines.push(`+${((Date.now() - opened) / 1000).toFixed(1)}s ${line}`);
    if (consoleLines.length > CONSOLE_LINES_KEPT) consoleLines.shift();
  };
  page.on('console', (message) => note(`${message.type()}: ${message.text()}`));
  // Socket openings and closings too: a reconnect in the middle of a journey explains many a lost push.
  page.on('websocket', (socket) => {
    note(`socket open ${socket.url()}`);
    socket.on('close', () => note(`socket closed ${socket.url()}`));
  });
  return { context, page, problems, consoleLines };
}

/** A call to the fake server's test controls. */
export async function control(harness: LiveHarness, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(harness.server.url + path, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? undefined : response.json();
}

/** A page of `userId` whose storage holds a session the server issued, as a login leaves it. */
export async function openSignedIn(
  harness: LiveHarness,
  userId: string,
  options: Parameters<typeof openLivePage>[1] = {},
): Promise<LivePage & { deviceId: string }> {
  const login = harness.server.state.issueSession(userId);
  const live = await openLivePage(harness, options);
  await live.context.addInitScript((session: string) => {
    if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', session);
  }, JSON.stringify({ userId, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + login.expires_in * 1000 }));
  return { ...live, deviceId: login.device_id };
}

/** The texts of the sends a page keeps on disk (its outbox records), oldest first. */
export async function queuedOnDisk(page: Page): Promise<string[]> {
  return page.evaluate(
    () =>
      new Promise<string[]>((resolve, reject) => {
        const open = indexedDB.open('velmor-offline');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const read = db.transaction('snap').objectStore('snap').getAll(IDBKeyRange.bound('outbox:', 'outbox:\uffff'));
          read.onsuccess = () => {
            db.close();
            const items = (read.result as Array<{ text: string; createdAt: number }>).flat();
            resolve(items.sort((a, b) => a.createdAt - b.createdAt).map((item) => item.text));
          };
        };
      }),
  );
}

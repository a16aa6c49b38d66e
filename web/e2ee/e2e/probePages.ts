// Browser pages for the encryption benchmark: the fake server in this process with MLS on, the
// probe page (engine and manager, no screens: it times what no screen shows) built against it and
// served the way the shell serves the client, and Debian's Chromium. Each device is a browser
// context of its own (its own storage, Web Locks and broadcast channels).
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Server } from 'node:http';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { startFakeServer, type FakeServer } from '../../../tests/server/app';
import { launchChromium } from '../../e2e/harness';
import { shellPolicy, startStaticServer } from '../../e2e/staticServer';

const webRoot = join(import.meta.dirname, '..', '..');
const PROBE_PATH = '/e2ee/e2e/probe/';

export interface ProbeItem {
  seq: number;
  type: number;
  text: string;
  sender: string;
  clientMsgId: string;
  status: string | null;
  mls: string | null;
}

/** A device of a user: a browser context of its own with the probe page open. */
export interface ProbeDevice {
  deviceId: string;
  page: Page;
}

export interface PageWorld {
  server: FakeServer;
  browser: Browser;
  addUser(name: string): string;
  addChat(members: string[], type?: number): string;
  /** Opens a device of the user and waits until its encryption device is ready and the socket is up. */
  device(userId: string): Promise<ProbeDevice>;
  stop(): Promise<void>;
}

function buildProbe(outDir: string, apiBase: string): void {
  for (let attempt = 0; ; attempt++) {
    const result = spawnSync(
      'npx',
      ['vite', 'build', '--config', 'e2ee/e2e/probe/vite.config.ts', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
      {
        cwd: webRoot,
        env: { ...process.env, VELMOR_API_BASE: apiBase, VELMOR_MEDIA_HOST: apiBase, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
        encoding: 'utf8',
      },
    );
    if (result.status === 0) return;
    const output = `${result.stdout}\n${result.stderr}`;
    // Vite refuses to build while another build of the project runs.
    if (!/Found another Vite build process/.test(output) || attempt >= 60) throw new Error(`probe build failed:\n${output}`);
    spawnSync('sleep', [String(0.25 + Math.random())]);
  }
}

export interface Probe {
  status(): string;
  connection(): string;
  chats(): string[];
  items(chatId: string): ProbeItem[];
  send(chatId: string, text: string): Promise<void>;
  queue(chatId: string, text: string): void;
  retryFailed(chatId: string): string[];
  watch(chatId: string): void;
  timing(): { chatId: string; receivedAt: number; lastReceivedAt: number; lastOpenedAt: number; opened: number };
  sealTimes(chatId: string, count: number): Promise<number[]>;
  timeSend(chatId: string, text: string): Promise<number>;
  linkPhone(): Promise<string>;
  imports(): Array<{ messages: number; ms: number }>;
  resetLongTasks(): void;
  longTasks(): number[];
}

declare global {
  interface Window {
    probe: Probe;
  }
}

/** Waits until `check` (run in the page: a self-contained function, the page's policy forbids eval) answers true. */
export async function pageUntil<A>(page: Page, check: (arg: A) => boolean, arg: A, timeout = 15_000): Promise<void> {
  const deadline = Date.now() + timeout;
  for (;;) {
    if (await page.evaluate(check as (arg: unknown) => boolean, arg as unknown).catch(() => false)) return;
    if (Date.now() > deadline) throw new Error(`page condition not met in ${timeout} ms: ${check.toString()}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function send(page: Page, chatId: string, text: string): Promise<void> {
  await page.evaluate(([id, t]) => window.probe.send(id, t), [chatId, text]);
}

export async function startPages(): Promise<PageWorld> {
  const profile = mkdtempSync(join(tmpdir(), 'velmor-e2ee-'));
  const server = await startFakeServer();
  server.state.mls.enabled = true;
  const site = join(profile, 'site');
  buildProbe(site, server.url);
  const { url, server: http } = await startStaticServer(site, shellPolicy(server.url, server.url));
  const browser = await launchChromium(profile);

  async function openProbe(context: BrowserContext): Promise<Page> {
    const page = await context.newPage();
    page.on('pageerror', (error) => console.log(`[page] pageerror: ${error.message}`));
    if (process.env.VELMOR_E2EE_LOG) {
      page.on('console', (message) => console.log(`[page] ${message.text()}`));
      page.on('response', (response) => response.status() >= 400 && console.log(`[page] ${response.status()} ${response.request().method()} ${response.url()}`));
    }
    await page.goto(url + PROBE_PATH);
    return page;
  }

  return {
    server,
    browser,
    addUser: (name) => server.state.addUser({ name }).id,
    addChat: (members, type) => server.state.chats.addChat({ members, ...(type ? { type } : {}) }).id,
    async device(userId) {
      const login = server.state.issueSession(userId);
      const context = await browser.newContext();
      const session = JSON.stringify({
        userId,
        access: login.access_token,
        refresh: login.refresh_token,
        expiresAt: Date.now() + login.expires_in * 1000,
      });
      // Like a login: the session is stored once; reloads keep whatever the page made of it.
      await context.addInitScript((value) => {
        if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', value);
      }, session);
      const page = await openProbe(context);
      await pageUntil(page, () => window.probe?.status() === 'ready' && window.probe.connection() === 'online', null);
      // Published, with key packages: others can add it from now on.
      for (let i = 0; !server.state.mls.devices.get(login.device_id)?.keyPackages.length; i++) {
        if (i > 300) throw new Error(`device of ${userId} never published`);
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      return { deviceId: login.device_id, page };
    },
    async stop() {
      await browser.close();
      await new Promise((resolve) => (http as Server).close(resolve));
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

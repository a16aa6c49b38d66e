// End-to-end set-up for the browser build served on the staging web host, where work accounts
// exist: the fake messaging server (the personal account), a fake control panel and fake company
// servers on HTTPS ports of their own. Chromium resolves the staging host names to this machine,
// treats the page's origin as secure and accepts the test certificate.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Server } from 'node:http';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from './harness';
import { buildClient } from './liveHarness';
import { shellPolicy, startStaticServer } from './staticServer';
import { startFakeServer, type FakeServer } from '../../tests/server/app';
import { startCompanyServer, type CompanyOptions, type CompanyServer } from '../../tests/server/work/companyServer';
import { startControlPanel, type ControlPanel } from '../../tests/server/work/controlPanel';

export const WEB_HOST = 'web-staging.velmor.test';
export const PANEL_HOST = 'panel-staging.velmor.test';

export interface WorkHarness {
  baseUrl: string;
  server: FakeServer;
  panel: ControlPanel;
  browser: Browser;
  /** A company server, listed in the control panel under its id. */
  addCompany(options: CompanyOptions): Promise<CompanyServer>;
  stop(): Promise<void>;
}

export async function startWorkHarness(): Promise<WorkHarness> {
  const profile = mkdtempSync(join(tmpdir(), 'velmor-work-'));
  const server = await startFakeServer();
  const panel = await startControlPanel();
  const companies: CompanyServer[] = [];
  const site = join(profile, 'site');
  await buildClient(site, server.url);
  // The browser build's policy here admits the control panel and the company servers as well.
  const workOrigins = [`https://${PANEL_HOST}`, 'https://127.0.0.1:*', 'wss://127.0.0.1:*'];
  const { url, server: http } = await startStaticServer(site, shellPolicy(server.url, server.url, workOrigins));
  const baseUrl = url.replace('127.0.0.1', WEB_HOST);
  const browser = await launchChromium(profile, [
    `--host-resolver-rules=MAP ${WEB_HOST} 127.0.0.1, MAP ${PANEL_HOST} 127.0.0.1:${panel.port}`,
    `--unsafely-treat-insecure-origin-as-secure=${baseUrl}`,
  ]);
  return {
    baseUrl,
    server,
    panel,
    browser,
    async addCompany(options) {
      const company = await startCompanyServer(options);
      companies.push(company);
      panel.companies.set(options.companyId, company.directoryEntry());
      return company;
    },
    async stop() {
      await browser.close();
      await new Promise((resolve) => (http as Server).close(resolve));
      await Promise.all([server.close(), panel.close(), ...companies.map((company) => company.close())]);
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface WorkPage {
  context: BrowserContext;
  page: Page;
  /** Policy violations and uncaught page errors seen so far. */
  problems: string[];
  /** Desktop notifications the page raised, as the system would show them. */
  notifications(): Promise<Array<{ title: string; body: string; tag: string }>>;
  /** Whether the page reports itself hidden (a background tab, a minimised window). */
  setHidden(hidden: boolean): Promise<void>;
}

/**
 * A fresh browser profile in English. The system's notification centre is played by a recorder
 * with the permission granted, and the page's visibility can be switched as a background tab's.
 */
export async function openWorkPage(harness: WorkHarness): Promise<WorkPage> {
  const context = await harness.browser.newContext({ baseURL: harness.baseUrl, ignoreHTTPSErrors: true });
  const page = await context.newPage();
  const problems: string[] = [];
  await page.exposeFunction('__reportProblem', (text: string) => problems.push(text));
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    if (!localStorage.getItem('velmor.locale')) localStorage.setItem('velmor.locale', 'en');
    const shown: unknown[] = (w.__notifications = []);
    class RecordedNotification {
      static permission = 'granted';
      static requestPermission = async () => 'granted';
      onclick: (() => void) | null = null;
      constructor(title: string, options: NotificationOptions = {}) {
        shown.push({ title, body: options.body ?? '', tag: options.tag ?? '' });
      }
      close() {}
    }
    Object.defineProperty(window, 'Notification', { value: RecordedNotification, configurable: true, writable: true });
    let hidden = false;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
    w.__setHidden = (value: boolean) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
    document.addEventListener('securitypolicyviolation', (event) => {
      (w.__reportProblem as (text: string) => void)(`csp: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  return {
    context,
    page,
    problems,
    notifications: () => page.evaluate(() => (window as unknown as { __notifications: Array<{ title: string; body: string; tag: string }> }).__notifications),
    setHidden: (hidden) => page.evaluate((value) => (window as unknown as { __setHidden(v: boolean): void }).__setHidden(value), hidden),
  };
}

/** Logs a user in by phone number through the login page (the server's fixed code). */
export async function phoneLogin(page: Page, server: FakeServer, localNumber: string): Promise<void> {
  const code = '2468';
  const answer = await fetch(`${server.url}/test/auth/settings`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ fixed_code: code, code_length: code.length }),
  });
  if (!answer.ok) throw new Error(`auth settings: ${answer.status}`);
  await page.goto('/login');
  await page.getByRole('button', { name: 'Log in by phone number' }).click();
  await page.locator('.phone-input').fill(localNumber);
  await page.getByRole('button', { name: 'Next' }).click();
  await page.locator('.code-cell').first().focus();
  await page.keyboard.type(code);
  await page.locator('[data-page="messenger"] nav.rail').waitFor();
}

/** Waits until the user's page has its realtime connection, so that pushes reach it. */
export async function untilConnected(server: FakeServer, userId: string): Promise<void> {
  for (let tries = 0; server.realtime.socketsOf(userId).length === 0; tries++) {
    if (tries > 200) throw new Error('the page never connected');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

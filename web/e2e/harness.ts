// One Chromium (Debian's) and one static server per test file; a fresh context per test.
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Server } from 'node:http';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { shellPolicy, startStaticServer } from './staticServer';

const webRoot = join(import.meta.dirname, '..');
const deployment = JSON.parse(readFileSync(join(webRoot, '..', 'config', 'deployment.json'), 'utf8')) as {
  apiBase: string;
  mediaHost: string;
};

export const API_BASE = process.env.VELMOR_API_BASE || deployment.apiBase;

export interface Harness {
  baseUrl: string;
  browser: Browser;
  stop(): Promise<void>;
}

/** Chromium's stand-in microphone and camera, allowed without asking. */
export const FAKE_MEDIA_ARGS = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];

/** Debian's Chromium, headless, kept off this machine's closed network; `profile` is its home. */
export function launchChromium(profile: string, extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      ...extraArgs,
    ],
    env: { ...process.env, HOME: profile },
  });
}

export async function startHarness(): Promise<Harness> {
  const profile = mkdtempSync(join(tmpdir(), 'velmor-e2e-'));
  // A snapshot of the build, so that a rebuild during the run cannot pull files away.
  const site = join(profile, 'site');
  cpSync(join(webRoot, 'dist'), site, { recursive: true });
  const { url, server } = await startStaticServer(
    site,
    shellPolicy(API_BASE, process.env.VELMOR_MEDIA_HOST || deployment.mediaHost),
  );
  const browser = await launchChromium(profile);
  return {
    baseUrl: url,
    browser,
    async stop() {
      await browser.close();
      await new Promise((resolve) => (server as Server).close(resolve));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface TestPage {
  context: BrowserContext;
  page: Page;
  /** Content security policy violations and uncaught page errors seen so far. */
  problems: string[];
}

/** A fresh context; the page reports policy violations and page errors into `problems`. */
export async function openPage(harness: Harness, options: { desktop?: boolean } = {}): Promise<TestPage> {
  const context = await harness.browser.newContext({ baseURL: harness.baseUrl });
  const page = await context.newPage();
  const problems: string[] = [];
  await page.exposeFunction('__reportProblem', (text: string) => problems.push(text));
  await page.addInitScript((desktop: boolean) => {
    if (desktop) (window as unknown as { __VELMOR_BRIDGE__: object }).__VELMOR_BRIDGE__ = {};
    document.addEventListener('securitypolicyviolation', (event) => {
      (window as unknown as { __reportProblem(t: string): void }).__reportProblem(
        `csp: ${event.violatedDirective} ${event.blockedURI}`,
      );
    });
  }, options.desktop ?? false);
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  return { context, page, problems };
}

export function sessionJson(refresh = 'r1'): string {
  return JSON.stringify({ userId: 'u1', access: 'a.b.c', refresh, expiresAt: Date.now() + 3_600_000 });
}

/** Signs the page in as another tab would: the stored session changes and a storage event says so. */
export async function signInFromAnotherTab(page: Page, key = 'velmor.session'): Promise<void> {
  await page.evaluate(
    ([storageKey, value]) => {
      localStorage.setItem(storageKey, value);
      window.dispatchEvent(new StorageEvent('storage', { key: storageKey }));
    },
    [key, sessionJson('r2')],
  );
}

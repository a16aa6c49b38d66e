// End-to-end set-up for calls: the fake messaging server and a real LiveKit server on this machine,
// the calls lab page built against them, Debian's Chromium with fake camera and microphone, and
// the MLS module in this process deriving the call secrets that the pages' encryption stand-in
// hands to the calls.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Server } from 'node:http';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launchChromium } from '../../e2e/harness';
import { control } from '../../e2e/liveHarness';
import { shellPolicy, startStaticServer } from '../../e2e/staticServer';
import { startFakeServer, type FakeServer } from '../../../tests/server/app';
import { startLiveKit, type LiveKitServer } from '../../../tests/server/livekit';
import { instantiateMls } from '../../../mls/js/velmor_mls.js';

const webRoot = join(import.meta.dirname, '..', '..');
const buildDir = process.env.VELMOR_BUILD ?? join(webRoot, '..', 'build');

export const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--autoplay-policy=no-user-gesture-required'];

type MlsModule = Awaited<ReturnType<typeof instantiateMls>>;
type Device = InstanceType<MlsModule['WebDevice']>;

/** One MLS group per chat (per key world), whose epochs give the calls their secrets. */
export class CallSecrets {
  private readonly devices = new Map<string, Device>();
  constructor(private readonly mls: MlsModule) {}

  private groupId(world: string, chatId: string): Uint8Array {
    return new Uint8Array(createHash('sha256').update(`${world}/${chatId}`).digest().subarray(0, 16));
  }

  private device(world: string, chatId: string): Device {
    const key = `${world}/${chatId}`;
    let device = this.devices.get(key);
    if (!device) {
      device = new this.mls.WebDevice(new TextEncoder().encode(key), undefined, [], []);
      device.createGroup(this.groupId(world, chatId));
      this.devices.set(key, device);
    }
    return device;
  }

  /** The current epoch's call secret, hex. */
  secret(world: string, chatId: string, callId: string): { epoch: number; secret: string } {
    const { epoch, secret } = this.device(world, chatId).callSecret(this.groupId(world, chatId), new TextEncoder().encode(callId));
    return { epoch, secret: Buffer.from(secret).toString('hex') };
  }

  /** A commit: the chat's group moves to the next epoch. */
  rotate(world: string, chatId: string): void {
    const device = this.device(world, chatId);
    const group = this.groupId(world, chatId);
    device.commit(group, [], []);
    device.mergePending(group);
  }
}

export interface CallsHarness {
  server: FakeServer;
  liveKit: LiveKitServer;
  browser: Browser;
  baseUrl: string;
  secrets: CallSecrets;
  stop(): Promise<void>;
}

export { control };

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function buildLab(outDir: string, apiBase: string): void {
  for (let attempt = 0; ; attempt++) {
    const result = spawnSync(
      'npx',
      ['vite', 'build', '--config', 'calls/e2e/lab/vite.config.ts', '--outDir', outDir, '--emptyOutDir', '--logLevel', 'error'],
      {
        cwd: webRoot,
        env: { ...process.env, VELMOR_API_BASE: apiBase, VELMOR_MEDIA_HOST: apiBase, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
        encoding: 'utf8',
      },
    );
    if (result.status === 0) return;
    const output = `${result.stdout}\n${result.stderr}`;
    if (!/Found another Vite build process/.test(output) || attempt >= 60) throw new Error(`lab build failed:\n${output}`);
    spawnSync('sleep', [String(0.25 + Math.random())]);
  }
}

export async function startCallsHarness(): Promise<CallsHarness> {
  const profile = mkdtempSync(join(tmpdir(), 'velmor-calls-'));
  const [server, liveKit, mls] = await Promise.all([
    startFakeServer(),
    startLiveKit(),
    instantiateMls(readFileSync(join(buildDir, 'mls-wasm', 'velmor_mls_bg.wasm'))),
  ]);
  await fetch(`${server.url}/test/livekit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ url: liveKit.url, key: liveKit.key, secret: liveKit.secret }),
  });
  const site = join(profile, 'site');
  buildLab(site, server.url);
  const { url, server: http } = await startStaticServer(site, shellPolicy(server.url, server.url));
  const browser = await launchChromium(profile, FAKE_MEDIA);
  return {
    server,
    liveKit,
    browser,
    baseUrl: url,
    secrets: new CallSecrets(mls),
    async stop() {
      await browser.close();
      await new Promise((resolve) => (http as Server).close(resolve));
      await server.close();
      await liveKit.stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export interface LabUser {
  id: string;
  name: string;
  context: BrowserContext;
  page: Page;
  problems: string[];
}

/**
 * A user signed in on the lab page in a browser context of its own. `keyWorld` names whose MLS
 * groups its call secrets come from: pages of one world share the keys.
 */
export async function openLabUser(
  h: CallsHarness,
  name: string,
  options: { encrypted?: string[]; keyWorld?: string } = {},
): Promise<LabUser> {
  const user = (await control(h, 'POST', '/test/users', { name })) as { id: string };
  const login = (await control(h, 'POST', '/test/sessions', { user_id: user.id })) as {
    access_token: string;
    refresh_token: string;
    expires_in: number;
  };
  const session = JSON.stringify({
    userId: user.id,
    access: login.access_token,
    refresh: login.refresh_token,
    expiresAt: Date.now() + login.expires_in * 1000,
  });
  const context = await h.browser.newContext({ baseURL: h.baseUrl });
  await context.grantPermissions(['microphone', 'camera']);
  const page = await context.newPage();
  const problems: string[] = [];
  const world = options.keyWorld ?? 'shared';
  await page.exposeFunction('__labSecrets', (chatId: string, callId: string) => [h.secrets.secret(world, chatId, callId)]);
  await page.addInitScript(
    ({ session, encrypted }: { session: string; encrypted: string[] }) => {
      if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', session);
      localStorage.setItem('velmor.locale', 'en');
      (window as unknown as { __labEncrypted: string[] }).__labEncrypted = encrypted;
      document.addEventListener('securitypolicyviolation', (event) => {
        console.error(`csp: ${event.violatedDirective} ${event.blockedURI}`);
      });
    },
    { session, encrypted: options.encrypted ?? [] },
  );
  page.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
  page.on('console', (message) => {
    if (message.text().startsWith('csp:')) problems.push(message.text());
  });
  return { id: user.id, name, context, page, problems };
}

/** Opens the lab once the user's chats exist; waits for the realtime connection. */
export async function goLab(h: CallsHarness, user: LabUser): Promise<void> {
  await user.page.goto('/calls/e2e/lab/');
  for (let tries = 0; h.server.realtime.socketsOf(user.id).length === 0; tries++) {
    if (tries > 200) throw new Error(`${user.name} never connected`);
    await sleep(50);
  }
}

export interface MediaStats {
  videoFrames: number;
  /** Video packets received, decodable or not. */
  videoPackets: number;
  audioEnergy: number;
  audioSamples: number;
  byPeer: Record<string, { videoFrames: number; audioEnergy: number }>;
}

export function mediaStats(user: LabUser): Promise<MediaStats> {
  return user.page.evaluate(() => (window as unknown as { __lab: { stats(): Promise<MediaStats> } }).__lab.stats());
}

export function callState(user: LabUser): Promise<Record<string, unknown>> {
  return user.page.evaluate(() => ({ ...(window as unknown as { __lab: { controller: { state: object } } }).__lab.controller.state }));
}

/** Polls `check` until it answers true. */
export async function until(what: string, check: () => Promise<boolean>, timeoutMs = 15_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

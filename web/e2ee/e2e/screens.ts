// Messenger pages for the encryption journeys: the client built once for the end-to-end tests, the
// fake server in this process with its MLS delivery service on, and Debian's Chromium. Each device
// is a browser context of its own (its own storage, Web Locks and broadcast channels); tabs of one
// device share their context, as tabs of one browser profile do.
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { ContentType, type Message } from '../../session';
import type { FakeServer } from '../../../tests/server/app';
import { control, openSignedIn, startLiveHarness, type LiveHarness } from '../../e2e/liveHarness';

export interface Device {
  userId: string;
  deviceId: string;
  context: BrowserContext;
  page: Page;
  /** Content security policy violations and uncaught page errors of all its tabs. */
  problems: string[];
  /** Another tab of this device (same storage) at `path`. */
  tab(path: string): Promise<Page>;
}

export interface ScreensWorld {
  server: FakeServer;
  addUser(name: string): string;
  addChat(members: string[], type?: number): string;
  /**
   * A device of the user with the chat open, online and published: others can add it to groups.
   * A keyless one cannot load the encryption module, as a browser that cannot keep keys.
   */
  device(userId: string, chatId: string, options?: { keyless?: boolean }): Promise<Device>;
  /** The chat's rows as the server stores them. */
  stored(chatId: string): Message[];
  /** A POST to the fake server's test controls. */
  control(path: string, body: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Polls `check` until it answers true. */
export async function until(what: string, check: () => boolean | Promise<boolean>, timeoutMs = 20_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

export async function startScreens(): Promise<ScreensWorld> {
  const harness: LiveHarness = await startLiveHarness();
  const { server } = harness;
  server.state.mls.enabled = true;

  return {
    server,
    addUser: (name) => server.state.addUser({ name }).id,
    addChat: (members, type) => server.state.chats.addChat({ members, ...(type ? { type } : {}) }).id,
    async device(userId, chatId, { keyless = false } = {}) {
      const { context, page, problems, deviceId } = await openSignedIn(harness, userId, { desktop: true });
      if (keyless) await context.route('**/assets/velmor_mls_bg*', (route) => route.abort());
      await page.goto(`/chat/${chatId}`);
      if (!keyless) {
        await until(`the device of ${userId} published`, () => (server.state.mls.devices.get(deviceId)?.keyPackages.length ?? 0) > 0);
      }
      await composer(page).waitFor();
      return {
        userId,
        deviceId,
        context,
        page,
        problems,
        async tab(path) {
          const tab = await context.newPage();
          tab.on('pageerror', (error) => problems.push(`pageerror: ${error.message}`));
          await tab.goto(path);
          return tab;
        },
      };
    },
    stored: (chatId) => server.state.chats.chats.get(chatId)!.messages,
    control: (path, body) => control(harness, 'POST', path, body),
    stop: () => harness.stop(),
  };
}

export const composer = (page: Page): Locator => page.getByRole('textbox', { name: 'Message' });

/** The message tile whose text holds `text`. */
export const tile = (page: Page, text: string): Locator =>
  page.locator('.tile', { has: page.locator('.msg-text', { hasText: text }) });

/** Types the text into the composer and sends it; answers the seq the server gave it. */
export async function say(page: Page, text: string): Promise<number> {
  const field = composer(page);
  await field.fill(text);
  await field.press('Enter');
  const sent = page.locator('.tile.out[data-seq]', { has: page.locator('.msg-text', { hasText: text }) });
  return Number(await sent.getAttribute('data-seq'));
}

/** Waits until every page shows the text in its conversation view. */
export async function readOn(pages: Page[], text: string): Promise<void> {
  await Promise.all(pages.map((page) => tile(page, text).waitFor()));
}

/** The lock line of the row at `seq` (a row the device could not show). */
export const lockLine = (page: Page, seq: number): Locator => page.locator(`.tile[data-seq="${seq}"] .msg-locked`);

export const isSealed = (row: Message | undefined): boolean => row?.contentType === ContentType.MLS;

// The send queue in the real page, in Debian's Chromium, against the fake messaging server: what
// is queued while the network is down survives a reload at once, and two tabs of one profile keep
// both of their queues. Messages enter through the engine's end-to-end hook (there is no composer
// yet); everything else is the page's own.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { control, startLiveHarness, type LiveHarness } from './liveHarness';

let harness: LiveHarness;
let context: BrowserContext | null = null;

beforeAll(async () => {
  harness = await startLiveHarness();
}, 60_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  await context?.close();
  context = null;
  await control(harness, 'POST', '/test/clear-controls', {});
});

interface Hooks {
  sendText(chatId: string, text: string): Promise<void>;
  items(chatId: string): Array<{ seq: number; text: string; status?: string }>;
  outboxOwner(): boolean;
  connected(): boolean;
}
declare const __velmorE2e: Hooks;

/** Alice and Bob, a chat between them, and a browser profile signed in as Alice. */
async function signedIn() {
  const alice = (await control(harness, 'POST', '/test/users', { name: 'Alice' })) as { id: string };
  const bob = (await control(harness, 'POST', '/test/users', { name: 'Bob' })) as { id: string };
  const chat = (await control(harness, 'POST', '/test/chats', { members: [alice.id, bob.id] })) as { id: string };
  const tokens = (await control(harness, 'POST', '/test/sessions', { user_id: alice.id })) as {
    access_token: string;
    refresh_token: string;
    expires_in: number;
  };
  context = await harness.browser.newContext({ baseURL: harness.baseUrl });
  const session = JSON.stringify({
    userId: alice.id,
    access: tokens.access_token,
    refresh: tokens.refresh_token,
    expiresAt: Date.now() + tokens.expires_in * 1000,
  });
  await context.addInitScript((value: string) => {
    if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', value);
    localStorage.setItem('velmor.locale', 'en');
  }, session);
  return { alice: alice.id, chatId: chat.id, context };
}

/** Opens the chat; a second tab of the profile never connects (the first holds the encryption device). */
async function openChat(page: Page, chatId: string, { connects = true } = {}) {
  await page.goto(`/chat/${chatId}`);
  await page.waitForFunction(
    (connects) => typeof __velmorE2e !== 'undefined' && (!connects || __velmorE2e.connected()),
    connects,
  );
}

/** The socket goes and cannot come back; REST sends fail as a lost network does. */
async function cutNetwork(alice: string, pages: Page[]) {
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 503 });
  await context!.route('**/v1/chats/*/messages', (route) =>
    route.request().method() === 'POST' ? route.abort('internetdisconnected') : route.continue(),
  );
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  for (const page of pages) await page.waitForFunction(() => !__velmorE2e.connected());
}

async function restoreNetwork() {
  await context!.unrouteAll({ behavior: 'ignoreErrors' });
  await control(harness, 'POST', '/test/clear-controls', {});
}

async function storedTexts(chatId: string): Promise<string[]> {
  const { messages } = (await control(harness, 'GET', `/test/chats/${chatId}`)) as { messages: Array<{ content?: string }> };
  return messages.map((m) => Buffer.from(m.content ?? '', 'base64').toString());
}

async function eventuallyStored(chatId: string, expected: string[]) {
  for (let tries = 0; ; tries++) {
    const texts = await storedTexts(chatId);
    if (texts.length >= expected.length || tries > 300) {
      expect(texts).toEqual(expected);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

it('messages queued offline and followed at once by a reload go out after it, in order', async () => {
  const { alice, chatId } = await signedIn();
  const page = await context!.newPage();
  await openChat(page, chatId);
  await cutNetwork(alice, [page]);

  await page.evaluate((id) => __velmorE2e.sendText(id, 'first'), chatId);
  await page.evaluate((id) => __velmorE2e.sendText(id, 'second'), chatId);
  expect(await page.evaluate((id) => __velmorE2e.items(id), chatId)).toEqual([
    { seq: 0, text: 'first', status: 'sending' },
    { seq: 0, text: 'second', status: 'sending' },
  ]);
  await page.reload();
  await restoreNetwork();

  await eventuallyStored(chatId, ['first', 'second']);
  await page.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
}, 40_000);

it('two tabs of one profile keep both queues; when the owning tab closes and the other is used, it sends all', async () => {
  const { alice, chatId } = await signedIn();
  const tabA = await context!.newPage();
  await openChat(tabA, chatId);
  const tabB = await context!.newPage();
  await openChat(tabB, chatId, { connects: false });
  expect(await tabA.evaluate(() => __velmorE2e.outboxOwner())).toBe(true);
  expect(await tabB.evaluate(() => __velmorE2e.outboxOwner())).toBe(false);
  await cutNetwork(alice, [tabA]);

  await tabA.evaluate((id) => __velmorE2e.sendText(id, 'from A'), chatId);
  await tabB.evaluate((id) => __velmorE2e.sendText(id, 'from B'), chatId);
  await tabA.close({ runBeforeUnload: true });
  await tabB.waitForFunction(() => __velmorE2e.outboxOwner());
  // The second tab stays without a connection until the user takes the encryption device over.
  await tabB.getByRole('button', { name: 'Use here' }).click();
  await restoreNetwork();

  await eventuallyStored(chatId, ['from A', 'from B']);
}, 40_000);

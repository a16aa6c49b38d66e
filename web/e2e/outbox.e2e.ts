// The send queue in the real page, in Debian's Chromium, against the fake messaging server: what
// is queued while the network is down survives a reload at once, and two tabs of one profile lose
// nothing queued in either while the encryption device moves between them. Messages are typed into
// the composer and the tabs are switched with the takeover gate; the engine's end-to-end hook only
// lets the tests read a chat's items, the connection and the queue's owner.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { control, queuedOnDisk, startLiveHarness, type LiveHarness } from './liveHarness';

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

/** Opens the chat in a tab that gets the encryption device, and waits for its connection. */
async function openChat(page: Page, chatId: string) {
  await page.goto(`/chat/${chatId}`);
  await page.waitForFunction(() => typeof __velmorE2e !== 'undefined' && __velmorE2e.connected());
}

/** Opens the chat in a further tab of the profile: the first holds the device, this one shows the gate. */
async function openSecondTab(chatId: string) {
  const page = await context!.newPage();
  await page.goto(`/chat/${chatId}`);
  await useHere(page).waitFor();
  return page;
}

const useHere = (page: Page) => page.getByRole('button', { name: 'Use here' });

/** Types a message into the open chat's composer and sends it. */
async function type(page: Page, text: string) {
  const field = page.getByRole('textbox', { name: 'Message' });
  await field.fill(text);
  await field.press('Enter');
}

/**
 * The socket goes and cannot come back; REST sends and token refreshes fail as a lost network does
 * (`refresh` false: refreshes are left to the test).
 */
async function cutNetwork(alice: string, pages: Page[], { refresh = true } = {}) {
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 503 });
  await context!.route('**/v1/chats/*/messages', (route) =>
    route.request().method() === 'POST' ? route.abort('internetdisconnected') : route.continue(),
  );
  if (refresh) await context!.route('**/v1/auth/refresh', (route) => route.abort('internetdisconnected'));
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  for (const page of pages) await page.waitForFunction(() => !__velmorE2e.connected());
}

async function restoreNetwork() {
  await context!.unrouteAll({ behavior: 'ignoreErrors' });
  await control(harness, 'POST', '/test/clear-controls', {});
}

/**
 * Token refreshes reach the server, which rotates the tokens, but their answers never come back
 * (the tab goes first) until `pass` is called; `lost` counts the answers lost so far.
 */
async function loseRefreshAnswers() {
  const state = { lost: 0, holding: true, pass: () => void (state.holding = false) };
  await context!.route('**/v1/auth/refresh', async (route) => {
    if (!state.holding) return route.continue();
    await route.fetch();
    state.lost += 1;
  });
  return state;
}

async function storedTexts(chatId: string): Promise<string[]> {
  const { messages } = (await control(harness, 'GET', `/test/chats/${chatId}`)) as { messages: Array<{ content?: string }> };
  return messages.map((m) => Buffer.from(m.content ?? '', 'base64').toString());
}

/** The texts of the send queue stored in the profile, oldest first (what a closed tab leaves for the next). */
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

  await type(page, 'first');
  await type(page, 'second');
  expect(await page.evaluate((id) => __velmorE2e.items(id), chatId)).toEqual([
    { seq: 0, text: 'first', status: 'sending' },
    { seq: 0, text: 'second', status: 'sending' },
  ]);
  await page.reload();
  await restoreNetwork();

  await eventuallyStored(chatId, ['first', 'second']);
  await page.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
}, 40_000);

it('a message that the unreachable server answers 503, followed at once by a reload, waits and goes out once the server is back', async () => {
  const { alice, chatId } = await signedIn();
  const page = await context!.newPage();
  await openChat(page, chatId);
  // The server is down behind its front: handshakes and sends are answered 503.
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 503 });
  await control(harness, 'POST', '/test/rest-override', {
    method: 'POST',
    path: `/v1/chats/${chatId}/messages`,
    status: 503,
    body: { error: 'unavailable', message: 'try later' },
    times: 100_000,
  });
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  await page.waitForFunction(() => !__velmorE2e.connected());
  const refused = () =>
    page.waitForResponse((r) => r.request().method() === 'POST' && r.url().endsWith('/messages') && r.status() === 503, {
      timeout: 20_000,
    });

  const firstRefusal = refused();
  await type(page, 'first');
  await firstRefusal;
  await page.reload();
  // The reloaded page tries again while the server is still down.
  await refused();
  await restoreNetwork();

  await eventuallyStored(chatId, ['first']);
  await page.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
}, 60_000);

it.each([
  ['is closed before the second tab is used', true],
  ['stays open while the second tab is used', false],
])('two tabs of one profile: the second waits behind the gate; when the first %s, "Use here" there sends what both queued', async (_name, closeFirst) => {
  const { alice, chatId } = await signedIn();
  const tabA = await context!.newPage();
  await openChat(tabA, chatId);
  const tabB = await openSecondTab(chatId);
  expect(await tabB.evaluate(() => [__velmorE2e.connected(), __velmorE2e.outboxOwner()])).toEqual([false, false]);
  await cutNetwork(alice, [tabA]);
  await type(tabA, 'from A');
  // Queued, and on disk by the time a user could close the tab.
  await expect.poll(() => queuedOnDisk(tabA)).toEqual(['from A']);

  if (closeFirst) await tabA.close({ runBeforeUnload: true });
  await useHere(tabB).click();
  await useHere(tabB).waitFor({ state: 'detached' });
  if (!closeFirst) {
    // The first tab yields the device and its queue, and waits behind the gate itself.
    await useHere(tabA).waitFor();
    await tabA.waitForFunction(() => !__velmorE2e.connected() && !__velmorE2e.outboxOwner());
  }
  await tabB.waitForFunction((id) => __velmorE2e.outboxOwner() && __velmorE2e.items(id).some((item) => item.text === 'from A'), chatId);
  await type(tabB, 'from B');
  await restoreNetwork();

  await eventuallyStored(chatId, ['from A', 'from B']);
  await tabB.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
  if (!closeFirst) expect(await tabA.evaluate(() => __velmorE2e.connected())).toBe(false);
}, 40_000);

it('a message whose send meets a network error is not overtaken by the next one of its chat', async () => {
  const { alice, chatId } = await signedIn();
  const page = await context!.newPage();
  await openChat(page, chatId);
  // The socket is down, so messages go over REST; the first one's request fails, but only once
  // the second waits for its turn.
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 503 });
  await context!.route('**/v1/auth/refresh', (route) => route.abort('internetdisconnected'));
  let failFirst!: () => void;
  const firstFails = new Promise<void>((resolve) => (failFirst = resolve));
  let posts = 0;
  await context!.route('**/v1/chats/*/messages', async (route) => {
    if (route.request().method() !== 'POST' || ++posts > 1) return route.continue();
    await firstFails;
    await route.abort('internetdisconnected');
  });
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  await page.waitForFunction(() => !__velmorE2e.connected());

  await type(page, 'first');
  await type(page, 'second');
  await page.waitForFunction((id) => __velmorE2e.items(id).length === 2, chatId);
  expect(posts).toBe(1);
  failFirst();

  await eventuallyStored(chatId, ['first', 'second']);
  await page.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
  expect(await page.evaluate((id) => __velmorE2e.items(id).map((item) => item.text), chatId)).toEqual(['first', 'second']);
}, 40_000);

it('a tab closed and one reloaded while their token refresh is under way: the other tab keeps its session, the queue goes out once', async () => {
  const { alice, chatId } = await signedIn();
  const tabA = await context!.newPage();
  await openChat(tabA, chatId);
  const tabB = await openSecondTab(chatId);
  const tabC = await openSecondTab(chatId);
  const refreshes = await loseRefreshAnswers();
  // The refused handshake makes the first tab refresh its token.
  await cutNetwork(alice, [tabA], { refresh: false });
  await type(tabA, 'first');
  await type(tabA, 'second');
  await expect.poll(() => queuedOnDisk(tabA)).toEqual(['first', 'second']);
  // After the drop the socket tries again within 5 s.
  await expect.poll(() => refreshes.lost, { timeout: 15_000 }).toBe(1);
  await tabA.close({ runBeforeUnload: true });

  // The second tab takes the device, its handshake is refused too, and it refreshes with the
  // tokens it has, which are those the closed tab had: it is reloaded before the answer comes.
  await useHere(tabB).click();
  await expect.poll(() => refreshes.lost, { timeout: 15_000 }).toBe(2);
  refreshes.pass();
  await tabB.reload();
  await tabB.waitForFunction((id) => typeof __velmorE2e !== 'undefined' && __velmorE2e.items(id).length === 2, chatId);
  await restoreNetwork();

  await eventuallyStored(chatId, ['first', 'second']);
  await tabB.waitForFunction((id) => __velmorE2e.items(id).every((item) => item.seq > 0), chatId);
  expect(await storedTexts(chatId)).toEqual(['first', 'second']);
  // The third tab is still signed in, behind its gate.
  expect(await useHere(tabC).isVisible()).toBe(true);
  expect(await tabC.evaluate(() => localStorage.getItem('velmor.session'))).not.toBeNull();
}, 40_000);

it('two tabs, the browser offline: what the second tab writes after "Use here" is sent after it is reloaded as the network returns', async () => {
  const { alice, chatId } = await signedIn();
  const tab1 = await context!.newPage();
  await openChat(tab1, chatId);
  const tab2 = await openSecondTab(chatId);
  await context!.setOffline(true);
  // The emulation leaves an open socket alone (a lost network ends it only at the next ping).
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  await tab1.waitForFunction(() => !__velmorE2e.connected());
  await type(tab1, 'A');

  await useHere(tab2).click();
  await useHere(tab2).waitFor({ state: 'detached' });
  await type(tab2, 'B');
  await tab2.waitForFunction((id) => __velmorE2e.items(id).some((item) => item.text === 'B' && item.status === 'sending'), chatId);
  await context!.setOffline(false);
  await tab2.reload();

  await eventuallyStored(chatId, ['A', 'B']);
}, 40_000);

it('offline with a disk that refuses writes: the message says it is not saved, a reload asks first, and nothing is lost', async () => {
  const { alice, chatId } = await signedIn();
  // The disk refuses every write of the send queue, as a full one does, until the test frees it.
  await context!.addInitScript(() => {
    const disk = window as unknown as { __diskFull: boolean };
    disk.__diskFull = true;
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (this: IDBObjectStore, value: unknown, key?: IDBValidKey) {
      if (disk.__diskFull && typeof key === 'string' && key.startsWith('outbox:')) {
        throw new DOMException('The disk is full', 'QuotaExceededError');
      }
      return put.call(this, value, key);
    };
  });
  const page = await context!.newPage();
  await openChat(page, chatId);
  await cutNetwork(alice, [page]);

  await type(page, 'only in memory');
  await page.locator('.tile', { hasText: 'only in memory' }).getByText('Not saved on this computer yet').waitFor();
  await page.locator('.toast', { hasText: 'A message is not saved on this computer yet' }).waitFor();
  expect(await queuedOnDisk(page)).toEqual([]);

  // A reload asks first; the user stays, and the message with her.
  const dialog = page.waitForEvent('dialog');
  await page.evaluate(() => void setTimeout(() => location.reload()));
  const asked = await dialog;
  expect(asked.type()).toBe('beforeunload');
  await asked.dismiss();
  expect(await page.evaluate((id) => __velmorE2e.items(id), chatId)).toEqual([{ seq: 0, text: 'only in memory', status: 'sending' }]);

  // Once the disk takes it, the mark goes and a reload no longer asks.
  await page.evaluate(() => void ((window as unknown as { __diskFull: boolean }).__diskFull = false));
  await page.locator('.meta-unsaved').waitFor({ state: 'detached', timeout: 40_000 });
  expect(await queuedOnDisk(page)).toEqual(['only in memory']);
  page.on('dialog', (unexpected) => void unexpected.dismiss().then(() => expect.fail(`asked: ${unexpected.type()}`)));
  await page.reload();
  await restoreNetwork();
  await eventuallyStored(chatId, ['only in memory']);
}, 90_000);

it('a token refresh whose answer is lost after a refused handshake: the page is back online at its next refresh, and what she writes goes', async () => {
  const { alice, chatId } = await signedIn();
  const page = await context!.newPage();
  await openChat(page, chatId);
  // The server renews the tokens, and the answer is lost on the way: the access token the page holds is dead.
  let lost = 0;
  await context!.route('**/v1/auth/refresh', async (route) => {
    if (lost > 0) return route.continue();
    lost += 1;
    await route.fetch();
    await route.abort('connectionreset');
  });
  let sockets = 0;
  page.on('websocket', () => void (sockets += 1));
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 1, status: 503 });
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  await page.waitForFunction(() => !__velmorE2e.connected());
  await page.waitForFunction(() => __velmorE2e.connected(), null, { timeout: 60_000 });
  // The refused handshake, the one with the dead token (which refreshes again), then the open one;
  // not three more refusals of the dead token, backing off for a quarter of a minute, first.
  expect(lost).toBe(1);
  expect(sockets).toBe(3);
  await type(page, 'after the lost refresh');
  await eventuallyStored(chatId, ['after the lost refresh']);
}, 90_000);

// Two users on one browser profile, against the fake messaging server in Debian's Chromium: the
// first is signed out by a refused refresh token that keeps her data for her return, the second
// logs in on the same profile by QR and meets nothing of hers.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { control, openLivePage, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
let live: LivePage | null = null;

beforeAll(async () => {
  harness = await startLiveHarness();
}, 90_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = live?.problems ?? [];
  await live?.context.close();
  live = null;
  await control(harness, 'POST', '/test/clear-controls', {});
  expect(problems).toEqual([]);
});

const DIRECT = 1;
const tile = (page: Page, text: string) => page.locator('.tile', { has: page.locator('.msg-text', { hasText: text }) });
const composer = (page: Page) => page.getByRole('textbox', { name: 'Message' });

/**
 * Alice and Bob with a direct chat holding `messages` ([sender, text], "alice" or "bob"), and a
 * profile on which Alice is signed in (the session stored as her login stored it) with the chat open.
 */
async function aliceOnTheProfile(chatId: string, messages: Array<['alice' | 'bob', string]>) {
  const { state } = harness.server;
  const alice = state.addUser({ name: 'Alice' });
  const bob = state.addUser({ name: 'Bob' });
  state.chats.addChat({ id: chatId, type: DIRECT, members: [alice.id, bob.id] });
  for (const [sender, text] of messages) {
    await control(harness, 'POST', '/test/messages', { chat_id: chatId, sender_id: (sender === 'alice' ? alice : bob).id, text });
  }
  live = await openLivePage(harness);
  const { page, context } = live;
  const login = state.issueSession(alice.id);
  await page.goto('/login');
  await page.evaluate((session) => localStorage.setItem('velmor.session', session), JSON.stringify({
    userId: alice.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000,
  }));
  await page.goto(`/chat/${chatId}`);
  return { alice: alice.id, bob: bob.id, page, context };
}

/** Deletes a message of the open chat for the user. */
async function deleteForMe(page: Page, text: string): Promise<void> {
  await tile(page, text).locator('.bubble').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete for me' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete for me' }).click();
  await tile(page, text).waitFor({ state: 'detached' });
}

/** Her refresh token is refused as unauthorized (not a revocation): she is signed out, data kept. */
async function refuseHerSession(page: Page, context: BrowserContext, userId: string): Promise<void> {
  await context.route('**/v1/auth/refresh', (route) =>
    route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ error: 'unauthorized' }) }),
  );
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 401 });
  await control(harness, 'POST', '/test/drop-sockets', { user_id: userId });
  await page.getByRole('button', { name: 'Log in again' }).click();
  await context.unroute('**/v1/auth/refresh');
  await control(harness, 'POST', '/test/clear-controls', {});
}

/** Approves the QR code on the login page for `userId`, as her phone would. */
async function approveQr(page: Page, userId: string): Promise<void> {
  await page.locator('.qr-tile[data-qr^="velmor://login"]').waitFor();
  const { sessions } = (await control(harness, 'GET', '/test/qr')) as { sessions: Array<{ id: string }> };
  await control(harness, 'POST', `/test/qr/${sessions.at(-1)!.id}/approved`, { user_id: userId });
}

/** Logs out through the settings and the confirmation, up to the login page. */
async function logOut(page: Page): Promise<void> {
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Log out', exact: true }).click();
  await page.getByRole('dialog', { name: 'Log out' }).getByRole('button', { name: 'Log out', exact: true }).click();
  await page.locator('[data-page="login"]').waitFor();
}

/** How many unsent messages the profile keeps on disk. */
function queuedOnDisk(page: Page): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((resolve, reject) => {
        const open = indexedDB.open('velmor-offline');
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const read = db.transaction('snap').objectStore('snap').count(IDBKeyRange.bound('outbox:', 'outbox:\uffff'));
          read.onsuccess = () => {
            db.close();
            resolve(read.result);
          };
        };
      }),
  );
}

/** What the server stored in the chat: sender, text and number of attachments of each message. */
async function stored(chatId: string): Promise<Array<[string, string, number]>> {
  const { messages } = (await control(harness, 'GET', `/test/chats/${chatId}`)) as {
    messages: Array<{ sender_id: string; content?: string; attachments?: unknown[] }>;
  };
  return messages.map((m) => [m.sender_id, Buffer.from(m.content ?? '', 'base64').toString(), m.attachments?.length ?? 0]);
}

it('after a refresh refused as unauthorized, the next user of the profile sees neither her draft nor her hidden list', async () => {
  const { alice, bob, page, context } = await aliceOnTheProfile('c-shared', [['bob', 'Bob wrote this'], ['alice', 'Alice answered']]);

  // She deletes Bob's message for herself and leaves a draft in their chat.
  await deleteForMe(page, 'Bob wrote this');
  await composer(page).fill('only for Alice');
  await expect.poll(() => page.evaluate((key) => localStorage.getItem(key), `velmor.u.${alice}.draft.c-shared`)).toBe('only for Alice');

  await refuseHerSession(page, context, alice);

  // Bob logs in on the same profile with his phone.
  await approveQr(page, bob);
  const row = page.locator('.chat-list .row[data-chat-id="c-shared"]');
  await row.click();
  await tile(page, 'Alice answered').waitFor();
  expect.soft(await composer(page).inputValue()).toBe('');
  expect.soft(await tile(page, 'Bob wrote this').count()).toBe(1);

  // After a reload, with no chat open, the chat's row shows its last message, not her draft.
  await page.goto('/');
  await expect.poll(() => row.textContent()).toContain('Alice');
  expect.soft(await row.textContent()).not.toContain('only for Alice');
}, 60_000);

it('what she queued, drafted and deleted for herself waits through another user\'s sign-in and sign-out, and is hers when she is back', async () => {
  const { alice, bob, page, context } = await aliceOnTheProfile('c-queue', [['bob', 'Bob wrote this'], ['alice', 'Alice answered']]);
  await deleteForMe(page, 'Bob wrote this');

  // The network goes: two texts and a file wait in her queue, and she starts a draft.
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 503 });
  await context.route(/\/v1\/(chats\/[^/]+\/messages|media\/uploads)/, (route) =>
    route.request().method() === 'POST' ? route.abort('internetdisconnected') : route.continue(),
  );
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice });
  for (const text of ['queued one', 'queued two']) {
    await composer(page).fill(text);
    await composer(page).press('Enter');
  }
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').nth(1).setInputFiles({ name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('for Bob') });
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  await composer(page).fill('only for Alice');
  await page.locator('.tile', { hasText: 'queued two' }).waitFor();
  await page.locator('.tile', { hasText: 'notes.txt' }).waitFor();

  // All three wait on disk; she reloads the page, her access token having run out meanwhile, and
  // her refresh token is refused (not a revocation): signed out at the page's first request, data kept.
  await expect.poll(() => queuedOnDisk(page), { timeout: 10_000 }).toBe(3);
  const { state } = harness.server;
  const access = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.session')!).access as string);
  state.expireAccess(state.sessionForAccess(access)!.id);
  await context.route('**/v1/auth/refresh', (route) =>
    route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ error: 'unauthorized' }) }),
  );
  await page.reload();
  await page.getByRole('button', { name: 'Log in again' }).click();
  await context.unrouteAll({ behavior: 'ignoreErrors' });
  await control(harness, 'POST', '/test/clear-controls', {});

  // Bob signs in on the profile: none of hers is shown to him, nothing of hers is sent as him.
  await approveQr(page, bob);
  await page.locator('.chat-list .row[data-chat-id="c-queue"]').click();
  await tile(page, 'Alice answered').waitFor();
  expect.soft(await composer(page).inputValue()).toBe('');
  expect.soft(await tile(page, 'Bob wrote this').count()).toBe(1);
  expect.soft(await page.locator('.tile', { hasText: 'queued' }).count()).toBe(0);
  await logOut(page);

  // Alice is back: her draft and hidden list as she left them, her queue sent once under her name.
  await approveQr(page, alice);
  await page.locator('.chat-list .row[data-chat-id="c-queue"]').click();
  await tile(page, 'Alice answered').waitFor();
  await expect.poll(() => composer(page).inputValue(), { timeout: 10_000 }).toBe('only for Alice');
  expect.soft(await tile(page, 'Bob wrote this').count()).toBe(0);
  const expected: Array<[string, string, number]> = [
    [bob, 'Bob wrote this', 0],
    [alice, 'Alice answered', 0],
    [alice, 'queued one', 0],
    [alice, 'queued two', 0],
    [alice, '', 1],
  ];
  await expect.poll(() => stored('c-queue'), { timeout: 20_000 }).toEqual(expected);
  // Nothing more follows (a second flush, a late upload).
  await page.waitForTimeout(1_500);
  expect(await stored('c-queue')).toEqual(expected);
}, 90_000);

it('a file whose upload is under way when her session is refused is not finished under the next user\'s session; it goes once she is back', async () => {
  const { alice, bob, page, context } = await aliceOnTheProfile('c-upload', [['bob', 'send me the file']]);
  await tile(page, 'send me the file').waitFor();

  // Every completion of an upload, with the token it carried.
  const completions: string[] = [];
  page.on('request', (request) => {
    if (/\/v1\/media\/uploads\/[^/]+\/complete$/.test(request.url())) completions.push(request.headers().authorization ?? '');
  });
  // Her 4 MB file: its bytes are held on the way until the test lets them through.
  let release!: () => void;
  const held = new Promise<void>((resolve) => (release = resolve));
  let holding = true;
  await context.route('**/media-upload/**', async (route) => {
    if (holding) await held;
    await route.continue().catch(() => undefined); // the page may have given the request up
  });
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').nth(1).setInputFiles({ name: 'report.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(4 * 1024 * 1024, 7) });
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  await page.locator('.tile', { hasText: 'report.bin' }).waitFor();

  // Her session is refused (data kept) while the bytes are on the way; Bob signs in.
  await refuseHerSession(page, context, alice);
  await approveQr(page, bob);
  await page.locator('.chat-list .row[data-chat-id="c-upload"]').click();
  await tile(page, 'send me the file').waitFor();
  holding = false;
  release();
  await page.waitForTimeout(2_000);
  expect.soft(completions).toEqual([]);
  expect(await stored('c-upload')).toEqual([[bob, 'send me the file', 0]]);
  expect.soft(await page.locator('.tile', { hasText: 'report.bin' }).count()).toBe(0);

  // Bob leaves; Alice is back: her file goes once, under her name.
  await logOut(page);
  await approveQr(page, alice);
  await expect.poll(() => stored('c-upload'), { timeout: 20_000 }).toEqual([
    [bob, 'send me the file', 0],
    [alice, '', 1],
  ]);
}, 90_000);

// The chat list against the fake messaging server: a thousand chats in order with two pinned,
// search by title and by message text, chat actions through the server, a folder created and
// edited with its chip count, and a new direct chat from the user search.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { userWorldOf } from '../../tests/server/userWorld';
import { control, openLivePage, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

const MUTE_FOREVER_MS = 253_402_214_400_000;

let harness: LiveHarness;
let current: LivePage | null = null;

beforeAll(async () => {
  harness = await startLiveHarness();
}, 90_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = current?.problems ?? [];
  await current?.context.close();
  current = null;
  expect(problems).toEqual([]);
});

interface Seeded {
  me: string;
  chatIds: string[];
  peerIds: string[];
}

/** A user with `count` direct chats ("<prefix> N"), signed in on a fresh page that shows the list. */
async function signedIn(count: number, options: { prefix?: string; read?: boolean; perChat?: number } = {}): Promise<Seeded & { page: Page }> {
  const me = (await control(harness, 'POST', '/test/users', { name: 'Aida', phone: '+996555000111' })) as { id: string };
  const seeded = (await control(harness, 'POST', '/test/seed-chats', {
    user_id: me.id,
    count,
    messages_per_chat: options.perChat ?? 3,
    prefix: options.prefix ?? 'Peer',
    read: options.read ?? false,
  })) as { chat_ids: string[]; peer_ids: string[] };
  const login = (await control(harness, 'POST', '/test/sessions', { user_id: me.id })) as { access_token: string; refresh_token: string };
  current = await openLivePage(harness);
  const page = current.page;
  await page.addInitScript((session: string) => {
    if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', session);
  }, JSON.stringify({ userId: me.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000 }));
  return { me: me.id, chatIds: seeded.chat_ids, peerIds: seeded.peer_ids, page };
}

/** Waits on the page's state: a server round trip and a render may take a moment. */
const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 10_000 });
const rowIds = (page: Page) =>
  page.locator('.chat-list button.row[data-chat-id]').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-chat-id')));
const row = (page: Page, chatId: string) => page.locator(`.chat-list .row[data-chat-id="${chatId}"]`);
const chip = (page: Page, label: string) => page.locator('.folder-chip', { hasText: label });

it('lists a thousand chats in order with the two pinned on top, and searches titles and messages', async () => {
  const { me, chatIds, page } = await signedIn(1000);
  await control(harness, 'POST', '/test/chat-flags', { chat_id: chatIds[500], user_id: me, pinned_at_ms: 1_000 });
  await control(harness, 'POST', '/test/chat-flags', { chat_id: chatIds[900], user_id: me, pinned_at_ms: 2_000 });
  await page.goto('/');
  await row(page, chatIds[0]).waitFor();
  expect((await rowIds(page)).slice(0, 4)).toEqual([chatIds[900], chatIds[500], chatIds[0], chatIds[1]]);
  await poll(() => row(page, chatIds[900]).locator('.row-preview').textContent()).toBe('Peer 900 says hello');
  // Only the rows in view are rendered; the scroll height holds all of them, the oldest last.
  const list = page.locator('.chat-list');
  expect(await list.evaluate((box) => box.scrollHeight)).toBeGreaterThanOrEqual(1000 * 64);
  await list.evaluate((box) => box.scrollTo(0, box.scrollHeight));
  await poll(async () => (await rowIds(page)).at(-1)).toBe(chatIds[999]);

  // The frame's shortcuts work on the list: Alt+ArrowDown opens the next chat and shows its row.
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForURL(`**/chat/${chatIds[900]}`);
  await page.keyboard.press('Alt+ArrowUp');
  expect(page.url()).toContain(chatIds[900]);
  await page.keyboard.press('Alt+ArrowDown');
  await page.waitForURL(`**/chat/${chatIds[500]}`);
  expect(await list.evaluate((box) => box.scrollTop)).toBe(0);
  // The address changes before the chat is drawn; a newly drawn chat puts the focus in its
  // message field, so the next shortcut is pressed once the chat is there, as a user would.
  await poll(() => page.evaluate(() => document.activeElement?.closest('[data-chat-view]')?.getAttribute('data-chat-view'))).toBe(
    chatIds[500],
  );
  await page.keyboard.press('Control+K');
  await poll(() => page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('search');

  const search = page.getByRole('searchbox', { name: 'Search' });
  await search.fill('peer 12');
  await poll(() => rowIds(page)).toEqual([chatIds[12], ...Array.from({ length: 10 }, (_, i) => chatIds[120 + i])]);
  // Their last messages match too.
  await poll(() => page.locator('.list-heading').allTextContents()).toEqual(['Chats', 'Messages']);
  expect(await page.locator('.search-hit').count()).toBe(11);
  // One character finds titles only.
  await search.fill('7');
  await poll(() => page.locator('.list-heading').allTextContents()).toEqual(['Chats']);
  expect(await page.locator('.search-hit').count()).toBe(0);

  // A text that no title holds finds messages only, and a hit opens its message.
  await search.fill('Peer 77 says');
  const hit = page.locator('.search-hit');
  await poll(() => hit.count()).toBe(1);
  expect(await hit.locator('mark').textContent()).toBe('Peer 77 says');
  // The chat clears `?m=` once it has jumped, so the address is awaited from before the click.
  await Promise.all([page.waitForURL(`**/chat/${chatIds[77]}?m=3`), hit.click()]);

  await search.fill('nothing like this');
  await poll(() => page.locator('.empty-list').textContent()).toBe('Nothing found');
}, 90_000);

it('pins, mutes, archives and marks unread through the server; a folder is created, edited and counted', async () => {
  const { me, chatIds, page } = await signedIn(4, { prefix: 'Friend', read: true });
  const world = userWorldOf(harness.server.state);
  await page.goto('/');
  await poll(() => rowIds(page)).toEqual(chatIds);
  const menu = async (chatId: string, entry: string) => {
    await row(page, chatId).click({ button: 'right' });
    await page.getByRole('menuitem', { name: entry }).click();
  };

  await menu(chatIds[2], 'Pin');
  await poll(() => rowIds(page)).toEqual([chatIds[2], chatIds[0], chatIds[1], chatIds[3]]);
  expect(world.flagsOf(chatIds[2], me).pinnedAtMs).toBeGreaterThan(0);

  await menu(chatIds[1], 'Mute');
  await page.getByRole('dialog').getByRole('button', { name: 'Forever' }).click();
  await poll(() => world.flagsOf(chatIds[1], me).mutedUntilMs).toBe(MUTE_FOREVER_MS);
  await row(page, chatIds[1]).locator('.row-marks .ic').waitFor();

  await menu(chatIds[3], 'Archive');
  await poll(() => rowIds(page)).toEqual([chatIds[2], chatIds[0], chatIds[1]]);
  expect(world.flagsOf(chatIds[3], me).archived).toBe(true);
  await page.locator('.archive-row', { hasText: 'Archive1' }).click();
  await poll(() => rowIds(page)).toEqual([chatIds[3]]);
  await page.getByRole('button', { name: 'Back' }).click();

  // Marked unread: a dot on the row and a count on the "Unread" chip.
  expect(await chip(page, 'Unread').locator('.chip-count').count()).toBe(0);
  await menu(chatIds[0], 'Mark as unread');
  await row(page, chatIds[0]).locator('.dot').waitFor();
  expect(world.flagsOf(chatIds[0], me).markedUnread).toBe(true);
  await poll(() => chip(page, 'Unread').locator('.chip-count').textContent()).toBe('1');

  // A folder of two chats picked by hand, from the settings.
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('button', { name: 'Chat folders' }).click();
  await page.getByRole('button', { name: 'Create a folder' }).click();
  await page.getByRole('textbox', { name: 'Folder name' }).fill('Close');
  await page.getByRole('checkbox', { name: 'Friend 1' }).check();
  await page.getByRole('checkbox', { name: 'Friend 2' }).check();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.folders-editor .folder-item', { hasText: 'Close' }).waitFor();
  const version = world.foldersOf(me).version;
  // Edit: Friend 0 (marked unread) joins, Friend 2 leaves.
  await page.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('checkbox', { name: 'Friend 0' }).check();
  await page.getByRole('checkbox', { name: 'Friend 2' }).uncheck();
  await page.getByRole('button', { name: 'Save' }).click();
  await page.locator('.folders-editor').waitFor();
  expect(world.foldersOf(me).version).toBe(version + 1);
  expect(world.foldersOf(me).folders.find((f) => f.name === 'Close')?.chatIds).toEqual([chatIds[1], chatIds[0]]);
  await page.getByRole('button', { name: 'Back' }).click();
  await page.locator('.panel-head', { hasText: 'Settings' }).getByRole('button', { name: 'Back' }).click();

  await poll(() => chip(page, 'Close').locator('.chip-count').textContent()).toBe('1');
  await chip(page, 'Close').click();
  await poll(() => rowIds(page)).toEqual([chatIds[0], chatIds[1]]);
}, 60_000);

it('opens a new direct chat from the user search', async () => {
  const zarina = (await control(harness, 'POST', '/test/users', { name: 'Zarina Toktogulova', username: 'zarina' })) as { id: string };
  const { me, page } = await signedIn(2, { prefix: 'Known' });
  await page.goto('/');
  await poll(async () => (await rowIds(page)).length).toBe(2);
  await page.getByRole('button', { name: 'New chat' }).click();
  await page.getByRole('searchbox', { name: 'Name, @username or number' }).fill('zarin');
  await page.locator(`.new-chat .row[data-user-id="${zarina.id}"]`).click();
  await page.waitForURL(/\/chat\/[^/?]+$/);
  const chatId = decodeURIComponent(new URL(page.url()).pathname.split('/').pop()!);
  const chat = harness.server.state.chats.chats.get(chatId)!;
  expect(chat.members.sort()).toEqual([me, zarina.id].sort());
  await row(page, chatId).waitFor();
  expect(await row(page, chatId).locator('.row-name').textContent()).toBe('Zarina Toktogulova');
}, 40_000);

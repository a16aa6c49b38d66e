// Conversations between two users in two browser contexts against the fake messaging server:
// texts, replies and polls arrive live; votes, reactions, edits and deletions go both ways; a jump
// into a long history loads older pages; no read mark leaves a hidden page.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openLivePage, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
let pages: LivePage[] = [];

beforeAll(async () => {
  harness = await startLiveHarness();
}, 90_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = pages.flatMap((p) => p.problems);
  await Promise.all(pages.map((p) => p.context.close()));
  pages = [];
  expect(problems).toEqual([]);
});

const DIRECT = 1;

/** A signed-in page of the user at `path` (the session is stored as a login stores it). */
async function openAs(userId: string, path: string): Promise<Page> {
  const login = harness.server.state.issueSession(userId);
  const live = await openLivePage(harness, { desktop: true });
  pages.push(live);
  await live.page.addInitScript((session) => {
    if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', session);
  }, JSON.stringify({ userId, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000 }));
  await live.page.goto(path);
  return live.page;
}

async function online(userId: string): Promise<void> {
  for (let tries = 0; harness.server.realtime.socketsOf(userId).length === 0; tries++) {
    if (tries > 200) throw new Error('the page never connected');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const tile = (page: Page, text: string) => page.locator('.tile', { has: page.locator('.msg-text', { hasText: text }) });

/** Read marks a user's sockets sent for a chat. */
function readMarks(userId: string, chatId: string): number[] {
  return harness.server.realtime
    .socketsOf(userId)
    .flatMap((c) => c.received)
    .flatMap((e) => (e.payload.case === 'messageRead' && e.payload.value.chatId === chatId ? [Number(e.payload.value.lastReadSeq)] : []));
}

it('A sends a text, a reply and a poll; B votes and reacts; A edits and deletes for everyone', async () => {
  const { state } = harness.server;
  const aida = state.addUser({ name: 'Aida' });
  const bakyt = state.addUser({ name: 'Bakyt' });
  state.chats.addChat({ id: 'c-ab', type: DIRECT, members: [aida.id, bakyt.id] });
  const a = await openAs(aida.id, '/chat/c-ab');
  const b = await openAs(bakyt.id, '/chat/c-ab');
  await Promise.all([online(aida.id), online(bakyt.id)]);

  // A text, then a reply to it.
  const field = a.getByRole('textbox', { name: 'Message' });
  await field.fill('Salam!');
  await field.press('Enter');
  await tile(b, 'Salam!').waitFor();
  await tile(a, 'Salam!').locator('.bubble').dblclick();
  await expect.poll(() => a.locator('.composer-context').textContent()).toContain('Reply to yourself');
  await field.fill('How are you?');
  await field.press('Enter');
  const reply = tile(b, 'How are you?');
  await reply.waitFor();
  expect(await reply.locator('.quote').textContent()).toBe('AidaSalam!');
  // B is at the bottom of a visible page: A's messages turn read.
  await a.locator('.tile.out .ticks.read').last().waitFor();

  // A poll; B votes and A sees the result.
  await a.getByRole('button', { name: 'Attach' }).click();
  await a.getByRole('menuitem', { name: 'Poll' }).click();
  await a.getByPlaceholder('Ask a question').fill('Lunch?');
  await a.getByRole('textbox', { name: 'Option 1' }).fill('Plov');
  await a.getByRole('textbox', { name: 'Option 2' }).fill('Soup');
  await a.getByRole('button', { name: 'Create' }).click();
  await b.locator('.poll-choice', { hasText: 'Plov' }).click();
  await b.locator('.poll-result[data-percent="100"]', { hasText: 'Plov' }).waitFor();
  await a.locator('.poll-footer', { hasText: '1 vote' }).waitFor();
  await a.locator('.poll-choice', { hasText: 'Soup' }).click();
  await b.locator('.poll-result[data-percent="50"]', { hasText: 'Soup' }).waitFor();
  expect(await b.locator('.poll-footer').last().textContent()).toContain('2 votes');

  // A pins the poll; B's pinned bar shows it.
  await a.locator('.tile', { has: a.locator('.poll') }).locator('.bubble').click({ button: 'right' });
  await a.getByRole('menuitem', { name: 'Pin' }).click();
  await b.locator('.pinned-bar', { hasText: 'Lunch?' }).waitFor();

  // B reacts to A's first message from its menu; A sees the chip.
  await tile(b, 'Salam!').locator('.bubble').click({ button: 'right' });
  await b.locator('.msg-menu-reactions button', { hasText: '👍' }).click();
  await tile(a, 'Salam!').locator('.reaction-chip', { hasText: '👍' }).waitFor();

  // A edits the first message and deletes the reply for everyone; B sees both.
  await tile(a, 'Salam!').locator('.bubble').click({ button: 'right' });
  await a.getByRole('menuitem', { name: 'Edit' }).click();
  await expect.poll(() => field.inputValue()).toBe('Salam!');
  await field.fill('Salam, dostum!');
  await field.press('Enter');
  const edited = tile(b, 'Salam, dostum!');
  await edited.waitFor();
  expect(await edited.locator('.reaction-chip').textContent()).toBe('👍');

  await tile(a, 'How are you?').locator('.bubble').click({ button: 'right' });
  await a.getByRole('menuitem', { name: 'Delete for everyone' }).click();
  await a.getByRole('dialog').getByRole('button', { name: 'Delete for everyone' }).click();
  await b.locator('.msg-deleted').waitFor();
  expect(await tile(b, 'How are you?').count()).toBe(0);

  // The deletion and the edit are the server's too: a fresh page of B shows them.
  await b.reload();
  await b.locator('.msg-deleted').waitFor();
  await tile(b, 'Salam, dostum!').waitFor();
}, 60_000);

it('a jump to an old message of a 5,000-message chat loads older pages until it is shown', async () => {
  const { state } = harness.server;
  const me = state.addUser({ name: 'Reader' });
  const other = state.addUser({ name: 'Writer' });
  const chat = state.chats.addChat({ id: 'c-long', type: DIRECT, members: [me.id, other.id] });
  const encoder = new TextEncoder();
  for (let i = 1; i <= 5_000; i++) {
    state.chats.addMessage({ chatId: chat.id, senderId: i % 3 === 0 ? me.id : other.id, content: encoder.encode(`line ${i}`) });
  }
  chat.readBy.set(me.id, 5_000);

  const page = await openAs(me.id, '/chat/c-long?m=4200');
  const target = page.locator('.tile[data-seq="4200"] .bubble');
  await target.waitFor();
  await page.waitForURL((url) => url.search === '');
  await expect.poll(() => target.evaluate((el) => el.classList.contains('flash'))).toBe(true);
  // The target sits in the visible part of the feed.
  await expect
    .poll(
      () =>
        target.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const feed = el.closest('.feed')!.getBoundingClientRect();
          return box.top >= feed.top && box.bottom <= feed.bottom;
        }),
      { timeout: 5_000 },
    )
    .toBe(true);
  // Older pages were loaded, not the whole history.
  const loaded = await page.locator('.tile[data-seq]').count();
  expect(loaded).toBeGreaterThan(800);
  expect(loaded).toBeLessThan(1_000);

  // In-chat search finds loaded messages; an older one comes within reach with a page more.
  await page.keyboard.press('Control+f');
  const query = page.getByRole('searchbox', { name: 'Search in chat' });
  await query.fill('line 4180');
  await expect.poll(() => page.locator('.search-count').textContent()).toBe('1 / 1');
  await expect.poll(() => page.locator('.tile[data-seq="4180"] .bubble').evaluate((el) => el.classList.contains('flash'))).toBe(true);
  const oldest = Number(await page.locator('.tile[data-seq]').first().getAttribute('data-seq'));
  await query.fill(`line ${oldest - 10}`);
  await expect.poll(() => page.locator('.search-count').textContent()).toBe('No matches');
  await page.getByRole('button', { name: 'Search earlier messages' }).click();
  await expect.poll(() => page.locator('.search-count').textContent()).toBe('1 / 1');
  await expect
    .poll(() => page.locator(`.tile[data-seq="${oldest - 10}"] .bubble`).evaluate((el) => el.classList.contains('flash')))
    .toBe(true);

  // A seq that cannot be reached says so.
  await page.goto('/chat/c-long?m=999999');
  await page.getByRole('status').filter({ hasText: 'Message is not loaded' }).waitFor();
}, 60_000);

it('no read mark leaves while the page is hidden; it goes out when the page shows again', async () => {
  const { state } = harness.server;
  const sender = state.addUser({ name: 'Sender' });
  const reader = state.addUser({ name: 'Reader' });
  state.chats.addChat({ id: 'c-hidden', type: DIRECT, members: [sender.id, reader.id] });
  state.chats.addMessage({ chatId: 'c-hidden', senderId: sender.id, content: new TextEncoder().encode('first') });
  const page = await openAs(reader.id, '/chat/c-hidden');
  await online(reader.id);
  await tile(page, 'first').waitFor();
  await expect.poll(() => readMarks(reader.id, 'c-hidden')).toContain(1);

  const setVisibility = (hidden: boolean) =>
    page.evaluate((isHidden) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (isHidden ? 'hidden' : 'visible') });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => isHidden });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  await setVisibility(true);
  const { message } = state.chats.addMessage({ chatId: 'c-hidden', senderId: sender.id, content: new TextEncoder().encode('second') });
  harness.server.realtime.push([reader.id], { case: 'messageNew', value: { message } });
  await tile(page, 'second').waitFor();
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await new Promise((resolve) => setTimeout(resolve, 500));
  expect(readMarks(reader.id, 'c-hidden')).not.toContain(2);

  await setVisibility(false);
  await expect.poll(() => readMarks(reader.id, 'c-hidden')).toContain(2);
}, 40_000);

it('on a narrow window a dialog opens as a sheet at the bottom edge', async () => {
  const { state } = harness.server;
  const aida = state.addUser({ name: 'Aida' });
  const bakyt = state.addUser({ name: 'Bakyt' });
  state.chats.addChat({ id: 'c-narrow', type: DIRECT, members: [aida.id, bakyt.id] });
  const a = await openAs(aida.id, '/chat/c-narrow');
  await a.setViewportSize({ width: 480, height: 800 });
  await a.getByRole('button', { name: 'Attach' }).click();
  await a.getByRole('menuitem', { name: 'Poll' }).click();
  const sheet = a.locator('.dialog');
  await sheet.waitFor();
  // Wait for the slide-in to end before measuring.
  await expect.poll(async () => sheet.evaluate((el) => el.getAnimations().length)).toBe(0);
  const box = (await sheet.boundingBox())!;
  expect({ left: box.x, width: box.width, bottom: Math.round(box.y + box.height) }).toEqual({ left: 0, width: 480, bottom: 800 });
});

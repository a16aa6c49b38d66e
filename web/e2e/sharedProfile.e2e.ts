// Two users on one browser profile, against the fake messaging server in Debian's Chromium: the
// first is signed out by a refused refresh token that keeps her data for her return, the second
// logs in on the same profile by QR and meets nothing of hers.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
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

it('after a refresh refused as unauthorized, the next user of the profile sees neither her draft nor her hidden list', async () => {
  const { state } = harness.server;
  const alice = state.addUser({ name: 'Alice' });
  const bob = state.addUser({ name: 'Bob' });
  state.chats.addChat({ id: 'c-shared', type: DIRECT, members: [alice.id, bob.id] });
  await control(harness, 'POST', '/test/messages', { chat_id: 'c-shared', sender_id: bob.id, text: 'Bob wrote this' });
  await control(harness, 'POST', '/test/messages', { chat_id: 'c-shared', sender_id: alice.id, text: 'Alice answered' });

  // Alice is signed in on the profile (the session stored as her login stored it).
  live = await openLivePage(harness);
  const { page, context } = live;
  const login = state.issueSession(alice.id);
  await page.goto('/login');
  await page.evaluate((session) => localStorage.setItem('velmor.session', session), JSON.stringify({
    userId: alice.id, access: login.access_token, refresh: login.refresh_token, expiresAt: Date.now() + 3_600_000,
  }));
  await page.goto('/chat/c-shared');

  // She deletes Bob's message for herself and leaves a draft in their chat.
  await tile(page, 'Bob wrote this').locator('.bubble').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Delete for me' }).click();
  await page.getByRole('dialog').getByRole('button', { name: 'Delete for me' }).click();
  await tile(page, 'Bob wrote this').waitFor({ state: 'detached' });
  await composer(page).fill('only for Alice');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('velmor.draft.c-shared'))).toBe('only for Alice');

  // Her refresh token is refused as unauthorized (not a revocation): she is signed out, data kept.
  await context.route('**/v1/auth/refresh', (route) =>
    route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ error: 'unauthorized' }) }),
  );
  await control(harness, 'POST', '/test/refuse-handshakes', { count: 100_000, status: 401 });
  await control(harness, 'POST', '/test/drop-sockets', { user_id: alice.id });
  await page.getByRole('button', { name: 'Log in again' }).click();
  await context.unrouteAll({ behavior: 'ignoreErrors' });
  await control(harness, 'POST', '/test/clear-controls', {});

  // Bob logs in on the same profile with his phone.
  await page.locator('.qr-tile[data-qr^="velmor://login"]').waitFor();
  const { sessions } = (await control(harness, 'GET', '/test/qr')) as { sessions: Array<{ id: string }> };
  await control(harness, 'POST', `/test/qr/${sessions.at(-1)!.id}/approved`, { user_id: bob.id });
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

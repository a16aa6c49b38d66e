// The messenger frame against the fake messaging server: a phone login, the chat list, and a
// pushed message that reaches the rail badge and the page title.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { control, openLivePage, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
let current: LivePage | null = null;

beforeAll(async () => {
  harness = await startLiveHarness();
}, 60_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = current?.problems ?? [];
  await current?.context.close();
  current = null;
  expect(problems).toEqual([]);
});

it('after a phone login a message pushed into another chat shows as "(1) Velmor Web" and on the rail', async () => {
  const me = (await control(harness, 'POST', '/test/users', { phone: '+996555000111', name: 'Aida' })) as { id: string };
  const peer = (await control(harness, 'POST', '/test/users', { name: 'Bakyt' })) as { id: string };
  await control(harness, 'POST', '/test/chats', { id: 'c-open', title: 'Family', type: 2, members: [me.id, peer.id] });
  await control(harness, 'POST', '/test/chats', { id: 'c-other', title: 'Work', type: 2, members: [me.id, peer.id] });
  await control(harness, 'POST', '/test/auth/settings', { fixed_code: '2468', code_length: 4 });

  current = await openLivePage(harness, { desktop: true });
  const page = current.page;
  await page.goto('/login');
  await page.getByRole('button', { name: 'Log in by phone number' }).click();
  await page.locator('.phone-input').fill('555000111');
  await page.getByRole('button', { name: 'Next' }).click();
  await page.locator('.code-cell').first().focus();
  await page.keyboard.type('2468');

  await page.locator('.chat-list .row[data-chat-id="c-open"]').click();
  await page.waitForURL('**/chat/c-open');
  expect(await page.title()).toBe('Velmor Web');
  // The push goes to the page's realtime connection: wait until the server has it.
  for (let tries = 0; harness.server.realtime.socketsOf(me.id).length === 0; tries++) {
    if (tries > 200) throw new Error('the page never connected');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }

  await control(harness, 'POST', '/test/messages', { chat_id: 'c-other', sender_id: peer.id, text: 'hello' });
  await page.waitForFunction(() => document.title === '(1) Velmor Web');
  const chatsTab = page.getByRole('tab', { name: 'Chats, 1' });
  expect(await chatsTab.locator('.rail-badge').textContent()).toBe('1');

  // The user's own message from another device counts for nothing.
  await control(harness, 'POST', '/test/messages', { chat_id: 'c-open', sender_id: me.id, text: 'mine' });
  await page.waitForTimeout(500);
  expect(await page.title()).toBe('(1) Velmor Web');

  // On the desktop a reload at "/" reopens the last chat once the list has loaded.
  await page.goto('/');
  await page.waitForURL('**/chat/c-open');
}, 40_000);

// A group's life across four people against the fake server: created with three members, one
// made an admin (who then may edit it), one removed (whose list loses the chat), and an invite link
// that a fourth person joins by.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { control, openSignedIn, startLiveHarness, type LiveHarness, type LivePage } from './liveHarness';

let harness: LiveHarness;
const opened: LivePage[] = [];

beforeAll(async () => {
  harness = await startLiveHarness();
}, 90_000);
afterAll(async () => harness?.stop());
afterEach(async () => {
  const problems = opened.flatMap((p) => p.problems);
  await Promise.all(opened.map((p) => p.context.close()));
  opened.length = 0;
  expect(problems).toEqual([]);
});

const poll = <T>(read: () => Promise<T> | T) => expect.poll(read, { timeout: 10_000 });

async function person(name: string): Promise<{ id: string; page: Page }> {
  const user = (await control(harness, 'POST', '/test/users', { name })) as { id: string };
  const live = await openSignedIn(harness, user.id);
  opened.push(live);
  return { id: user.id, page: live.page };
}

async function online(userId: string): Promise<void> {
  await poll(() => harness.server.realtime.socketsOf(userId).length).toBeGreaterThan(0);
}

const memberRow = (page: Page, userId: string) => page.locator(`.members-section .member-row[data-user-id="${userId}"]`);

it('a group of four: created with three, one made admin, one removed, one joined by an invite link', async () => {
  const owner = await person('Olga');
  const aibek = await person('Aibek');
  const bermet = await person('Bermet');
  const chyngyz = await person('Chyngyz');
  const dana = await person('Dana');

  for (const someone of [aibek, chyngyz]) {
    await someone.page.goto('/');
    await online(someone.id);
  }

  // Olga makes the group through the new-chat screen, picking the three by search.
  const page = owner.page;
  await page.goto('/');
  await page.getByRole('button', { name: 'New chat' }).click();
  await page.locator('.new-chat .row', { hasText: 'New group' }).click();
  for (const [name, id] of [['Aibek', aibek.id], ['Bermet', bermet.id], ['Chyngyz', chyngyz.id]]) {
    await page.locator('.user-picker input[type=search]').fill(name);
    await page.locator(`.user-picker .row[data-user-id="${id}"]`).click();
  }
  await page.getByRole('button', { name: 'Next' }).click();
  await page.getByRole('textbox', { name: 'Group name' }).fill('  Hike  ');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.waitForURL(/\/chat\/.+/);
  const chatId = decodeURIComponent(page.url().split('/chat/')[1]);
  expect(harness.server.state.chats.chats.get(chatId)?.title).toBe('Hike');

  // The members hear of it at once.
  await chyngyz.page.locator(`.chat-list .row[data-chat-id="${chatId}"]`).waitFor();
  await aibek.page.locator(`.chat-list .row[data-chat-id="${chatId}"]`).waitFor();

  // Olga's information panel lists the four, owner first.
  await page.getByRole('button', { name: 'Info', exact: true }).click();
  await poll(() => page.locator('.members-section .member-row').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-user-id'))))
    .toEqual([owner.id, aibek.id, bermet.id, chyngyz.id]);
  expect(await memberRow(page, owner.id).textContent()).toContain('owner');

  // Aibek becomes an admin: Olga's list says so, and Aibek may now edit the group.
  await memberRow(page, aibek.id).click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Make admin' }).click();
  await poll(() => memberRow(page, aibek.id).textContent()).toContain('admin');
  await aibek.page.locator(`.chat-list .row[data-chat-id="${chatId}"]`).click();
  await aibek.page.getByRole('button', { name: 'Info', exact: true }).click();
  await aibek.page.getByRole('button', { name: 'Edit group' }).waitFor();

  // Chyngyz is removed, after a confirmation; his list loses the chat.
  await memberRow(page, chyngyz.id).getByRole('button', { name: 'More' }).click();
  await page.getByRole('menuitem', { name: 'Remove from group' }).click();
  await page.locator('.confirm-ok').click();
  await memberRow(page, chyngyz.id).waitFor({ state: 'detached' });
  await chyngyz.page.locator(`.chat-list .row[data-chat-id="${chatId}"]`).waitFor({ state: 'detached' });

  // An invite link, and Dana joins by it.
  await page.getByRole('button', { name: 'Create an invite link' }).click();
  const shown = await page.locator('.invite-link').textContent();
  const code = shown!.split('/j/')[1];
  expect(code).toBeTruthy();
  await dana.page.goto(`/j/${code}`);
  await dana.page.locator('.join-dialog').getByText('3 members').waitFor();
  await dana.page.getByRole('button', { name: 'Join group' }).click();
  await dana.page.waitForURL(`**/chat/${encodeURIComponent(chatId)}`);
  await dana.page.locator('.composer-field').waitFor();
  expect(harness.server.state.chats.chats.get(chatId)?.members).toEqual([owner.id, aibek.id, bermet.id, dana.id]);

  // The panel fetches its members each time it opens.
  await page.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('button', { name: 'Info', exact: true }).click();
  await memberRow(page, dana.id).waitFor();
}, 90_000);

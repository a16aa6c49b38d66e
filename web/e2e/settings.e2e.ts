// Work accounts and settings in the browser build on the staging web host, against the fake
// messaging server, a fake control panel and a fake company server.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import sharp from 'sharp';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { openWorkPage, phoneLogin, startWorkHarness, untilConnected, type WorkHarness, type WorkPage } from './workHarness';

let harness: WorkHarness;
let current: WorkPage | null = null;
let files: string;

beforeAll(async () => {
  harness = await startWorkHarness();
  files = mkdtempSync(join(tmpdir(), 'velmor-work-files-'));
}, 90_000);
afterAll(async () => {
  await harness?.stop();
  rmSync(files, { recursive: true, force: true });
});
afterEach(async () => {
  const problems = current?.problems ?? [];
  await current?.context.close();
  current = null;
  expect(problems).toEqual([]);
});

async function control(path: string, body: unknown): Promise<unknown> {
  const response = await fetch(harness.server.url + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`${path}: ${response.status} ${await response.text()}`);
  return response.status === 204 ? undefined : response.json();
}

const until = async (check: () => boolean, what: string, timeoutMs = 10_000) => {
  const deadline = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

it('adds a work account that the company approves; its banner, colleagues, save policy and the personal account\'s unread mark', async () => {
  const { state } = harness.server;
  const me = state.addUser({ phone: '+996555000101', name: 'Aida' });
  const peer = state.addUser({ name: 'Bakyt' });
  state.chats.addChat({ id: 'home', title: 'Home', members: [me.id, peer.id] });
  const company = await harness.addCompany({
    companyId: 'acme',
    name: 'Acme',
    approval: 'manual',
    policies: { show_phones: false },
    directory: [{ user_id: 'timur', display_name: 'Timur', department: 'Sales', title: 'Lead', phone: '+996700111222' }],
  });
  company.state.addUser({ id: 'timur', name: 'Timur', phone: '+996700111222' });

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000101');

  await page.getByRole('button', { name: 'Add a work account' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('textbox').fill('  ACME ');
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('heading', { name: 'Connect the Acme account?' }).waitFor();
  await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
  await dialog.getByRole('heading', { name: 'Waiting for approval' }).waitFor();

  // The company's administrator approves; the next poll signs in and the page reloads into the account.
  await until(() => company.pendingRequests().length === 1, 'the sign-in request');
  // Meanwhile a message comes to the personal account (this page will not hear it live).
  await control('/test/messages', { chat_id: 'home', sender_id: peer.id, text: 'dinner?', push: false });
  company.decide(company.pendingRequests()[0], 'approved');
  await page.getByRole('status').filter({ hasText: 'Acme work account added' }).waitFor({ timeout: 10_000 });
  await expect.poll(() => page.getByRole('note').textContent()).toBe('Acme · Your employer can access these chats');
  const workUser = company.userIdFor('+996555000101')!;
  expect(company.state.users.get(workUser)?.name).toBe('Aida');
  await untilConnected(company, workUser);

  // The colleagues are the company's directory, without the phone numbers the company hides.
  await page.getByRole('tab', { name: 'Colleagues' }).click();
  const colleague = page.locator('.row[data-user-id="timur"]');
  await expect.poll(() => colleague.locator('.row-preview').textContent()).toBe('Lead · Sales');
  await colleague.click();
  await page.waitForURL(/\/chat\/./);
  expect([...company.state.chats.chats.values()].some((chat) => chat.members.includes('timur'))).toBe(true);

  // A photo in the work chat can be saved from the viewer until the company forbids it.
  const photo = join(files, 'plan.jpg');
  await sharp({ create: { width: 640, height: 480, channels: 3, background: '#48a' } }).jpeg().toFile(photo);
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').first().setInputFiles(photo);
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  const tile = page.locator('.media-tile img');
  await page.locator('.media-tile .upload-ring').waitFor({ state: 'detached' });
  await tile.click();
  const viewer = page.locator('.media-viewer');
  let downloads = 0;
  page.on('download', () => downloads++);
  const [saved] = await Promise.all([page.waitForEvent('download'), viewer.getByRole('button', { name: 'download' }).click()]);
  expect(saved.suggestedFilename()).toBe('plan.jpg');
  await page.keyboard.press('Escape');
  company.setPolicies({ show_phones: false, block_save_media: true });
  await expect.poll(() => page.evaluate(() => JSON.parse(localStorage.getItem('velmor.work.acme.work.info') ?? '{}').policies?.blockSaveMedia)).toBe(true);
  await tile.click();
  await viewer.getByRole('button', { name: 'download' }).click();
  await page.getByRole('status').filter({ hasText: "Your company doesn't allow saving files from the work account" }).waitFor();
  expect(downloads).toBe(1);
  await page.keyboard.press('Escape');

  // The message that came to the personal account meanwhile marks it on the switcher.
  const personal = page.getByRole('tab', { name: 'Personal, unread messages' });
  await personal.waitFor({ timeout: 10_000 });
  expect(await page.getByRole('tab', { name: 'Acme' }).getAttribute('aria-selected')).toBe('true');

  await personal.click();
  await page.getByRole('tab', { name: 'Acme' }).waitFor();
  await page.locator('.chat-list .row[data-chat-id="home"]').waitFor();
  expect(await page.getByRole('note').count()).toBe(0);
}, 60_000);

it('settings: the display name changes and another device is signed out', async () => {
  const { state } = harness.server;
  const me = state.addUser({ phone: '+996555000102', name: 'Nurlan' });
  const other = (await control('/test/devices', { user_id: me.id, name: 'Pixel 8', platform: 'android' })) as { access_token: string };

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000102');
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();

  await page.getByRole('button', { name: /Nurlan/ }).click();
  await page.getByRole('textbox', { name: 'Name', exact: true }).fill('Nurlan Osmonov');
  await page.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('status').filter({ hasText: 'Profile saved' }).waitFor();
  expect(state.users.get(me.id)?.name).toBe('Nurlan Osmonov');
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('button', { name: /Nurlan Osmonov/ }).waitFor();

  await page.getByRole('button', { name: /Devices/ }).click();
  const row = page.locator('.device-row', { hasText: 'Pixel 8' });
  await expect.poll(() => row.locator('small').textContent()).toMatch(/^Android · logged in \d\d:\d\d$/);
  await row.getByRole('button', { name: 'Log out' }).click();
  const confirm = page.getByRole('dialog', { name: 'Log out of “Pixel 8”?' });
  await confirm.getByRole('button', { name: 'Log out' }).click();
  await page.getByRole('status').filter({ hasText: 'Device logged out' }).waitFor();
  await page.getByText('No other devices').waitFor();
  expect(state.sessionForAccess(other.access_token)).toBeUndefined();
}, 40_000);

it('an incoming message in a background tab raises a notification, unless its chat is muted', async () => {
  const { state } = harness.server;
  const me = state.addUser({ phone: '+996555000103', name: 'Aida' });
  const peer = state.addUser({ name: 'Bakyt' });
  state.chats.addChat({ id: 'family', title: 'Family', type: 2, members: [me.id, peer.id] });

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000103');
  const row = page.locator('.chat-list .row[data-chat-id="family"]');
  const menu = async (entry: string) => {
    await row.click({ button: 'right' });
    await page.getByRole('menuitem', { name: entry }).click();
  };
  await untilConnected(harness.server, me.id);

  await menu('Mute');
  await page.getByRole('dialog').getByRole('button', { name: 'Forever' }).click();
  await row.locator('.row-marks .ic').waitFor();
  await current.setHidden(true);
  await control('/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'muted news' });
  await row.locator('.row-preview', { hasText: 'muted news' }).waitFor();
  expect(await current.notifications()).toEqual([]);

  await current.setHidden(false);
  await menu('Unmute');
  await row.locator('.row-marks .ic').waitFor({ state: 'detached' });
  await current.setHidden(true);
  await control('/test/messages', { chat_id: 'family', sender_id: peer.id, text: 'hello' });
  await expect.poll(() => current!.notifications()).toEqual([{ title: 'Family', body: 'Bakyt: hello', tag: 'family' }]);
}, 40_000);

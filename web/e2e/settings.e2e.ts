// Work accounts and settings in the browser build on the staging web host, against the fake
// messaging server, a fake control panel and a fake company server.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import sharp from 'sharp';
import type { Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import { apiError } from '../../tests/server/http';
import type { CompanyServer } from '../../tests/server/work/companyServer';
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

/** Sends a photo into the open chat and answers its tile once the upload is done. */
async function sendPhoto(page: Page, fileName: string): Promise<Locator> {
  const photo = join(files, fileName);
  await sharp({ create: { width: 640, height: 480, channels: 3, background: '#48a' } }).jpeg().toFile(photo);
  await page.getByRole('button', { name: 'Attach' }).click();
  await page.locator('.attach-menu input[type=file]').first().setInputFiles(photo);
  await page.locator('.media-send-dialog').getByRole('button', { name: 'Send' }).click();
  await page.locator('.media-tile .upload-ring').waitFor({ state: 'detached' });
  return page.locator('.media-tile img');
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
  const tile = await sendPhoto(page, 'plan.jpg');
  await tile.click();
  const viewer = page.locator('.media-viewer');
  let downloads = 0;
  page.on('download', () => downloads++);
  const [saved] = await Promise.all([page.waitForEvent('download'), viewer.getByRole('button', { name: 'download' }).click()]);
  expect(saved.suggestedFilename()).toBe('plan.jpg');
  await page.keyboard.press('Escape');
  company.setPolicies({ show_phones: false, block_save_media: true });
  await expect.poll(async () => JSON.parse((await workValue(page, 'acme', 'work.info')) ?? '{}').policies?.blockSaveMedia).toBe(true);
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

/**
 * Two users of one computer, by their local numbers, and a company: the first logs in, adds the
 * company and leaves a draft in one of its chats.
 */
async function withWorkDraft(numbers: [string, string], companyId: string, name: string, chatId: string, draft: string) {
  const first = harness.server.state.addUser({ phone: `+996${numbers[0]}`, name: 'Aida' });
  harness.server.state.addUser({ phone: `+996${numbers[1]}`, name: 'Bolot' });
  const company = await harness.addCompany({ companyId, name });
  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, numbers[0]);
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), companyId, name);
  const workAccess = await workAccessOf(page, companyId);
  await workChat(page, company, `+996${numbers[0]}`, chatId);
  await page.getByRole('textbox', { name: 'Message' }).fill(draft);
  await expect.poll(() => workDraft(page, companyId, chatId)).toBe(draft);
  return { page, company, first, workAccess };
}

/** The key that scopes the stored data of the signed-in personal user's account at the company. */
function workKey(page: Page, companyId: string): Promise<string> {
  return page.evaluate((companyId) => {
    const owner = JSON.parse(localStorage.getItem('velmor.session')!).userId as string;
    const { work } = JSON.parse(localStorage.getItem('velmor.accounts')!) as { work: Array<{ id: string; owner: string; key?: string }> };
    const entry = work.find((entry) => entry.id === companyId && entry.owner === owner)!;
    // An entry written before keys were per owner keeps its data under the company id.
    return entry.key ?? entry.id;
  }, companyId);
}

/** A stored value of the signed-in personal user's account at the company. */
async function workValue(page: Page, companyId: string, key: string): Promise<string | null> {
  const scope = await workKey(page, companyId);
  return page.evaluate((name) => localStorage.getItem(name), `velmor.work.${scope}.${key}`);
}

const workAccessOf = async (page: Page, companyId: string): Promise<string> =>
  JSON.parse((await workValue(page, companyId, 'session'))!).access as string;

/** The draft of a work chat, kept under the key of the work account's user (whoever that is). */
async function workDraft(page: Page, companyId: string, chatId: string): Promise<string | null> {
  const scope = await workKey(page, companyId);
  return page.evaluate(
    ({ scope, chatId }) => {
      const prefix = `velmor.work.${scope}.u.`;
      const key = Object.keys(localStorage).find((k) => k.startsWith(prefix) && k.endsWith(`.draft.${chatId}`));
      return key === undefined ? null : localStorage.getItem(key);
    },
    { scope, chatId },
  );
}

/** Switches to the personal account on the rail and waits until the page has reloaded into it. */
async function toPersonal(page: Page): Promise<void> {
  await page.getByRole('tab', { name: 'Personal' }).click();
  await expect.poll(() => page.getByRole('tab', { name: 'Personal' }).getAttribute('aria-selected')).toBe('true');
}

/** Logs out through the settings and the confirmation, up to the login page. */
async function logOut(page: Page): Promise<void> {
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Log out', exact: true }).click();
  await page.getByRole('dialog', { name: 'Log out' }).getByRole('button', { name: 'Log out', exact: true }).click();
  await page.locator('[data-page="login"]').waitFor();
}

/** Adds the company through the dialog that `opener` opens; the company signs in at once. */
async function addWorkAccount(page: Page, opener: Locator, code: string, name: string): Promise<void> {
  await opener.click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('textbox').fill(code);
  await dialog.getByRole('button', { name: 'Continue' }).click();
  await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.getByRole('status').filter({ hasText: `${name} work account added` }).waitFor({ timeout: 10_000 });
}

/** A chat with a colleague in the work account, shown in the list once the colleague writes. */
async function workChat(page: Page, company: CompanyServer, phone: string, chatId: string): Promise<void> {
  const workUser = company.userIdFor(phone)!;
  await untilConnected(company, workUser);
  const colleague = company.state.addUser({ name: 'Hank' });
  company.state.chats.addChat({ id: chatId, title: 'Plans', members: [workUser, colleague.id] });
  const { message } = company.state.chats.addMessage({ chatId, senderId: colleague.id, content: new TextEncoder().encode('status?') });
  company.realtime.push([workUser], { case: 'messageNew', value: { message } });
  await page.locator(`.chat-list .row[data-chat-id="${chatId}"]`).click();
  await page.waitForURL(`**/chat/${chatId}`);
}

const workKeys = (page: Page) => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('velmor.work.')));

it('logging out of the personal account signs out of its work accounts: the next user finds none', async () => {
  const { page, company, workAccess } = await withWorkDraft(['555000111', '555000112'], 'initech', 'Initech', 'memo', 'for my eyes only');

  await toPersonal(page);
  await logOut(page);
  expect(company.state.sessionForAccess(workAccess)).toBeUndefined();

  // Someone else logs in on this computer: no trace of the company account.
  await phoneLogin(page, harness.server, '555000112');
  await page.getByRole('button', { name: 'Add a work account' }).waitFor();
  expect(await page.getByRole('tab', { name: 'Initech' }).count()).toBe(0);
  expect(await workKeys(page)).toEqual([]);
  const databases = await page.evaluate(async () => (await indexedDB.databases()).map((db) => db.name));
  expect(databases.filter((name) => name?.startsWith('velmor-offline.work.'))).toEqual([]);
}, 60_000);

it('a company under the personal account\'s id is refused, and the personal session stays', async () => {
  harness.server.state.addUser({ phone: '+996555000121', name: 'Aida' });
  const company = await harness.addCompany({ companyId: 'personal', name: 'Payroll' });
  harness.panel.companies.set('payroll', company.directoryEntry());

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000121');
  const session = await page.evaluate(() => localStorage.getItem('velmor.session'));
  await page.getByRole('button', { name: 'Add a work account' }).click();
  const dialog = page.getByRole('dialog');
  for (const code of ['personal', 'payroll']) {
    await dialog.getByRole('textbox').fill(code);
    await dialog.getByRole('button', { name: 'Continue' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'No company with this code' }).waitFor({ timeout: 10_000 });
    expect(await dialog.getByRole('heading', { name: 'Connect the Payroll account?' }).count()).toBe(0);
  }
  expect(company.userIdFor('+996555000121')).toBeUndefined();
  expect(await page.evaluate(() => localStorage.getItem('velmor.session'))).toBe(session);
  expect(await page.evaluate(() => localStorage.getItem('velmor.accounts'))).toBeNull();
}, 40_000);

it('a work session refused without the server\'s word keeps the account and its draft until it is added again', async () => {
  harness.server.state.addUser({ phone: '+996555000131', name: 'Aida' });
  const name = 'Globex Interplanetary Logistics and Heavy Industries';
  const company = await harness.addCompany({ companyId: 'globex', name });

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000131');
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), 'globex', name);

  // On a narrow window the long company name is cut, never the employer disclosure.
  await page.setViewportSize({ width: 420, height: 800 });
  const disclosure = await page.locator('.work-banner').evaluate((banner) => {
    const walker = document.createTreeWalker(banner, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf('Your employer');
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, node.textContent!.length);
      const text = range.getBoundingClientRect();
      const box = banner.getBoundingClientRect();
      return { left: Math.round(text.left), right: Math.round(text.right), boxLeft: Math.round(box.left), boxRight: Math.round(box.right) };
    }
    return null;
  });
  expect(disclosure).not.toBeNull();
  expect(disclosure!.right).toBeLessThanOrEqual(disclosure!.boxRight);
  expect(disclosure!.left).toBeGreaterThan(disclosure!.boxLeft + 60);
  await page.setViewportSize({ width: 1280, height: 720 });

  await workChat(page, company, '+996555000131', 'plans');
  await page.getByRole('textbox', { name: 'Message' }).fill('numbers by Friday');
  await expect.poll(() => workDraft(page, 'globex', 'plans')).toBe('numbers by Friday');

  // The company server refuses the refresh token without saying the session was revoked.
  const workUser = company.userIdFor('+996555000131')!;
  const workAccess = await workAccessOf(page, 'globex');
  company.controls.overrideRest('POST', '/v1/auth/refresh', apiError(401, 'unauthorized', 'refresh token not valid'), 100);
  company.state.expireAccess(company.state.sessionForAccess(workAccess)!.id);
  company.realtime.dropSockets(workUser);
  await page.getByRole('status').filter({ hasText: `Your ${name} work session has ended — add the account again` }).waitFor({ timeout: 15_000 });
  expect(await page.getByRole('tab', { name: 'Personal' }).getAttribute('aria-selected')).toBe('true');
  expect(await workDraft(page, 'globex', 'plans')).toBe('numbers by Friday');
  const databases = await page.evaluate(async () => (await indexedDB.databases()).map((db) => db.name));
  expect(databases).toContain(`velmor-offline.work.${await workKey(page, 'globex')}`);

  // Signing in again leads back to the same account with its draft.
  company.controls.clearRest();
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), 'globex', name);
  await page.locator('.chat-list .row[data-chat-id="plans"]').click();
  await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('numbers by Friday');
}, 60_000);

it('a personal session refused without the server\'s word hides its work account from the next user, who adds the same company apart, and keeps it for the same one', async () => {
  const { state } = harness.server;
  const { page, first: aida } = await withWorkDraft(['555000151', '555000152'], 'hooli', 'Hooli', 'roadmap', 'ship it');
  await toPersonal(page);

  // The messaging server refuses the personal refresh token without saying the session was revoked.
  const access = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.session')!).access as string);
  harness.server.controls.overrideRest('POST', '/v1/auth/refresh', apiError(401, 'unauthorized', 'refresh token not valid'), 100);
  state.expireAccess(state.sessionForAccess(access)!.id);
  harness.server.realtime.dropSockets(aida.id);
  await page.locator('[data-page="login"]').waitFor({ timeout: 15_000 });
  harness.server.controls.clearRest();

  // Someone else logs in on this computer: the company is neither listed nor opened.
  await phoneLogin(page, harness.server, '555000152');
  expect(await page.getByRole('tab', { name: 'Hooli' }).count()).toBe(0);
  await page.getByRole('button', { name: 'Add a work account' }).waitFor();
  await page.reload();
  await page.locator('[data-page="messenger"] nav.rail').waitFor();
  expect(await page.getByRole('tab', { name: 'Hooli' }).count()).toBe(0);
  expect(await page.getByRole('note').count()).toBe(0);

  // She adds the same company herself: nothing of the first user's account stops her or shows.
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), 'hooli', 'Hooli');
  await expect.poll(() => page.getByRole('note').textContent()).toBe('Hooli · Your employer can access these chats');
  expect(await page.locator('.chat-list .row[data-chat-id="roadmap"]').count()).toBe(0);
  await toPersonal(page);
  await logOut(page);

  // The same user signs in again: the company is back, with its draft.
  await phoneLogin(page, harness.server, '555000151');
  await page.getByRole('tab', { name: 'Hooli' }).click();
  await expect.poll(() => page.getByRole('note').textContent()).toBe('Hooli · Your employer can access these chats');
  await page.locator('.chat-list .row[data-chat-id="roadmap"]').click();
  await expect.poll(() => page.getByRole('textbox', { name: 'Message' }).inputValue()).toBe('ship it');
}, 90_000);

it('the server revoking the personal session ends the work accounts added under it', async () => {
  const aida = harness.server.state.addUser({ phone: '+996555000161', name: 'Aida' });
  const company = await harness.addCompany({ companyId: 'vandelay', name: 'Vandelay' });

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000161');
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), 'vandelay', 'Vandelay');
  const workAccess = await workAccessOf(page, 'vandelay');
  await toPersonal(page);
  await untilConnected(harness.server, aida.id);

  const access = await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.session')!).access as string);
  harness.server.realtime.revokeSession(harness.server.state.sessionForAccess(access)!.id);
  await page.locator('[data-page="login"]').waitFor({ timeout: 15_000 });
  await expect.poll(() => workKeys(page)).toEqual([]);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('velmor.accounts')!).work)).toEqual([]);
  expect(company.state.sessionForAccess(workAccess)).toBeUndefined();
}, 60_000);

it('until the company\'s policies are known a photo cannot be saved, and the user is told why', async () => {
  harness.server.state.addUser({ phone: '+996555000141', name: 'Aida' });
  const company = await harness.addCompany({ companyId: 'umbrella', name: 'Umbrella' });
  company.controls.overrideRest('GET', '/v1/work/info', apiError(503, 'unavailable'), 1_000);

  current = await openWorkPage(harness);
  const { page } = current;
  await phoneLogin(page, harness.server, '555000141');
  await addWorkAccount(page, page.getByRole('button', { name: 'Add a work account' }), 'umbrella', 'Umbrella');
  await workChat(page, company, '+996555000141', 'lab');

  const tile = await sendPhoto(page, 'sample.jpg');
  let downloads = 0;
  page.on('download', () => downloads++);
  await tile.click();
  const viewer = page.locator('.media-viewer');
  await viewer.getByRole('button', { name: 'download' }).click();
  await page.getByRole('status').filter({ hasText: "Your company's rules haven't loaded yet — this stays blocked until they do" }).waitFor();
  await page.keyboard.press('Escape');

  // The information arrives: the company forbids nothing, and the photo can be saved.
  company.controls.clearRest();
  company.setPolicies({});
  await expect.poll(() => workValue(page, 'umbrella', 'work.info')).not.toBeNull();
  await tile.click();
  const [saved] = await Promise.all([page.waitForEvent('download'), viewer.getByRole('button', { name: 'download' }).click()]);
  expect(saved.suggestedFilename()).toBe('sample.jpg');
  expect(downloads).toBe(1);
}, 60_000);

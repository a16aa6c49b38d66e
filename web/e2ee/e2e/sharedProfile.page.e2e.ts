// One browser profile, two users in turn, in Debian's Chromium: the first user's session is
// refused with her data kept, the second signs in and out on the same profile, and the first comes
// back with a new encryption device that still shows the messages she had read.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { isSealed, readOn, say, startScreens, tile, type Device, type ScreensWorld } from './screens';

let world: ScreensWorld;
let devices: Device[] = [];

beforeAll(async () => {
  world = await startScreens();
}, 120_000);
afterAll(async () => world?.stop());
afterEach(async () => {
  const problems = devices.flatMap((d) => d.problems);
  await Promise.all(devices.map((d) => d.context.close()));
  devices = [];
  await world.control('/test/clear-controls', {});
  expect(problems).toEqual([]);
});

/** Approves the QR code on the login page for `userId`, as her phone would. */
async function approveQr(page: Page, userId: string): Promise<void> {
  await page.locator('.qr-tile[data-qr^="velmor://login"]').waitFor();
  const { sessions } = (await (await fetch(`${world.server.url}/test/qr`)).json()) as { sessions: Array<{ id: string }> };
  await world.control(`/test/qr/${sessions.at(-1)!.id}/approved`, { user_id: userId });
}

it('her new device after another user signed in and out on her profile shows the encrypted messages she had read', async () => {
  const aida = world.addUser('Aida');
  const bakyt = world.addUser('Bakyt');
  const chatId = world.addChat([aida, bakyt]);
  const profile = await world.device(aida, chatId);
  const peer = await world.device(bakyt, chatId);
  devices.push(profile, peer);
  await say(peer.page, 'only Aida may read this');
  await readOn([profile.page], 'only Aida may read this');
  expect(isSealed(world.stored(chatId).at(-1))).toBe(true);

  // Her refresh token is refused as unauthorized (not a revocation): signed out, data kept.
  const { page, context } = profile;
  await context.route('**/v1/auth/refresh', (route) =>
    route.fulfill({ status: 401, contentType: 'application/json', body: JSON.stringify({ error: 'unauthorized' }) }),
  );
  await world.control('/test/refuse-handshakes', { count: 100_000, status: 401 });
  await world.control('/test/drop-sockets', { user_id: aida });
  await page.getByRole('button', { name: 'Log in again' }).click();
  await context.unroute('**/v1/auth/refresh');
  await world.control('/test/clear-controls', {});

  // Bakyt signs in on her profile, opens the chat with his own new device, and logs out.
  await approveQr(page, bakyt);
  await page.locator('.chat-list .row[data-chat-id="' + chatId + '"]').click();
  await page.getByRole('textbox', { name: 'Message' }).waitFor();
  // His device on her profile is open once it has published its key packages.
  const published = () =>
    [...world.server.state.mls.devices.values()].some((d) => d.userId === bakyt && d.deviceId !== peer.deviceId && d.keyPackages.length > 0);
  await expect.poll(published, { timeout: 20_000 }).toBe(true);
  await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('button', { name: 'Log out', exact: true }).click();
  await page.getByRole('dialog', { name: 'Log out' }).getByRole('button', { name: 'Log out', exact: true }).click();
  await page.locator('[data-page="login"]').waitFor();

  // Aida is back, with a new encryption device: the message she had read is still readable.
  await approveQr(page, aida);
  await page.locator('.chat-list .row[data-chat-id="' + chatId + '"]').click();
  await tile(page, 'only Aida may read this').waitFor({ timeout: 20_000 });
});

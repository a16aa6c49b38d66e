// The second user of a shell journey: Debian's Chromium (never a downloaded browser), headless, on
// the local build of the messenger page (web/dist-local) served by static_site.mjs.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { control, sessionFor } from './live_login.mjs';
import { startStatic } from './static_site.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const { chromium } = createRequire(join(repo, 'web', 'package.json'))('playwright-core');

/** Chromium with its home in the journey's profile; `args` go after its usual switches. */
export function launchChromium(profile, args = []) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', ...args],
    env: { ...process.env, HOME: profile.home },
  });
}

/** The local build of the messenger page on a free port: `{ url, close }`. */
export const serveLocalBuild = () => startStatic(join(repo, 'web', 'dist-local'));

/** A page in a new context of `browser`, signed in as `userId`, in English, opened at `url`. */
export async function openSignedIn(browser, userId, url, { permissions = [] } = {}) {
  const session = await sessionFor(userId);
  const context = await browser.newContext();
  if (permissions.length) await context.grantPermissions(permissions);
  // The session goes in on the first load only: a reload keeps what the page made of it.
  await context.addInitScript((value) => {
    if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', value);
    localStorage.setItem('velmor.locale', 'en');
  }, session);
  const page = await context.newPage();
  await page.goto(url);
  return page;
}

/**
 * With the fake server's MLS service on, the user `phone` (Aida) and a peer (Bakyt) in a new
 * one-to-one chat: `{ me, peer, chatId, published }`, where `published(userId)` says whether that
 * user's device has put key packages on the server for the chat.
 */
export async function encryptedChatWithPeer(phone) {
  await control('POST', '/test/mls', { enabled: true });
  const me = await control('POST', '/test/users', { phone, name: 'Aida' });
  const peer = await control('POST', '/test/users', { name: 'Bakyt' });
  const { id: chatId } = await control('POST', '/test/chats', { type: 1, members: [me.id, peer.id] });
  const published = async (userId) =>
    (await control('GET', `/test/mls/chats/${chatId}`)).devices.some((d) => d.user_id === userId && d.key_packages > 0);
  return { me, peer, chatId, published };
}

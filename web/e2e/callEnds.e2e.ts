// Calls that end when they end: a participant whose page crashed keeps no group call alive for the
// others. Users in their own browser contexts, the fake messaging server with MLS, a real LiveKit server.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callState, startCallsWorld, until, type CallUser, type CallsWorld } from '../calls/e2e/callsHarness';
import { ContentType } from '../../tests/server/wire';

let world: CallsWorld;
let users: CallUser[] = [];
/** Pages crashed on purpose: their crash is no problem of the journey. */
const crashed = new Set<Page>();

beforeAll(async () => {
  world = await startCallsWorld();
}, 120_000);
afterAll(async () => world?.stop());
afterEach(async ({ task }) => {
  if (task.result?.state === 'fail') {
    for (const user of users) console.log(`console of ${user.id}:\n  ${user.consoleLines.join('\n  ')}`);
  }
  const problems = users.filter((u) => !crashed.has(u.page)).flatMap((u) => u.problems);
  await Promise.all(users.map((u) => u.context.close()));
  users = [];
  crashed.clear();
  expect(problems).toEqual([]);
});

async function open(userId: string, path: string): Promise<Page> {
  const user = await world.open(userId, path);
  users.push(user);
  return user.page;
}

const callScreen = (page: Page) => page.getByRole('dialog', { name: 'Call' });
const headerButton = (page: Page, name: 'Call' | 'Video call') =>
  page.locator('.chat-head').getByRole('button', { name, exact: true });

/** The renderer of the user's page dies at once: no unload, no goodbye to either server. */
async function crash(page: Page, userId: string): Promise<void> {
  crashed.add(page);
  const session = await page.context().newCDPSession(page);
  // The crashed page never answers this.
  void session.send('Page.crash').catch(() => undefined);
  await until(`${userId}'s page gone`, () => world.live.server.realtime.socketsOf(userId).length === 0);
}

it('a participant whose page crashed keeps no group call alive: it ends with its message once the others hung up, and calling again rings', async () => {
  const [aida, bakyt, cholpon] = ['Aida', 'Bakyt', 'Cholpon'].map((name) => world.addUser(name));
  const chatId = world.addChat([aida, bakyt, cholpon], 2, 'Family');
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);
  const c = await open(cholpon, `/chat/${chatId}`);

  await headerButton(a, 'Call').click();
  await callScreen(b).getByRole('button', { name: 'Accept' }).click();
  await callScreen(c).getByRole('button', { name: 'Decline' }).click();
  await until('Aida and Bakyt in the call', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  const banner = c.getByRole('region', { name: 'Group call in progress' });
  await banner.getByText('2 participants').waitFor();
  const firstCall = (await callState(a)).callId;

  await crash(b, bakyt);
  await callScreen(a).getByRole('button', { name: 'End call' }).click();

  // Nobody is left in the call: it ends, the banner goes, and the call is written into the chat.
  const messages = () => world.live.server.state.chats.chats.get(chatId)!.messages;
  const callMessage = () =>
    messages().find((m) => m.contentType === ContentType.CALL && new TextDecoder().decode(m.content).includes(firstCall));
  await until('the crashed call written into the chat', () => callMessage() !== undefined, 40_000);
  await banner.waitFor({ state: 'detached' });

  // Calling again places a new call that rings the others.
  await headerButton(c, 'Call').click();
  await until("Aida's page ringing with Cholpon's new call", async () => {
    const s = await callState(a);
    return s.phase === 'incoming' && s.callId !== firstCall;
  });
  expect((await callState(c)).callId).not.toBe(firstCall);
}, 120_000);

// Calls that end when they end: a participant whose page crashed keeps no group call alive for the
// others. Users in their own browser contexts, the fake messaging server with MLS, a real LiveKit server.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { callJourneys, callState, until } from '../calls/e2e/callsHarness';
import { ContentType } from '../../tests/server/wire';

const journeys = callJourneys();
const open = (userId: string, path: string) => journeys.open(userId, path);

const callScreen = (page: Page) => page.getByRole('dialog', { name: 'Call' });
const headerButton = (page: Page, name: 'Call' | 'Video call') =>
  page.locator('.chat-head').getByRole('button', { name, exact: true });

/** The renderer of the user's page dies at once: no unload, no goodbye to either server. */
async function crash(page: Page, userId: string): Promise<void> {
  journeys.excuse(page);
  const session = await page.context().newCDPSession(page);
  // The crashed page never answers this.
  void session.send('Page.crash').catch(() => undefined);
  await until(`${userId}'s page gone`, () => journeys.world.live.server.realtime.socketsOf(userId).length === 0);
}

it('a participant whose page crashed keeps no group call alive: it ends with its message once the others hung up, and calling again rings', async () => {
  const [aida, bakyt, cholpon] = ['Aida', 'Bakyt', 'Cholpon'].map((name) => journeys.world.addUser(name));
  const chatId = journeys.world.addChat([aida, bakyt, cholpon], 2, 'Family');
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
  const messages = () => journeys.world.live.server.state.chats.chats.get(chatId)!.messages;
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

it("staying at the page's leave warning keeps the call; leaving the page ends it as a hang-up on both sides and in the chat", async () => {
  const [aida, bakyt] = ['Aida', 'Bakyt'].map((name) => journeys.world.addUser(name));
  const chatId = journeys.world.addChat([aida, bakyt]);
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);
  await headerButton(a, 'Call').click();
  await callScreen(b).getByRole('button', { name: 'Accept' }).click();
  await until('both in the call', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  const callId = (await callState(a)).callId;

  // Aida reloads, is warned that she is in a call, and stays.
  const warned = new Promise<void>((resolve) =>
    a.once('dialog', (dialog) => {
      expect(dialog.type()).toBe('beforeunload');
      void dialog.dismiss().then(resolve);
    }),
  );
  void a.evaluate(() => location.reload()).catch(() => undefined);
  await warned;
  // Long enough for a dropped media connection to show on both sides.
  await new Promise((resolve) => setTimeout(resolve, 3_000));
  expect([(await callState(a)).phase, (await callState(b)).phase]).toEqual(['active', 'active']);
  expect((await callState(b)).peerAway).toBe(false);

  // Now she leaves: her page hangs up on the way out.
  a.once('dialog', (dialog) => void dialog.accept());
  await a.reload();
  await until("Bakyt's call ended", async () => (await callState(b)).phase !== 'active');
  expect((await callState(b)).endReason).toBe('hangup');
  const written = journeys.world.live.server.state.chats.chats
    .get(chatId)!
    .messages.filter((m) => m.contentType === ContentType.CALL)
    .map((m) => JSON.parse(new TextDecoder().decode(m.content)) as { callId: string; reason: string });
  expect(written).toEqual([expect.objectContaining({ callId, reason: 'hangup' })]);
}, 90_000);

it.each([
  ['while ringing the other', false, 'hangup'],
  ['in the call', true, 'lost'],
] as const)('a one-to-one caller whose page crashes %s does not leave the other in the call: it ends, and the chat has it', async (_when, answered, reason) => {
  const [aida, bakyt] = ['Aida', 'Bakyt'].map((name) => journeys.world.addUser(name));
  const chatId = journeys.world.addChat([aida, bakyt]);
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);
  await headerButton(a, 'Call').click();
  await callScreen(b).getByRole('button', { name: 'Accept' }).waitFor();
  if (answered) {
    await callScreen(b).getByRole('button', { name: 'Accept' }).click();
    await until('both in the call', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  }
  const callId = (await callState(b)).callId;
  await crash(a, aida);
  // Sooner than the ringing limit or the lost-call limit would end it (45 s, and 30 s after the
  // media server noticed).
  const crashedAt = Date.now();
  await until("Bakyt's call over", async () => (await callState(b)).phase !== (answered ? 'active' : 'incoming'), 28_000);
  console.log(`call over ${Date.now() - crashedAt} ms after the crash`);
  expect((await callState(b)).endReason).toBe(reason);
  const written = journeys.world.live.server.state.chats.chats
    .get(chatId)!
    .messages.filter((m) => m.contentType === ContentType.CALL)
    .map((m) => JSON.parse(new TextDecoder().decode(m.content)) as { callId: string; answered?: boolean });
  expect(written).toEqual([expect.objectContaining({ callId })]);
  expect(!!written[0].answered).toBe(answered);
}, 90_000);

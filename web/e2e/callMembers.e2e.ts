// A group call follows the chat's members: someone taken out of the chat whose page ignores it
// (as a modified client would) is neither heard nor seen by the others and decodes nothing they
// send after it; and a server that knows of the removal takes that page out of the media room.
// Three users in their own browser contexts, the fake messaging server with MLS, a real LiveKit server.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { control } from './liveHarness';
import { callJourneys, callState, ignoreRemoval, keyState, mediaStats, until } from '../calls/e2e/callsHarness';
import { roomOccupants } from '../../tests/server/livekit';

const journeys = callJourneys();

const callScreen = (page: Page) => page.getByRole('dialog', { name: 'Call' });
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Aida, Bakyt and Cholpon in a video call of their group, each decoding the others' video. */
async function threeInAVideoCall() {
  const [aida, bakyt, cholpon] = ['Aida', 'Bakyt', 'Cholpon'].map((name) => journeys.world.addUser(name));
  const chatId = journeys.world.addChat([aida, bakyt, cholpon], 2, 'Family');
  const pages: Page[] = [];
  for (const id of [aida, bakyt, cholpon]) pages.push(await journeys.open(id, `/chat/${chatId}`));
  const [a, b, c] = pages;
  await a.locator('.chat-head').getByRole('button', { name: 'Video call', exact: true }).click();
  for (const page of [b, c]) await callScreen(page).getByRole('button', { name: 'Accept' }).click();
  const ids = [aida, bakyt, cholpon];
  await until('everyone decoding both others', async () => {
    const seen = await Promise.all(pages.map(async (page, i) => ({ stats: await mediaStats(page), me: ids[i] })));
    return seen.every(({ stats, me }) => ids.every((id) => id === me || stats.byPeer[id]?.videoFrames > 10));
  }, 40_000);
  const room = (await callState(a)).callId;
  return { aida, bakyt, cholpon, chatId, a, b, c, room };
}

/** Aida writes in the chat from the minimized call: her send moves the group to its next epoch. */
async function writeFromTheCall(a: Page, text: string): Promise<void> {
  await callScreen(a).getByRole('button', { name: 'Minimize' }).click();
  const field = a.getByRole('textbox', { name: 'Message' });
  await field.fill(text);
  await field.press('Enter');
  await a.getByRole('button', { name: 'Expand the call' }).click();
}

it('a removed member whose page ignores the removal is neither decoded nor shown by the others, and decodes nothing they send after it', async () => {
  // A media server that never heard of the removal: only the others' keys can keep Cholpon out.
  await control(journeys.world.live, 'POST', '/test/calls/removal', { enforce: false });
  journeys.afterwards(() => control(journeys.world.live, 'POST', '/test/calls/removal', { enforce: true }));
  const { aida, bakyt, cholpon, chatId, a, b, c, room } = await threeInAVideoCall();
  journeys.afterwards(ignoreRemoval(journeys.world, cholpon));
  const next = (await keyState(a)).sending! + 1;

  await control(journeys.world.live, 'POST', '/test/chat-members', { chat_id: chatId, remove: [cholpon] });
  await writeFromTheCall(a, 'Cholpon is out');
  await until('Aida and Bakyt sending with the epoch without Cholpon', async () =>
    (await keyState(a)).sending === next && (await keyState(b)).sending === next,
  );
  // Her page carries on in the room as if nothing happened.
  expect((await callState(c)).phase).toBe('active');
  expect((await roomOccupants(journeys.world.liveKit))[room]).toContain(cholpon);
  await until("Cholpon's tile gone from both others' screens", async () =>
    (await a.locator('.call-tile').count()) === 2 && (await b.locator('.call-tile').count()) === 2,
  );

  // Frames already on their way when the keys changed are decoded; after that, while the two who
  // remain decode another 30 frames of each other, nothing from or to Cholpon.
  await sleep(1_500);
  const frames = async () => {
    const [sa, sb, sc] = await Promise.all([a, b, c].map((page) => mediaStats(page)));
    return {
      aidaFromCholpon: sa.byPeer[cholpon]?.videoFrames ?? 0,
      bakytFromCholpon: sb.byPeer[cholpon]?.videoFrames ?? 0,
      cholponFromAida: sc.byPeer[aida]?.videoFrames ?? 0,
      cholponFromBakyt: sc.byPeer[bakyt]?.videoFrames ?? 0,
      aidaFromBakyt: sa.byPeer[bakyt]?.videoFrames ?? 0,
      bakytFromAida: sb.byPeer[aida]?.videoFrames ?? 0,
    };
  };
  const before = await frames();
  let after = before;
  await until('Aida and Bakyt decoding each other on', async () => {
    after = await frames();
    return after.aidaFromBakyt > before.aidaFromBakyt + 30 && after.bakytFromAida > before.bakytFromAida + 30;
  });
  const withCholpon = (f: typeof before) => [f.aidaFromCholpon, f.bakytFromCholpon, f.cholponFromAida, f.cholponFromBakyt];
  expect(withCholpon(after)).toEqual(withCholpon(before));
}, 120_000);

it('the server takes a removed member out of the media room and refuses its token, even when its page ignores the removal', async () => {
  const { cholpon, chatId, c, room } = await threeInAVideoCall();
  journeys.afterwards(ignoreRemoval(journeys.world, cholpon));
  await control(journeys.world.live, 'POST', '/test/chat-members', { chat_id: chatId, remove: [cholpon] });
  await until('Cholpon out of the media room, and her call over', async () => {
    const phase = (await callState(c)).phase;
    return !(await roomOccupants(journeys.world.liveKit))[room]?.includes(cholpon) && (phase === 'ended' || phase === 'idle');
  }, 40_000);
}, 120_000);

// Calls end to end through the messenger page: two or three users in their own browser contexts
// with fake camera and microphone, the fake messaging server with its MLS delivery service on, a
// real LiveKit server, and the real encryption manager deriving the call keys from each chat's
// MLS group. Media counts come from the media library's receiver statistics.
import { expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { control } from './liveHarness';
import {
  callJourneys,
  callState,
  keyState,
  lagPushes,
  mediaStats,
  until,
  useForeignKeys,
} from '../calls/e2e/callsHarness';
import { roomOccupants } from '../../tests/server/livekit';

const journeys = callJourneys();
const open = (userId: string, path: string) => journeys.open(userId, path);

/** Aida and Bakyt, their personal chat, and the page of each open on it. */
async function twoInAChat() {
  const aida = journeys.world.addUser('Aida');
  const bakyt = journeys.world.addUser('Bakyt');
  const chatId = journeys.world.addChat([aida, bakyt]);
  return { aida, bakyt, a: await open(aida, `/chat/${chatId}`), b: await open(bakyt, `/chat/${chatId}`) };
}

const headerButton = (page: Page, name: 'Call' | 'Video call') =>
  page.locator('.chat-head').getByRole('button', { name, exact: true });
const callScreen = (page: Page) => page.getByRole('dialog', { name: 'Call' });
const codeOf = (page: Page) => page.locator('.call-key').getAttribute('data-call-code');

it('an encrypted one-to-one call from the chat header: the same code on both sides, audio both ways, the video upgrade accepted, the hang-up leaves a CALL message in both chats and both call logs; a second call from the new-call panel', async () => {
  const aida = journeys.world.addUser('Aida');
  const bakyt = journeys.world.addUser('Bakyt');
  const chatId = journeys.world.addChat([aida, bakyt]);
  await control(journeys.world.live, 'POST', '/test/contacts', { user_id: aida, contacts: [{ name: 'Bakyt', phone: '+996555000002', user_id: bakyt }] });
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);

  await headerButton(a, 'Call').click();
  await callScreen(b).getByText('Incoming call').waitFor();
  await callScreen(b).getByRole('button', { name: 'Accept' }).click();

  await a.locator('.call-key').waitFor();
  await b.locator('.call-key').waitFor();
  const code = await codeOf(a);
  expect(code).toMatch(/^\d+,\d+,\d+,\d+$/);
  expect(await codeOf(b)).toBe(code);
  expect(await callState(a)).toMatchObject({ phase: 'active', encrypted: true });
  expect(await callState(b)).toMatchObject({ phase: 'active', encrypted: true });
  await until('decrypted audio both ways', async () => (await mediaStats(a)).audioEnergy > 0 && (await mediaStats(b)).audioEnergy > 0);

  // The video upgrade: Aida asks, Bakyt accepts, video frames are decoded on both sides.
  await callScreen(a).getByRole('button', { name: 'Camera' }).click();
  await b.getByRole('alertdialog').getByRole('button', { name: 'Switch to video' }).click();
  await until('video both ways', async () => (await mediaStats(a)).videoFrames > 10 && (await mediaStats(b)).videoFrames > 10);
  expect(await callState(b)).toMatchObject({ video: true, cameraOn: true });

  await callScreen(a).getByRole('button', { name: 'End call' }).click();
  for (const [page, direction] of [[a, 'Outgoing'], [b, 'Incoming']] as const) {
    // In the chat: the call's bubble.
    await page.locator('.msg-call', { hasText: direction }).waitFor();
    // In the call log.
    await page.locator('.rail-tab[data-section="calls"]').click();
    await page.locator('.call-row .call-row-sub').first().filter({ hasText: new RegExp(`^${direction} · \\d+:\\d\\d$`) }).waitFor();
  }

  // Again from the calls tab's new-call panel, Bakyt picked among Aida's contacts; he declines.
  await a.getByRole('button', { name: 'New call' }).click();
  await a.locator(`.user-picker [data-user-id="${bakyt}"]`).click();
  await a.locator('.new-call-buttons').getByRole('button', { name: 'Call', exact: true }).click();
  await callScreen(b).getByRole('button', { name: 'Decline' }).click();
  await a.locator('.call-row .call-row-sub').first().filter({ hasText: /^Declined$/ }).waitFor();
  // One row for both calls of the chat that day.
  expect(await a.locator('.call-row .row-name').first().textContent()).toBe('Bakyt (2)');
}, 90_000);

it('adding a person to a one-to-one call moves it into a group call: the peer follows, the one added answers, and all three talk in one encrypted room', async () => {
  const aida = journeys.world.addUser('Aida');
  const bakyt = journeys.world.addUser('Bakyt');
  const cholpon = journeys.world.addUser('Cholpon');
  const chatId = journeys.world.addChat([aida, bakyt]);
  await control(journeys.world.live, 'POST', '/test/contacts', {
    user_id: aida,
    contacts: [
      { name: 'Bakyt', phone: '+996555000002', user_id: bakyt },
      { name: 'Cholpon', phone: '+996555000003', user_id: cholpon },
    ],
  });
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);
  const c = await open(cholpon, '/');

  await headerButton(a, 'Call').click();
  await callScreen(b).getByRole('button', { name: 'Accept' }).click();
  await until('the one-to-one call active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  const first = (await callState(a)).callId;

  await callScreen(a).getByRole('button', { name: 'Add people' }).click();
  const sheet = a.getByRole('dialog', { name: 'Add to the call' });
  await sheet.getByRole('checkbox', { name: 'Cholpon' }).check();
  await sheet.getByRole('button', { name: /^Invite/ }).click();
  // Bakyt is taken along into the group call; Cholpon rings, and answers after him.
  await until('Bakyt in the group call', async () => (await callState(b)).group);
  await callScreen(c).getByRole('button', { name: 'Accept' }).click();

  // Media can flow before the last screen leaves "connecting": both are awaited.
  await until('three in one room', async () => {
    const peers = await Promise.all([a, b, c].map(async (page) => Object.keys((await mediaStats(page)).byPeer).length));
    const phases = await Promise.all([a, b, c].map(async (page) => (await callState(page)).phase));
    return peers.every((n) => n === 2) && phases.every((phase) => phase === 'active');
  });
  const states = await Promise.all([a, b, c].map((page) => callState(page)));
  for (const state of states) expect(state).toMatchObject({ phase: 'active', group: true, encrypted: true, callId: states[0].callId });
  expect(states[0].callId).not.toBe(first);
  // The two who were in the first call keep their screens: the same chain of calls.
  expect([states[0].systemCallId, states[1].systemCallId]).toEqual([first, first]);
  const ids = { [aida]: a, [bakyt]: b, [cholpon]: c };
  await until('decrypted audio from each of the others', async () => {
    for (const [id, page] of Object.entries(ids)) {
      const { byPeer } = await mediaStats(page);
      if (Object.keys(ids).some((other) => other !== id && !(byPeer[other]?.audioEnergy > 0))) return false;
    }
    return true;
  });
}, 90_000);

it('a continuation offer to a ringing caller and to a ringing callee is turned away: neither page answers it or joins its room, and the call rings on', async () => {
  const { aida, bakyt, a, b } = await twoInAChat();
  const callChat = journeys.world.addChat([aida, bakyt], 5);

  await headerButton(b, 'Call').click();
  await callScreen(a).getByText('Incoming call').waitFor();
  const ringing = (await callState(b)).callId;
  await until('Bakyt waiting in his call\'s room', async () => (await roomOccupants(journeys.world.liveKit))[ringing]?.includes(bakyt) ?? false);

  // As a server would relay them without asking who sent them: each side gets an offer that claims
  // to carry the ringing call on into a group call.
  const { realtime } = journeys.world.live.server;
  const forged = { [bakyt]: `${ringing}-to-caller`, [aida]: `${ringing}-to-callee` };
  for (const [to, from] of [[bakyt, aida], [aida, bakyt]]) {
    realtime.push([to], { case: 'callOffer', value: { callId: forged[to], chatId: callChat, fromUserId: from, group: true, continueCallId: ringing } });
  }
  const sentBy = (userId: string, kind: string) =>
    realtime.socketsOf(userId).flatMap((c) => c.received.map((e) => e.payload)).filter((p) => p.case === kind).map((p) => p.value as { callId: string; reason?: string });
  await until('both pages turned the offers away as busy', () =>
    [bakyt, aida].every((id) => sentBy(id, 'callEnd').some((end) => end.callId === forged[id] && end.reason === 'busy')),
  );
  expect([...sentBy(aida, 'callAnswer'), ...sentBy(bakyt, 'callAnswer')]).toEqual([]);
  expect(await callState(b)).toMatchObject({ phase: 'outgoing', callId: ringing, group: false });
  expect(await callState(a)).toMatchObject({ phase: 'incoming', callId: ringing, group: false, inRoom: false });
  // Nobody is in any room but Bakyt in his own call's.
  expect(await roomOccupants(journeys.world.liveKit)).toEqual({ [ringing]: [bakyt] });

  // The call itself goes on: Aida takes it.
  await callScreen(a).getByRole('button', { name: 'Accept' }).click();
  await until('the call active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  expect(await roomOccupants(journeys.world.liveKit)).toEqual({ [ringing]: [aida, bakyt].sort() });
}, 60_000);

it('a hang-up missed while the realtime connection was down ends the call as soon as it is back, not as lost half a minute later', async () => {
  const { aida, bakyt, a, b } = await twoInAChat();
  await headerButton(a, 'Call').click();
  await callScreen(b).getByRole('button', { name: 'Accept' }).click();
  await until('the call active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');

  // Bakyt's realtime socket drops, and his next two handshakes are refused (some seconds offline,
  // his media untouched); meanwhile Aida hangs up, and the server's end push has nowhere to go.
  const { realtime } = journeys.world.live.server;
  await control(journeys.world.live, 'POST', '/test/refuse-handshakes', { count: 2, status: 503 });
  await control(journeys.world.live, 'POST', '/test/drop-sockets', { user_id: bakyt });
  await callScreen(a).getByRole('button', { name: 'End call' }).click();
  await until("Aida's hang-up at the server", () => realtime.socketsOf(aida).some((c) => c.received.some((e) => e.payload.case === 'callEnd')));
  expect(realtime.socketsOf(bakyt)).toEqual([]);
  await until('Bakyt back online', () => realtime.socketsOf(bakyt).length > 0);
  await until("Bakyt's call ended as the server says", async () => (await callState(b)).endReason === 'gone');
}, 60_000);

it('glare: both call each other at once from the header and end up in one call', async () => {
  const { aida, bakyt, a, b } = await twoInAChat();

  // The two offers cross on the way: neither reaches its callee before both were sent.
  await control(journeys.world.live, 'POST', '/test/calls/cross-offers', { count: 2 });
  await Promise.all([headerButton(a, 'Call').click(), headerButton(b, 'Call').click()]);
  await until('both active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  const [sa, sb] = [await callState(a), await callState(b)];
  expect(sa.callId).toBe(sb.callId);
  // The side that joined the other's call keeps its first id for the screens.
  const merged = sa.systemCallId ? sa : sb;
  expect(merged.systemCallId).not.toBe(merged.callId);
  expect(sa.encrypted && sb.encrypted).toBe(true);
  expect(await codeOf(b)).toBe(await codeOf(a));
  await until('decrypted audio both ways', async () => (await mediaStats(a)).audioEnergy > 0 && (await mediaStats(b)).audioEnergy > 0);
}, 60_000);

it('a group video call of three, one joining from the banner; a participant without the key decodes nothing', async () => {
  const aida = journeys.world.addUser('Aida');
  const bakyt = journeys.world.addUser('Bakyt');
  const cholpon = journeys.world.addUser('Cholpon');
  const chatId = journeys.world.addChat([aida, bakyt, cholpon], 2, 'Family');
  const a = await open(aida, `/chat/${chatId}`);
  const b = await open(bakyt, `/chat/${chatId}`);
  const c = await open(cholpon, `/chat/${chatId}`);
  // Cholpon's call keys are not the group's.
  await useForeignKeys(c);

  await headerButton(a, 'Video call').click();
  // The ringing screen names the caller once Bakyt's page has looked her up ("Incoming group video
  // call" shows only until then, which may be too short a moment to see on a busy machine).
  await callScreen(b).getByText('Aida is calling the group').waitFor();
  expect(await callState(b)).toMatchObject({ phase: 'incoming', group: true, video: true });
  await callScreen(b).getByRole('button', { name: 'Decline' }).click();
  await callScreen(c).getByRole('button', { name: 'Accept' }).click();

  // Bakyt declined the ringing; the banner of the running call lets him join.
  const banner = b.getByRole('region', { name: 'Group video call in progress' });
  await banner.getByText('2 participants').waitFor();
  await banner.getByRole('button', { name: 'Join' }).click();

  // Media can flow before the last screen leaves "connecting": both are awaited.
  await until('three in one room', async () => {
    const peers = await Promise.all([a, b, c].map(async (page) => Object.keys((await mediaStats(page)).byPeer).length));
    const phases = await Promise.all([a, b, c].map(async (page) => (await callState(page)).phase));
    return peers.every((n) => n === 2) && phases.every((phase) => phase === 'active');
  });
  await until('video between the two who hold the key', async () => {
    const [sa, sb] = [await mediaStats(a), await mediaStats(b)];
    return sa.byPeer[bakyt]?.videoFrames > 10 && sb.byPeer[aida]?.videoFrames > 10;
  });
  // Cholpon receives the others' video, and can decode none of it; nor can they hers.
  await until('video packets reach the participant without the key', async () => (await mediaStats(c)).videoPackets > 50);
  expect((await mediaStats(c)).videoFrames).toBe(0);
  expect((await mediaStats(a)).byPeer[cholpon]?.videoFrames ?? 0).toBe(0);
  expect(await callState(a)).toMatchObject({ phase: 'active', group: true, encrypted: true });
  await until('a tile for each of the three', async () => (await a.locator('.call-tile').count()) === 3);

  // Cholpon leaves the chat. Aida minimizes the call and writes: her message moves the chat's
  // group to the next epoch, both send with its key, and each decodes the other's video after that.
  // Bakyt's realtime connection lags meanwhile: the change is not pushed to him, and once Aida sends
  // with the new key, her frames make his page fetch it.
  const before = await keyState(a);
  expect((await keyState(b)).sending).toBe(before.sending);
  const next = before.sending! + 1;
  const caughtUp = lagPushes(journeys.world, bakyt);
  await control(journeys.world.live, 'POST', '/test/chat-members', { chat_id: chatId, remove: [cholpon] });
  // Her page ends the call of the chat she is no longer in, and leaves its room.
  const room = (await callState(a)).callId;
  await until("Cholpon's page out of the call", async () => {
    const phase = (await callState(c)).phase;
    return (phase === 'ended' || phase === 'idle') && !(await roomOccupants(journeys.world.liveKit))[room]?.includes(cholpon);
  });
  await callScreen(a).getByRole('button', { name: 'Minimize' }).click();
  const field = a.getByRole('textbox', { name: 'Message' });
  await field.fill('Cholpon left');
  await field.press('Enter');
  await a.getByRole('button', { name: 'Expand the call' }).click();
  await until('both sending with the next epoch', async () => (await keyState(a)).sending === next && (await keyState(b)).sending === next);
  caughtUp();
  const framesFrom = async (page: Page, peer: string) => (await mediaStats(page)).byPeer[peer]?.videoFrames ?? 0;
  const [fromA, fromB] = [await framesFrom(b, aida), await framesFrom(a, bakyt)];
  let seen = [fromA, fromB];
  await until(
    () => `video under the new key: frames from Aida ${fromA} -> ${seen[0]}, from Bakyt ${fromB} -> ${seen[1]}`,
    async () => {
      seen = [await framesFrom(b, aida), await framesFrom(a, bakyt)];
      return seen[0] > fromA + 30 && seen[1] > fromB + 30;
    },
  );
}, 90_000);

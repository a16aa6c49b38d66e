// Calls end to end: two or three users in their own browser contexts with fake camera and
// microphone, through the fake messaging server and a real LiveKit server, on the calls lab page
// (the real call screens, controller and media engine; the call secrets come from the MLS module).
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import {
  callState,
  control,
  goLab,
  mediaStats,
  openLabUser,
  startCallsHarness,
  until,
  type CallsHarness,
  type LabUser,
} from '../calls/e2e/labHarness';

let h: CallsHarness;
let users: LabUser[] = [];

beforeAll(async () => {
  h = await startCallsHarness();
}, 120_000);
afterAll(async () => h?.stop());
afterEach(async () => {
  const problems = users.flatMap((u) => u.problems);
  await Promise.all(users.map((u) => u.context.close()));
  users = [];
  expect(problems).toEqual([]);
});

async function pair(chatId: string, encrypted: boolean): Promise<[LabUser, LabUser]> {
  const a = await openLabUser(h, 'Aida', { encrypted: encrypted ? [chatId] : [] });
  const b = await openLabUser(h, 'Bakyt', { encrypted: encrypted ? [chatId] : [] });
  users.push(a, b);
  await control(h, 'POST', '/test/chats', { id: chatId, type: 1, members: [a.id, b.id] });
  await Promise.all([goLab(h, a), goLab(h, b)]);
  return [a, b];
}

const codeOf = (u: LabUser) => u.page.locator('.call-key').getAttribute('data-call-code');

it('an encrypted one-to-one call: both sides show the same code, media flows under rotating keys, the video upgrade is accepted, and the hang-up leaves a CALL message in both logs', async () => {
  const [a, b] = await pair('c-one', true);
  await a.page.locator('[data-lab-chat="c-one"] [data-call-button="voice"]').click();
  await b.page.getByRole('dialog', { name: 'Call' }).getByText('Incoming call').waitFor();
  await b.page.getByRole('button', { name: 'Accept' }).click();

  await a.page.locator('.call-key').waitFor({ timeout: 20_000 });
  await b.page.locator('.call-key').waitFor({ timeout: 20_000 });
  const code = await codeOf(a);
  expect(code).toMatch(/^\d+,\d+,\d+,\d+$/);
  expect(await codeOf(b)).toBe(code);
  expect(await callState(a)).toMatchObject({ phase: 'active', encrypted: true });

  // Audio reaches both sides, decrypted.
  await until('audio both ways', async () => (await mediaStats(a)).audioEnergy > 0 && (await mediaStats(b)).audioEnergy > 0);

  // A membership change moves the chat's group to a new epoch: both switch keys, audio goes on.
  h.secrets.rotate('shared', 'c-one');
  await until('the new epoch announced by both', async () => {
    const [sa, sb] = await Promise.all([a.page, b.page].map((p) =>
      p.evaluate(() => (window as unknown as { __lab: { controller: { currentMedia: { room: { localParticipant: { attributes: Record<string, string> } } } } } }).__lab.controller.currentMedia.room.localParticipant.attributes.e2ee),
    ));
    return sa === '0-1' && sb === '0-1';
  });
  const before = (await mediaStats(b)).audioEnergy;
  await until('audio after the key change', async () => (await mediaStats(b)).audioEnergy > before + 0.001, 10_000);

  // The video upgrade: A asks, B accepts, video frames arrive on both sides.
  await a.page.getByRole('button', { name: 'Camera' }).click();
  await b.page.getByRole('alertdialog').getByRole('button', { name: 'Switch to video' }).click();
  await until('video both ways', async () => (await mediaStats(a)).videoFrames > 10 && (await mediaStats(b)).videoFrames > 10, 20_000);
  expect(await callState(b)).toMatchObject({ video: true, cameraOn: true });

  await a.page.getByRole('button', { name: 'End call' }).click();
  for (const user of [a, b]) {
    const row = user.page.locator('.call-row').first();
    await row.waitFor();
    expect(await row.locator('.call-row-sub').textContent()).toMatch(user === a ? /^Outgoing · \d+:\d\d$/ : /^Incoming · \d+:\d\d$/);
  }
}, 90_000);

it('glare: both users call each other at once and end up in one call', async () => {
  const [a, b] = await pair('c-glare', false);
  await Promise.all([
    a.page.locator('[data-lab-chat="c-glare"] [data-call-button="voice"]').click(),
    b.page.locator('[data-lab-chat="c-glare"] [data-call-button="voice"]').click(),
  ]);
  await until('both active', async () => (await callState(a)).phase === 'active' && (await callState(b)).phase === 'active');
  const [sa, sb] = [await callState(a), await callState(b)];
  expect(sa.callId).toBe(sb.callId);
  // The side that joined the other's call keeps its first id for the screens.
  const merged = sa.systemCallId ? sa : sb;
  expect(merged.systemCallId).not.toBe(merged.callId);
  await until('audio both ways', async () => (await mediaStats(a)).audioEnergy > 0 && (await mediaStats(b)).audioEnergy > 0);
}, 60_000);

it('a group video call of three, one joining from the banner; a participant without the key decodes nothing', async () => {
  const chatId = 'c-group';
  const a = await openLabUser(h, 'Aida', { encrypted: [chatId] });
  const b = await openLabUser(h, 'Bakyt', { encrypted: [chatId] });
  // Cholpon's secrets come from another group: the keys she derives are not the others'.
  const c = await openLabUser(h, 'Cholpon', { encrypted: [chatId], keyWorld: 'outsider' });
  users.push(a, b, c);
  await control(h, 'POST', '/test/chats', { id: chatId, type: 2, title: 'Family', members: [a.id, b.id, c.id] });
  await Promise.all([goLab(h, a), goLab(h, b), goLab(h, c)]);

  await a.page.locator(`[data-lab-chat="${chatId}"] [data-call-button="video"]`).click();
  await b.page.getByText('Incoming group video call').waitFor();
  await b.page.getByRole('button', { name: 'Decline' }).click();
  await c.page.getByRole('button', { name: 'Accept' }).click();

  // Bakyt declined the ringing; the banner of the running call lets him join.
  const banner = b.page.getByRole('region', { name: 'Group video call in progress' });
  await banner.getByText('2 participants').waitFor();
  await banner.getByRole('button', { name: 'Join' }).click();

  await until('three in one room', async () => {
    const counts = await Promise.all([a, b, c].map(async (u) => Object.keys((await mediaStats(u)).byPeer).length));
    return counts.every((n) => n === 2);
  }, 20_000);
  await until('video between the two who share the key', async () => {
    const [sa, sb] = [await mediaStats(a), await mediaStats(b)];
    return sa.byPeer[b.id]?.videoFrames > 10 && sb.byPeer[a.id]?.videoFrames > 10;
  }, 20_000);
  // Cholpon receives the others' video, and can decode none of it.
  const outsider = await mediaStats(c);
  expect(outsider.videoPackets).toBeGreaterThan(50);
  expect(outsider.videoFrames).toBe(0);
  expect((await mediaStats(a)).byPeer[c.id]?.videoFrames ?? 0).toBe(0);
  expect(await a.page.locator('.call-tile').count()).toBe(3);
}, 90_000);

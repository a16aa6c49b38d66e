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

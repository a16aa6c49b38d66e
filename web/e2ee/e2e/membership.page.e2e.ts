// Membership changes made through the messenger page reach the chat's MLS group before the next
// message: two users on pages, and devices driven from this process beside them (whose rows can be
// handed over by hand), for a member removed, added and leaving, and for a signed-out device.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { ChatType, ContentType, MemberRole } from '../../session';
import { groupWorldOf } from '../../../tests/server/groups';
import { restAs } from '../../../tests/server/restCaller';
import { groupIdOf } from '../identity';
import { mlsMessageEpoch } from '../mlsHeader';
import { startDeviceWorld, textOf, type DeviceWorld, type TestDevice } from './devices';
import { composer, isSealed, readOn, say, startScreens, tile, until, type Device, type ScreensWorld } from './screens';

let world: ScreensWorld;
let nodes: DeviceWorld;
let pages: Device[] = [];

beforeAll(async () => {
  world = await startScreens();
  nodes = await startDeviceWorld(world.server);
}, 120_000);
afterAll(async () => {
  await nodes?.stop();
  await world?.stop();
});
afterEach(async () => {
  const problems = pages.flatMap((d) => d.problems);
  await Promise.all(pages.map((d) => d.context.close()));
  pages = [];
  expect(problems).toEqual([]);
});

async function open(userId: string, chatId: string): Promise<Device> {
  const device = await world.device(userId, chatId);
  pages.push(device);
  return device;
}

const rowAt = (chatId: string, seq: number) => world.stored(chatId).find((m) => Number(m.seq) === seq)!;
const decoder = new TextDecoder();

/** What a device driven from here shows: the text of every row it opened. */
const shownTexts = (device: TestDevice) => [...device.shown.values()].map(textOf);

/** Waits until the device opened a row with this text. */
const readsIt = (device: TestDevice, text: string) => until(`${device.userId} reads "${text}"`, () => shownTexts(device).includes(text));

/** The identities of the group's leaves as a device that opened `seq` sees them, checked to be that row's epoch. */
async function rosterOfRow(device: TestDevice, chatId: string, seq: number): Promise<string[]> {
  const groupId = groupIdOf(chatId);
  const { epoch, leaves } = await device.manager.atomic((d) => ({
    epoch: d.epoch(groupId),
    leaves: d.members(groupId).map((leaf) => decoder.decode(leaf.identity)),
  }));
  expect(epoch).toBe(mlsMessageEpoch(rowAt(chatId, seq).content));
  return leaves.sort();
}

const identity = (d: { userId: string; deviceId: string }) => `${d.userId}/${d.deviceId}`;

async function infoPanel(page: Page): Promise<void> {
  if ((await page.locator('.members-section').count()) === 0) await page.getByRole('button', { name: 'Info', exact: true }).click();
  await page.locator('.members-section').waitFor();
}
const memberRow = (page: Page, userId: string) => page.locator(`.members-section .member-row[data-user-id="${userId}"]`);

it('a member removed, added and leaving through the page: each next message is sealed for exactly the members', async () => {
  const [a, b, c, d] = ['Asel', 'Bolot', 'Chynara', 'Daniyar'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  groupWorldOf(world.server.state).info(world.server.state.chats.chats.get(chatId)!).roles.set(a, MemberRole.OWNER);
  const [dc, dd] = [await nodes.device(c), await nodes.device(d)];
  const [pa, pb] = [await open(a, chatId), await open(b, chatId)];

  const first = await say(pa.page, 'three of us');
  await readOn([pb.page], 'three of us');
  await readsIt(dc, 'three of us');

  // Asel removes Chynara and writes at once: Chynara's device is out of the group first.
  await infoPanel(pa.page);
  await memberRow(pa.page, c).getByRole('button', { name: 'More' }).click();
  await pa.page.getByRole('menuitem', { name: 'Remove from group' }).click();
  await pa.page.locator('.confirm-ok').click();
  await pa.page.getByText('Member removed').waitFor();
  const withoutC = await say(pa.page, 'only two of us now');
  const fromB = await say(pb.page, 'Bolot answers Asel');
  await readOn([pb.page], 'only two of us now');
  await readOn([pa.page], 'Bolot answers Asel');
  for (const seq of [withoutC, fromB]) expect(isSealed(rowAt(chatId, seq))).toBe(true);
  await nodes.handOver(dc, chatId, first);
  expect(shownTexts(dc)).not.toContain('only two of us now');
  expect(shownTexts(dc)).not.toContain('Bolot answers Asel');
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);

  // Asel adds Daniyar: his device reads what follows, from both.
  await memberRow(pa.page, c).waitFor({ state: 'detached' });
  await pa.page.getByRole('button', { name: 'Add members' }).click();
  await pa.page.locator('.add-members-dialog .user-picker input[type=search]').fill('Daniyar');
  await pa.page.locator(`.add-members-dialog .user-picker .row[data-user-id="${d}"]`).click();
  await pa.page.getByRole('button', { name: 'Add', exact: true }).click();
  await memberRow(pa.page, d).waitFor();
  await say(pa.page, 'welcome, Daniyar');
  await readsIt(dd, 'welcome, Daniyar');
  await say(pb.page, 'hello from Bolot');
  await readsIt(dd, 'hello from Bolot');
  await readOn([pa.page], 'hello from Bolot');
  expect(shownTexts(dd)).not.toContain('three of us');

  // Bolot leaves through his page: the next message is sealed in an epoch without his device.
  await infoPanel(pb.page);
  await pb.page.getByRole('button', { name: 'Leave group' }).click();
  await pb.page.locator('.confirm-ok').click();
  await until('the chat gone from Bolot', () => !world.server.state.chats.chats.get(chatId)!.members.includes(b));
  const afterLeave = await say(pa.page, 'Bolot has left');
  await readsIt(dd, 'Bolot has left');
  expect(await rosterOfRow(dd, chatId, afterLeave)).toEqual([identity(pa), identity(dd)].sort());

  // After a reload the two who stay still read each other, and all that was theirs.
  await pa.page.reload();
  for (const text of ['three of us', 'Bolot answers Asel', 'hello from Bolot', 'Bolot has left']) await tile(pa.page, text).waitFor();
  await say(pa.page, 'after the reload');
  await readsIt(dd, 'after the reload');
  const answer = await nodes.send(dd, chatId, 'Daniyar answers');
  await readOn([pa.page], 'Daniyar answers');
  expect(await rosterOfRow(dd, chatId, answer.seq)).toEqual([identity(pa), identity(dd)].sort());
});

it('a signed-out device opens nothing sent after it, and a group made afterwards leaves it out', async () => {
  const [a, b, c] = ['Aida', 'Beksultan', 'Cholpon'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const old = await nodes.device(c);
  const [pa, pb] = [await open(a, chatId), await open(b, chatId)];
  const first = await say(pa.page, 'before the new phone');
  await readOn([pb.page], 'before the new phone');
  await readsIt(old, 'before the new phone');

  // Cholpon signs in on a new device and signs the old one out from there.
  const fresh = await nodes.device(c);
  const session = [...world.server.state.sessions.values()].find((s) => s.deviceId === fresh.deviceId)!;
  expect((await restAs(world.server, session.access)('DELETE', `/v1/devices/${old.deviceId}`)).status).toBe(204);
  await until('the old device signed out', () => !old.realtime.connected);

  const after = await say(pa.page, 'after the old phone');
  await readOn([pb.page], 'after the old phone');
  await readsIt(fresh, 'after the old phone');
  await nodes.handOver(old, chatId, first);
  expect(shownTexts(old)).not.toContain('after the old phone');
  expect(await rosterOfRow(fresh, chatId, after)).toEqual([identity(pa), identity(pb), identity(fresh)].sort());

  // A group made afterwards takes the new device and not the old one.
  const later = world.addChat([a, c], ChatType.GROUP);
  await pa.page.goto(`/chat/${later}`);
  await say(pa.page, 'a new group');
  await readsIt(fresh, 'a new group');
  expect([...world.server.state.mls.groups.get(later)!.members].sort()).toEqual([pa.deviceId, fresh.deviceId].sort());

  // After a reload the pages read each other still.
  await pb.page.reload();
  for (const text of ['before the new phone', 'after the old phone']) await tile(pb.page, text).waitFor();
  await say(pb.page, 'Beksultan after the reload');
  await readsIt(fresh, 'Beksultan after the reload');
  await pa.page.goto(`/chat/${chatId}`);
  await readOn([pa.page], 'Beksultan after the reload');
  await nodes.handOver(old, chatId, first);
  expect(shownTexts(old)).not.toContain('Beksultan after the reload');
});

type Queue = { items(chatId: string): Array<{ seq: number; text: string; status?: string }>; queued(): string[]; connected(): boolean };
const hooks = (page: Page) => ({
  items: (chatId: string) => page.evaluate((id) => (window as unknown as { __velmorE2e: Queue }).__velmorE2e.items(id), chatId),
  queued: () => page.evaluate(() => (window as unknown as { __velmorE2e: Queue }).__velmorE2e.queued()),
  connected: () => page.evaluate(() => (window as unknown as { __velmorE2e: Queue }).__velmorE2e.connected()),
});

/** Types the text and sends it, without waiting for the server. */
async function write(page: Page, text: string): Promise<void> {
  await composer(page).fill(text);
  await composer(page).press('Enter');
  await tile(page, text).waitFor();
}

it('a removal the server will not commit keeps the next message waiting, not failed; it goes once the removal is in', async () => {
  const [a, b, c] = ['Aibek', 'Burul', 'Chinara'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [db, dc] = [await nodes.device(b), await nodes.device(c)];
  const pa = await open(a, chatId);
  const first = await say(pa.page, 'three of us');
  await readsIt(db, 'three of us');
  await readsIt(dc, 'three of us');

  world.server.controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, { status: 500, body: { error: 'internal' } }, 1000);
  await world.control('/test/chat-members', { chat_id: chatId, remove: [c] });
  await write(pa.page, 'not for Chinara');
  const page = hooks(pa.page);
  await until('the message kept in the outbox', async () => (await page.queued()).length === 1);
  expect((await page.items(chatId)).find((item) => item.text === 'not for Chinara')).toMatchObject({ seq: 0, status: 'sending' });
  expect(await tile(pa.page, 'not for Chinara').locator('.meta.failed').count()).toBe(0);
  // After a short while the row says what it waits for.
  const waitNote = tile(pa.page, 'not for Chinara').getByText('Waiting for the chat\'s members to be updated');
  await waitNote.waitFor();
  expect(world.stored(chatId).filter((m) => isSealed(m))).toHaveLength(1);
  await nodes.handOver(dc, chatId, first);
  expect(shownTexts(dc)).not.toContain('not for Chinara');

  // The server takes commits again: the removal goes in, then the message, with nobody touching it.
  world.server.controls.clearRest();
  await readsIt(db, 'not for Chinara');
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
  await until('the message confirmed', async () => (await page.queued()).length === 0);
  await waitNote.waitFor({ state: 'detached' });
  await nodes.handOver(dc, chatId, first);
  expect(shownTexts(dc)).not.toContain('not for Chinara');
});

it.each([
  ['the commit that creates the group', 'POST', 'mls/commit'],
  ['the reading of the chat\'s group', 'GET', 'mls'],
] as const)('a first message whose sealing meets an internal server error (%s) waits, not failed, and goes by itself', async (_name, method, path) => {
  const [a, b] = ['Aibek', 'Burul'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b], ChatType.GROUP);
  const db = await nodes.device(b);
  const pa = await open(a, chatId);
  world.server.controls.overrideRest(method, `/v1/chats/${chatId}/${path}`, { status: 500, body: { error: 'internal' } });

  await write(pa.page, 'the first of us');
  const page = hooks(pa.page);
  await until('the message kept in the outbox', async () => (await page.queued()).length === 1);
  expect((await page.items(chatId)).find((item) => item.text === 'the first of us')).toMatchObject({ seq: 0, status: 'sending' });
  expect(await tile(pa.page, 'the first of us').locator('.meta.failed').count()).toBe(0);

  // The outbox tries again with nobody touching it: the group is made and the message read.
  await readsIt(db, 'the first of us');
  await until('the message confirmed', async () => (await page.queued()).length === 0);
  expect(isSealed(world.stored(chatId).find((m) => m.senderId === a && m.contentType !== ContentType.MLS_COMMIT))).toBe(true);
}, 60_000);

it('a removal whose pushes never reach the open page: its next message leaves the removed member out, without a word to the user', async () => {
  const [a, b, c] = ['Almaz', 'Baktygul', 'Cholpon'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [db, dc] = [await nodes.device(b), await nodes.device(c)];
  const pa = await open(a, chatId);
  const first = await say(pa.page, 'three of us');
  await readsIt(dc, 'three of us');

  // The page's socket stays up, but nothing of the change reaches it.
  world.server.controls.faults = { push: (userId) => (userId === a ? { kind: 'drop' } : undefined) };
  try {
    await world.control('/test/chat-members', { chat_id: chatId, remove: [c] });
    await write(pa.page, 'not for Cholpon');
    await readsIt(db, 'not for Cholpon');
  } finally {
    world.server.controls.faults = null;
  }
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
  await until('the message confirmed', async () => (await hooks(pa.page).queued()).length === 0);
  expect(await tile(pa.page, 'not for Cholpon').locator('.meta.failed').count()).toBe(0);
  await nodes.handOver(dc, chatId, first);
  expect(shownTexts(dc)).not.toContain('not for Cholpon');
});

it('a member offline while another removes and adds writes on reconnection in the new epoch: the added member reads it, the removed one does not', async () => {
  const [a, b, c, d] = ['Azamat', 'Bermet', 'Chingiz', 'Dilnoza'].map((name) => world.addUser(name));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, dc, dd] = [await nodes.device(a), await nodes.device(c), await nodes.device(d)];
  const pb = await open(b, chatId);
  const first = (await nodes.send(da, chatId, 'three of us')).seq;
  await readOn([pb.page], 'three of us');
  await readsIt(dc, 'three of us');
  await say(pb.page, 'Bermet is here');

  const page = hooks(pb.page);
  await pb.context.setOffline(true);
  // The emulation leaves an open socket alone: the server drops it.
  await world.control('/test/drop-sockets', { user_id: b });
  await until('Bermet offline', async () => !(await page.connected()));
  await world.control('/test/chat-members', { chat_id: chatId, remove: [c], add: [d] });
  await nodes.send(da, chatId, 'Chingiz out, Dilnoza in');
  await readsIt(dd, 'Chingiz out, Dilnoza in');

  await write(pb.page, 'Bermet is back');
  await pb.context.setOffline(false);
  await readsIt(dd, 'Bermet is back');
  await readsIt(da, 'Bermet is back');
  expect((await page.items(chatId)).find((item) => item.text === 'Bermet is back')?.status).not.toBe('failed');
  await nodes.handOver(dc, chatId, first);
  expect(shownTexts(dc)).not.toContain('Bermet is back');
});

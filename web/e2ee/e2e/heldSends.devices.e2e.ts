// A change of members that has not reached the chat's group yet: whatever the server answers, a
// removed device opens nothing sealed after its removal; the held message goes once the group is
// in line. Devices in this process against the fake delivery service.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { create } from '@bufbuild/protobuf';
import { ChatType, ContentType, E2eeHeld, MemberRole, MessageNewSchema } from '../../session';
import { apiError } from '../../../tests/server/http';
import { groupWorldOf } from '../../../tests/server/groups';
import { restAs } from '../../../tests/server/restCaller';
import { groupIdOf } from '../identity';
import { repeatNextCommit, startDeviceWorld, textOf, until, type DeviceWorld, type TestDevice } from './devices';

let world: DeviceWorld;
beforeEach(async () => {
  world = await startDeviceWorld();
});
afterEach(async () => world.stop());

async function changeMembers(chatId: string, change: { add?: string[]; remove?: string[] }): Promise<void> {
  const response = await fetch(`${world.server.url}/test/chat-members`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ chat_id: chatId, ...change }),
  });
  expect(response.ok).toBe(true);
}

const texts = (device: TestDevice) => [...device.shown.values()].map(textOf);

async function threeOfUs(type = ChatType.GROUP) {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], type);
  const [da, db, dc] = [await world.device(a), await world.device(b), await world.device(c)];
  const first = await world.send(da, chatId, 'three of us');
  await until(() => db.shown.has(first.seq) && dc.shown.has(first.seq));
  return { ids: { a, b, c }, chatId, da, db, dc, first: first.seq };
}

it.each([
  ['every commit answers 500', 'commit 500'],
  ['the commit is refused with a 409 of another code', 'commit 409'],
  ['the commit is lost on the network', 'commit lost'],
  ['the member list cannot be read', 'list 500'],
] as const)('a removal that cannot be committed holds the next message back until it can: %s', async (_name, fault) => {
  const { ids, chatId, da, db, dc, first } = await threeOfUs();
  const released: string[] = [];
  da.manager.onReleased = (id) => released.push(id);
  const controls = world.server.controls;
  const postCommit = da.manager.deps.api.postCommit;
  if (fault === 'commit 500') controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, { status: 500, body: { error: 'internal' } }, 1000);
  if (fault === 'commit 409') controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, apiError(409, 'conflict', 'busy'), 1000);
  if (fault === 'list 500') controls.overrideRest('GET', `/v1/chats/${chatId}/mls`, { status: 500, body: { error: 'internal' } }, 1000);
  if (fault === 'commit lost') da.manager.deps.api.postCommit = () => Promise.reject(new TypeError('Failed to fetch'));

  await changeMembers(chatId, { remove: [ids.c] });
  await expect(world.send(da, chatId, 'not for Cholpon')).rejects.toBeInstanceOf(E2eeHeld);
  // Held again while the server still fails, however often it is tried.
  await expect(world.send(da, chatId, 'not for Cholpon')).rejects.toBeInstanceOf(E2eeHeld);
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('not for Cholpon');
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS)).toHaveLength(1);
  expect(released).toEqual([]);

  // The server recovers: the re-check, retried on its own, commits the removal and releases the chat.
  controls.clearRest();
  da.manager.deps.api.postCommit = postCommit;
  await until(() => released.includes(chatId), 20_000);
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
  const sent = await world.send(da, chatId, 'not for Cholpon');
  await until(() => db.shown.has(sent.seq));
  expect(textOf(db.shown.get(sent.seq))).toBe('not for Cholpon');
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('not for Cholpon');
});

it('a failed Add alone does not hold the message back; the new member reads what follows once it is in', async () => {
  const { chatId, da, db, first } = await threeOfUs();
  const e = world.addUser('Emil');
  const de = await world.device(e);
  world.server.controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, { status: 500, body: { error: 'internal' } });
  await changeMembers(chatId, { add: [e] });
  const sent = await world.send(da, chatId, 'before Emil is in');
  await until(() => db.shown.has(sent.seq));
  expect(da.logs.some((line) => line.startsWith(`reconcile ${chatId}`))).toBe(true);

  const next = await world.send(da, chatId, 'Emil is in');
  await until(() => de.shown.has(next.seq));
  expect(texts(de)).not.toContain('three of us');
  expect(first).toBeLessThan(next.seq);
});

it('a removal the server stored, its answer lost and the repeated request refused as stale, stays: the remover reads what followed it', async () => {
  const { ids, chatId, da, db, dc, first } = await threeOfUs();
  let between = 0;
  // Bakyt writes in the epoch the removal began while the answer is lost; the browser repeats the request.
  repeatNextCommit(da, async () => void (between = (await world.send(db, chatId, 'Bakyt after the removal')).seq));
  await changeMembers(chatId, { remove: [ids.c] });
  const sent = await world.send(da, chatId, 'Aida after the removal');

  await until(() => da.shown.has(between) && db.shown.has(sent.seq));
  expect(textOf(da.shown.get(between))).toBe('Bakyt after the removal');
  expect(textOf(db.shown.get(sent.seq))).toBe('Aida after the removal');
  // Aida's device kept its commit: no join of its own after it.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT && m.senderId === ids.a)).toHaveLength(2);
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('Bakyt after the removal');
});

it('a removal the server stored whose answer was lost on the network stays pending while the rows cannot be read: the remover reads what followed it', async () => {
  const { ids, chatId, da, db, dc, first } = await threeOfUs();
  const postCommit = da.manager.deps.api.postCommit;
  da.manager.deps.api.postCommit = async (...args) => {
    da.manager.deps.api.postCommit = postCommit;
    // Aida's realtime connection is down: the commit's echo does not reach her, nor can she read the rows.
    da.deaf = true;
    da.realtime.stop();
    expect((await postCommit(...args)).ok).toBe(true);
    throw new TypeError('fetch failed'); // the answer is lost
  };
  await changeMembers(chatId, { remove: [ids.c] });
  await expect(world.send(da, chatId, 'Aida after the removal')).rejects.toBeInstanceOf(E2eeHeld);
  const between = (await world.send(db, chatId, 'Bakyt after the removal')).seq;
  // The held chat is re-checked on its own while the connection is still down.
  const reconciles = () => da.logs.filter((line) => line.startsWith(`reconcile ${chatId}`)).length;
  await until(() => reconciles() >= 2);

  da.deaf = false;
  da.realtime.start();
  await until(() => da.shown.has(between) || da.logs.some((line) => line.startsWith(`message ${chatId} ${between}`)));
  expect(textOf(da.shown.get(between))).toBe('Bakyt after the removal');
  const sent = await world.send(da, chatId, 'Aida after the removal');
  await until(() => db.shown.has(sent.seq));
  expect(textOf(db.shown.get(sent.seq))).toBe('Aida after the removal');
  // Aida's device kept its commit: no join of its own after it.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT && m.senderId === ids.a)).toHaveLength(2);
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('Bakyt after the removal');
});

it('a member whose connection was down catches up before its first send: the new member reads it, the removed one does not', async () => {
  const { ids, chatId, da, db, dc, first } = await threeOfUs();
  const d = world.addUser('Dinara');
  const dd = await world.device(d);
  // Bakyt's group is freshly in line: nothing but the reconnection says it is not any more.
  await world.send(db, chatId, 'Bakyt was here');
  db.realtime.stop();
  await until(() => !db.realtime.connected);

  await changeMembers(chatId, { remove: [ids.c], add: [d] });
  const changed = await world.send(da, chatId, 'Cholpon out, Dinara in');
  await until(() => dd.shown.has(changed.seq));

  db.realtime.start();
  await until(() => db.realtime.connected);
  // Sent once, as it comes out of the manager: the server refuses a message of a past epoch.
  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: new TextEncoder().encode('Bakyt is back'), contentType: ContentType.TEXT });
  const reply = await db.realtime.request({ case: 'messageNew', value: await db.manager.seal(message) });
  expect(reply.payload.case).toBe('ack');
  const seq = Number(reply.payload.case === 'ack' ? reply.payload.value.seq : 0);
  await until(() => dd.shown.has(seq) && da.shown.has(seq));
  expect(textOf(dd.shown.get(seq))).toBe('Bakyt is back');
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('Bakyt is back');
});

it('the server refuses an application message sealed in a past epoch, and takes a repeat of a stored one', async () => {
  const { ids, chatId, da, db } = await threeOfUs();
  const message = create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: new TextEncoder().encode('late'), contentType: ContentType.TEXT });
  const early = await db.manager.seal(message);
  const stored = await db.realtime.request({ case: 'messageNew', value: early });
  expect(stored.payload.case).toBe('ack');
  await changeMembers(chatId, { remove: [ids.c] });
  await world.send(da, chatId, 'removal committed');

  const again = await db.realtime.request({ case: 'messageNew', value: early });
  expect(again.payload.case === 'ack' && again.payload.value.seq).toBe(stored.payload.case === 'ack' && stored.payload.value.seq);
  const stale = create(MessageNewSchema, { ...early, clientMsgId: crypto.randomUUID() });
  await expect(db.realtime.request({ case: 'messageNew', value: stale })).rejects.toMatchObject({ code: 'mls_stale' });
});

it('a removal whose pushes never reach a connected device: its next message waits for the removal to be committed', async () => {
  const { ids, chatId, da, db, dc, first } = await threeOfUs();
  // Bakyt's group is freshly in line; his socket stays up, but nothing of the change reaches it.
  await world.send(db, chatId, 'Bakyt was here');
  world.server.controls.faults = { push: (userId) => (userId === ids.b ? { kind: 'drop' } : undefined) };
  await changeMembers(chatId, { remove: [ids.c] });
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(true);

  const sent = await world.send(db, chatId, 'not for Cholpon');
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('not for Cholpon');
  await until(() => da.shown.has(sent.seq));
  expect(textOf(da.shown.get(sent.seq))).toBe('not for Cholpon');
});

it('a change heard while the own commit is under way is not forgotten: the next message leaves the removed member out', async () => {
  const { ids, chatId, db, dc, first } = await threeOfUs();
  const e = world.addUser('Emil');
  await world.device(e);
  let heard = 0;
  db.realtime.on('mlsChanged', () => heard++);
  await changeMembers(chatId, { add: [e] });
  await until(() => heard === 1);

  // Bakyt commits the Add; before the server takes it, Cholpon is removed and Bakyt hears of it.
  const postCommit = db.manager.deps.api.postCommit;
  db.manager.deps.api.postCommit = async (...args) => {
    db.manager.deps.api.postCommit = postCommit;
    await changeMembers(chatId, { remove: [ids.c] });
    await until(() => heard === 2);
    return postCommit(...args);
  };
  // Sealed in the epoch of the Add, which still holds Cholpon: the server refuses it until the
  // removal is committed.
  const withEmil = await world.send(db, chatId, 'Emil is in');
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);

  const next = await world.send(db, chatId, 'not for Cholpon');
  await world.handOver(dc, chatId, first);
  expect(texts(dc)).not.toContain('Emil is in');
  expect(texts(dc)).not.toContain('not for Cholpon');
  expect(withEmil.seq).toBeLessThan(next.seq);
});

it('a member removed and added again reads the first message after the re-add', async () => {
  const { ids, chatId, da, dc, first } = await threeOfUs();
  dc.realtime.stop();
  await until(() => !dc.realtime.connected);
  await changeMembers(chatId, { remove: [ids.c] });
  await world.send(da, chatId, 'without Cholpon');
  await changeMembers(chatId, { add: [ids.c] });
  const back = await world.send(da, chatId, 'welcome back');
  expect(world.server.state.mls.welcomesOf(dc.deviceId, chatId)).toHaveLength(1);

  // The rows come before the welcome is looked at: the removal is processed first.
  dc.manager.receive(world.rows(chatId).filter((m) => Number(m.seq) > first), true);
  await until(() => dc.shown.has(back.seq));
  expect(textOf(dc.shown.get(back.seq))).toBe('welcome back');
  expect(texts(dc)).not.toContain('without Cholpon');
});

it.each([
  ['a call the device is in', 'in call'],
  ['a call ringing for the device', 'ringing'],
] as const)('a removal in a chat with %s reaches the group at once, with nobody writing', async (_name, how) => {
  const { ids, chatId, da, db, dc } = await threeOfUs();
  groupWorldOf(world.server.state).info(world.server.state.chats.chats.get(chatId)!).roles.set(ids.a, MemberRole.OWNER);
  const watch = (d: TestDevice) => {
    const list: Array<{ epoch: number; secret: Uint8Array }> = [];
    d.manager.watchCall(chatId, 'call-1', (s) => list.push(s));
    return list;
  };
  // Cholpon is in the call; Bakyt is in it too, or it rings for him.
  const ofC = watch(dc);
  const ofB = how === 'in call' ? watch(db) : [];
  if (how === 'ringing') db.manager.callHint = (id) => id === chatId;
  await until(() => ofC.length === 1 && (how === 'ringing' || ofB.length === 1));
  if (how === 'in call') expect(ofB[0].secret).toEqual(ofC[0].secret);

  const session = [...world.server.state.sessions.values()].find((s) => s.deviceId === da.deviceId)!;
  expect((await restAs(world.server, session.access)('DELETE', `/v1/groups/${chatId}/members/${ids.c}`)).status).toBe(204);
  const group = world.server.state.mls.groups.get(chatId)!;
  await until(() => !group.members.has(dc.deviceId));
  await db.manager.locked(chatId, async () => undefined); // the re-check's merge is done in its queue
  if (how === 'in call') {
    await until(() => ofB.length === 2);
    expect(ofB[1].epoch).toBe(group.epoch);
  }
  expect(await db.manager.atomic((d) => d.epoch(groupIdOf(chatId)))).toBe(group.epoch);
  expect(ofC).toHaveLength(1);
});

it('answering a call brings the group in line first', async () => {
  const { ids, chatId, db, dc } = await threeOfUs();
  await changeMembers(chatId, { remove: [ids.c] });
  expect(await db.manager.prepareCall(chatId, false)).toBe(true);
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
});

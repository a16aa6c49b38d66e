// Group membership against the fake delivery service, with devices in this process.
import { afterEach, beforeEach, expect, it } from 'vitest';
import { ChatType, ContentType, E2eeError, MemberRole, MessageNewSchema, type DbHandle } from '../../session';
import { groupWorldOf } from '../../../tests/server/groups';
import { restAs } from '../../../tests/server/restCaller';
import { create } from '@bufbuild/protobuf';
import { CallRefused } from '../calls';
import { groupIdOf } from '../identity';
import { ensureMember } from '../joinAndRead';
import { publish } from '../publishing';
import { loadTestMls, loseNextAnswer, repeatNextCommit, startDeviceWorld, textOf, until, type DeviceWorld } from './devices';

let world: DeviceWorld;
beforeEach(async () => {
  world = await startDeviceWorld();
});
afterEach(async () => world.stop());

const draft = (chatId: string, text: string) =>
  create(MessageNewSchema, { chatId, clientMsgId: crypto.randomUUID(), content: new TextEncoder().encode(text), contentType: ContentType.TEXT });

it('two devices that create the same group at once end in one group and read each other', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const [da, db] = [await world.device(a), await world.device(b)];

  const [fromA, fromB] = await Promise.all([world.send(da, chatId, 'from A'), world.send(db, chatId, 'from B')]);
  expect([fromA.sealed.contentType, fromB.sealed.contentType]).toEqual([ContentType.MLS, ContentType.MLS]);
  await until(() => da.shown.has(fromB.seq) && db.shown.has(fromA.seq));
  expect(textOf(da.shown.get(fromB.seq))).toBe('from B');
  expect(textOf(db.shown.get(fromA.seq))).toBe('from A');
  // One group: the loser of the race dropped its own and joined the winner's by its welcome.
  const group = world.server.state.mls.groups.get(chatId)!;
  expect([...group.members].sort()).toEqual([da.deviceId, db.deviceId].sort());
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('key packages are refilled to 100 only when the server holds fewer than 50', async () => {
  const a = world.addUser('Aida');
  const da = await world.device(a);
  const held = world.server.state.mls.devices.get(da.deviceId)!;
  expect(held.keyPackages.length).toBe(100);

  held.keyPackages.splice(49);
  await publish(da.manager);
  expect(held.keyPackages.length).toBe(100);

  held.keyPackages.splice(50);
  await publish(da.manager);
  expect(held.keyPackages.length).toBe(50);
});

it('without MLS on the server a chat never encrypted goes plain, a chat with a stored group refuses', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const sealedChat = world.addChat([a, b]);
  const plainChat = world.addChat([a, b], ChatType.GROUP);
  const da = await world.device(a);
  await world.device(b);
  await world.send(da, sealedChat, 'while the server had MLS');

  world.server.state.mls.enabled = false;
  const again = await da.reload();
  expect(await publish(again.manager)).toBe(false);
  const plain = draft(plainChat, 'plain');
  expect(await again.manager.seal(plain)).toBe(plain);
  await expect(again.manager.seal(draft(sealedChat, 'nope'))).rejects.toThrow(new E2eeError('server without end-to-end encryption'));
});

it('with encryption required a direct chat without MLS refuses to send, a group chat goes plain', async () => {
  world.server.state.mls.e2eRequired = true;
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const direct = world.addChat([a, b]);
  const group = world.addChat([a, b], ChatType.GROUP);
  for (const chatId of [direct, group]) {
    world.server.controls.overrideRest('GET', `/v1/chats/${chatId}/mls`, { status: 400, body: { error: 'not_encrypted' } }, 5);
  }
  const da = await world.device(a);
  await world.device(b);

  await expect(da.manager.seal(draft(direct, 'x'))).rejects.toThrow(new E2eeError('direct chat not encrypted'));
  const message = draft(group, 'y');
  expect(await da.manager.seal(message)).toBe(message);
});

it('a peer without a device keeps the chat plain for a minute; a call there is refused as outdated', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);

  const message = draft(chatId, 'plain for now');
  expect(await da.manager.seal(message)).toBe(message);
  expect(await da.manager.sendEntry(chatId, ContentType.REACTION, new TextEncoder().encode('👍'), 1)).toBe(false);
  await expect(da.manager.prepareCall(chatId, true)).rejects.toEqual(new CallRefused('outdated'));
  await expect(da.manager.prepareCall(chatId, false)).rejects.toEqual(new CallRefused('insecure'));
});

it('a plaintext decision made before another member created the group does not outlive it: the next message goes sealed', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  // Cholpon has no device yet: Aida's chat goes plain for a minute.
  const before = await world.send(da, chatId, 'before the group');
  expect(before.sealed.contentType).toBe(ContentType.TEXT);

  const dc = await world.device(c);
  // Nothing of the new group reaches Aida's open socket.
  world.server.controls.faults = { push: (userId) => (userId === a ? { kind: 'drop' } : undefined) };
  const created = await world.send(db, chatId, 'Bakyt makes the group');
  await until(() => dc.shown.has(created.seq));
  world.server.controls.faults = null;
  const after = await world.send(da, chatId, 'after the group');
  expect(after.sealed.contentType).toBe(ContentType.MLS);
  await until(() => db.shown.has(after.seq) && dc.shown.has(after.seq));
  expect(textOf(dc.shown.get(after.seq))).toBe('after the group');
});

it('a call placed while the device is still opening waits for it and runs encrypted', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);
  await world.device(b);
  await world.send(da, chatId, 'encrypted chat');

  const tab = await world.device(b, { closed: true });
  let calling: Promise<boolean> | undefined;
  const off = tab.manager.deps.status.subscribe((s) => {
    if (s.status === 'loading') calling ??= tab.manager.prepareCall(chatId, true);
  });
  expect(await tab.manager.init()).toBe(true);
  off();
  expect(await calling).toBe(true);
});

it('a call gets a secret for the current epoch and one more for every later epoch', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  await world.device(c);
  expect(await da.manager.prepareCall(chatId, true)).toBe(true);
  await until(() => world.server.state.mls.groups.get(chatId)?.members.size === 3);
  expect(await db.manager.prepareCall(chatId, false)).toBe(true);

  const secrets: Array<{ epoch: number; secret: Uint8Array }> = [];
  const stop = db.manager.watchCall(chatId, 'call-1', (s) => secrets.push(s));
  await until(() => secrets.length === 1);
  // Two more devices of C join by commits of their own: two epochs more.
  await world.device(c);
  await until(() => secrets.length === 2);
  await world.device(c);
  await until(() => secrets.length === 3);
  expect(secrets.map((s) => s.epoch)).toEqual([secrets[0].epoch, secrets[0].epoch + 1, secrets[0].epoch + 2]);
  expect(new Set(secrets.map((s) => Buffer.from(s.secret).toString('hex'))).size).toBe(3);

  // Everybody in the group derives the same secret for the same epoch.
  const mine: Array<{ epoch: number; secret: Uint8Array }> = [];
  da.manager.watchCall(chatId, 'call-1', (s) => mine.push(s));
  await until(() => mine.length === 1);
  expect(mine[0]).toEqual(secrets[2]);
  stop();
});

it('a call placed right after an administrator removes a member runs in an epoch without that member\'s device', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  groupWorldOf(world.server.state).info(world.server.state.chats.chats.get(chatId)!).roles.set(a, MemberRole.OWNER);
  const [da, db, dc] = [await world.device(a), await world.device(b), await world.device(c)];
  const first = await world.send(da, chatId, 'three of us');
  await until(() => db.shown.has(first.seq) && dc.shown.has(first.seq));

  let heard = 0;
  da.realtime.on('mlsChanged', () => heard++);
  const session = [...world.server.state.sessions.values()].find((s) => s.deviceId === da.deviceId)!;
  expect((await restAs(world.server, session.access)('DELETE', `/v1/groups/${chatId}/members/${c}`)).status).toBe(204);
  await until(() => heard > 0);
  expect(await da.manager.prepareCall(chatId, true)).toBe(true);

  const secrets: Array<{ epoch: number }> = [];
  da.manager.watchCall(chatId, 'call-1', (s) => secrets.push(s));
  await until(() => secrets.length === 1);
  const group = world.server.state.mls.groups.get(chatId)!;
  expect([...group.members].sort()).toEqual([da.deviceId, db.deviceId].sort());
  expect(secrets[0].epoch).toBe(group.epoch);
  const roster = await da.manager.atomic((d) => d.members(groupIdOf(chatId)).map((leaf) => new TextDecoder().decode(leaf.identity)));
  expect(roster.sort()).toEqual([`${a}/${da.deviceId}`, `${b}/${db.deviceId}`].sort());
});

it.each([
  ['one member swapped for another: only the system rows tell', 'swap'],
  ['a member gone without a word: only the member count tells', 'silent'],
] as const)('a change of members that no `mlsChanged` announces still reaches the group at the next send: %s', async (_name, how) => {
  const [a, b, c, e] = ['Aida', 'Bakyt', 'Cholpon', 'Emil'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db, dc, de] = [await world.device(a), await world.device(b), await world.device(c), await world.device(e)];
  const first = await world.send(da, chatId, 'three of us');
  await until(() => db.shown.has(first.seq) && dc.shown.has(first.seq));
  // B has sent before: its group counts as freshly in line.
  await world.send(db, chatId, 'me too');

  const state = world.server.state;
  const chat = state.chats.chats.get(chatId)!;
  const groups = groupWorldOf(state);
  groups.removeMember(chat, c);
  if (how === 'swap') {
    let told = 0;
    db.realtime.on('messageNew', (value) => value.message?.contentType === ContentType.SYSTEM && told++);
    groups.addMember(chat, e);
    for (const [event, target] of [['member_removed', c], ['member_added', e]]) {
      const row = groups.systemMessage(chat, a, event, { targetId: target });
      world.server.realtime.push(chat.members, { case: 'messageNew', value: { message: row } });
    }
    await until(() => told === 2);
  } else {
    // Nothing comes live: the page learns the new count with its next sync.
    db.loadChats();
  }
  const next = await world.send(db, chatId, 'after the change');
  const expected = how === 'swap' ? [da, db, de] : [da, db];
  expect([...state.mls.groups.get(chatId)!.members].sort()).toEqual(expected.map((d) => d.deviceId).sort());
  await until(() => da.shown.has(next.seq));
  if (how === 'swap') await until(() => de.shown.has(next.seq));
});

it('a row saying the members changed, received with the others, has the group re-checked before the next send', async () => {
  const [a, b] = ['Aida', 'Bakyt'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b], ChatType.GROUP);
  const da = await world.device(a);
  await world.device(b);
  await world.send(da, chatId, 'two of us');
  expect(da.manager.state.chats.peek(chatId)?.group.kind).toBe('inLine');

  const chat = world.server.state.chats.chats.get(chatId)!;
  const row = groupWorldOf(world.server.state).systemMessage(chat, a, 'member_added', { targetId: b });
  da.manager.receive([row], true);
  expect(da.manager.state.chats.peek(chatId)?.group.kind).toBe('stale');
});

it('an external join whose commit the server never took is undone on the device, and the next start joins', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);
  await world.device(b);
  await world.send(da, chatId, 'group made');

  world.server.controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, { status: 500, body: { error: 'internal' } });
  const late = await world.device(b);
  const hasGroup = () => late.manager.atomic((d) => d.hasGroup(groupIdOf(chatId)));
  await until(() => late.logs.some((line) => line.startsWith(`join ${chatId}`)));
  expect(await hasGroup()).toBe(false);
  expect(world.server.state.mls.groups.get(chatId)!.members.has(late.deviceId)).toBe(false);

  await late.manager.start();
  await until(() => world.server.state.mls.groups.get(chatId)!.members.has(late.deviceId));
  expect(await hasGroup()).toBe(true);
});

it.each([
  ['the repeated request refused as stale', 'repeat'],
  ['no answer at all', 'no answer'],
] as const)('an external join the server stored, its answer lost (%s), stays: the device reads what followed it', async (_name, fault) => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  const da = await world.device(a);
  await world.device(b);
  await world.send(da, chatId, 'group made');

  const late = await world.device(b, { closed: true });
  let between = 0;
  // Aida writes in the epoch the join began while its answer is lost; the browser repeats the
  // request, or the page hears only that the network failed.
  const aidaWrites = async () => void (between = (await world.send(da, chatId, 'Aida after the join')).seq);
  if (fault === 'repeat') repeatNextCommit(late, aidaWrites);
  else loseNextAnswer(late, aidaWrites);
  expect(await late.manager.init()).toBe(true);
  late.realtime.start();
  await until(() => late.realtime.connected);
  await late.manager.start();

  await until(() => between > 0 && (late.shown.has(between) || late.logs.some((line) => line.startsWith(`message ${chatId} ${between}`))));
  expect(textOf(late.shown.get(between))).toBe('Aida after the join');
  // One join: the device kept the one the server stored.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT && m.senderId === b)).toHaveLength(1);
});

it('a group the server accepted stays when its merge cannot be stored: the echo of the commit merges it', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b]);
  let armed = false;
  // Fails the first write that deletes a stored record of the module: the merge of the pending commit.
  const wrapDb = (db: DbHandle): DbHandle => ({
    ...db,
    write: (stores, fn) => {
      let deletes = false;
      fn({ put: () => undefined, del: (store) => void (deletes ||= store === 'mls') });
      if (armed && deletes) {
        armed = false;
        return Promise.reject(new Error('disk full'));
      }
      return db.write(stores, fn);
    },
  });
  const da = await world.device(a, { wrapDb });
  const db = await world.device(b);
  armed = true;

  await expect(world.send(da, chatId, 'lost with the merge')).rejects.toThrow('disk full');
  const sent = await world.send(da, chatId, 'after the echo');
  await until(() => db.shown.has(sent.seq));
  expect(textOf(db.shown.get(sent.seq))).toBe('after the echo');
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('the creator whose commit was stored but never answered keeps the group: it reads what the others wrote in it, and writes on', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db, dc] = [await world.device(a), await world.device(b), await world.device(c)];
  const postCommit = da.manager.deps.api.postCommit;
  da.manager.deps.api.postCommit = async (...args) => {
    da.manager.deps.api.postCommit = postCommit;
    // The network goes with the answer, and comes back only after Bakyt wrote.
    da.realtime.stop();
    await postCommit(...args);
    throw new TypeError('Failed to fetch');
  };
  await expect(world.send(da, chatId, 'lost with the answer')).rejects.toThrow('Failed to fetch');

  const fromBakyt = await world.send(db, chatId, 'Bakyt writes in the new group');
  da.realtime.start();
  await until(() => da.realtime.connected);
  // What the engine's sync brings at the reconnection: the chat's rows.
  da.manager.receive(world.rows(chatId), false);
  await until(() => da.shown.has(fromBakyt.seq));
  expect(textOf(da.shown.get(fromBakyt.seq))).toBe('Bakyt writes in the new group');
  const again = await world.send(da, chatId, 'Aida again');
  await until(() => dc.shown.has(again.seq));
  expect(textOf(dc.shown.get(again.seq))).toBe('Aida again');
  // One group, made once: no join of the creator's own after the lost answer.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('the creator whose commit was stored, its answer lost and the repeated request refused as stale, keeps the group and reads what was written in it', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  let between = 0;
  // Bakyt writes in the new group while the answer is lost; the browser repeats the request.
  repeatNextCommit(da, async () => void (between = (await world.send(db, chatId, 'Bakyt in the new group')).seq));
  const sent = await world.send(da, chatId, 'Aida made the group');

  await until(() => da.shown.has(between) && db.shown.has(sent.seq));
  expect(textOf(da.shown.get(between))).toBe('Bakyt in the new group');
  expect(textOf(db.shown.get(sent.seq))).toBe('Aida made the group');
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('the creator whose commit was stored, its answer lost and the repeated request refused as stale while the rows cannot be read, keeps the group', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  const postCommit = da.manager.deps.api.postCommit;
  let between = 0;
  da.manager.deps.api.postCommit = async (...args) => {
    da.manager.deps.api.postCommit = postCommit;
    // Aida's realtime connection is down: neither the commit's echo nor the chat's rows reach her.
    da.realtime.stop();
    expect((await postCommit(...args)).ok).toBe(true);
    between = (await world.send(db, chatId, 'Bakyt in the new group')).seq;
    // The answer is lost; the browser repeats the request, which the server finds stale.
    return postCommit(...args);
  };
  await expect(world.send(da, chatId, 'Aida made the group')).rejects.toThrow();

  da.realtime.start();
  await until(() => da.realtime.connected);
  const sent = await world.send(da, chatId, 'Aida made the group');
  await until(() => da.shown.has(between) || da.logs.some((line) => line.startsWith(`message ${chatId} ${between}`)));
  expect(textOf(da.shown.get(between))).toBe('Bakyt in the new group');
  await until(() => db.shown.has(sent.seq));
  expect(textOf(db.shown.get(sent.seq))).toBe('Aida made the group');
  // One group, made once: no join of the creator's own after the lost answer.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('a creator whose commit the server refused, handed the winner\'s commit before its welcome, joins by the welcome and reads the first message', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b], ChatType.GROUP);
  const [da, db] = [await world.device(a), await world.device(b)];
  world.server.controls.overrideRest('POST', `/v1/chats/${chatId}/mls/commit`, { status: 500, body: { error: 'internal' } });
  await expect(world.send(da, chatId, 'refused with the group')).rejects.toThrow();
  // Aida's device keeps its own group, unconfirmed; Bakyt's group reaches it as rows, its welcome only later.
  expect(await da.manager.atomic((d) => d.hasGroup(groupIdOf(chatId)))).toBe(true);
  world.server.controls.faults = { push: (userId, payload) => (userId === a && payload.case === 'mlsWelcome' ? { kind: 'drop' } : undefined) };
  da.deaf = true;
  const first = await world.send(db, chatId, 'Bakyt made the group');
  await world.handOver(da, chatId);
  await until(() => da.shown.has(first.seq) || da.logs.some((line) => line.startsWith(`message ${chatId} ${first.seq}`)));
  expect(textOf(da.shown.get(first.seq))).toBe('Bakyt made the group');
  // Joined by the welcome: no commit of Aida's own.
  expect(world.rows(chatId).filter((m) => m.contentType === ContentType.MLS_COMMIT)).toHaveLength(1);
});

it('a welcome that cannot be stored stays on the server: the next start joins by it and reads what was sealed before', async () => {
  const a = world.addUser('Aida');
  const b = world.addUser('Bakyt');
  const chatId = world.addChat([a, b], ChatType.GROUP);
  let full = false;
  const wrapDb = (db: DbHandle): DbHandle => ({ ...db, write: (stores, fn) => (full ? Promise.reject(new Error('disk full')) : db.write(stores, fn)) });
  const da = await world.device(a);
  const db = await world.device(b, { wrapDb });

  full = true;
  const first = await world.send(da, chatId, 'sealed for the welcome');
  await until(() => db.logs.some((line) => line.startsWith('welcome')));
  await until(() => world.rows(chatId).length === 2);
  for (let i = 0; i < 3; i++) await db.manager.locked(chatId, async () => undefined);
  expect(world.server.state.mls.welcomesOf(db.deviceId, chatId)).toHaveLength(1);

  // The disk has room again; the next opening of the connection starts the manager.
  full = false;
  await db.manager.start();
  await until(() => db.shown.has(first.seq));
  expect(textOf(db.shown.get(first.seq))).toBe('sealed for the welcome');
  expect(world.server.state.mls.welcomesOf(db.deviceId, chatId)).toHaveLength(0);
});

it('a member removed from the group opens nothing after it, even when handed the removal commit and the next message', async () => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db, dc] = [await world.device(a), await world.device(b), await world.device(c)];
  const first = await world.send(da, chatId, 'three of us');
  await until(() => db.shown.has(first.seq) && dc.shown.has(first.seq));

  // An administrator removes C: the next sender's device commits the removal before it seals.
  const response = await fetch(`${world.server.url}/test/chat-members`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ chat_id: chatId, remove: [c] }),
  });
  expect(response.ok).toBe(true);
  const next = await world.send(db, chatId, 'two of us');
  expect(world.server.state.mls.groups.get(chatId)!.members.has(dc.deviceId)).toBe(false);
  await until(() => da.shown.has(next.seq));
  expect(textOf(da.shown.get(next.seq))).toBe('two of us');

  // The server no longer delivers to C; a server that did would still get nothing opened.
  const after = world.rows(chatId).filter((m) => Number(m.seq) > first.seq);
  expect(after.map((m) => m.contentType)).toEqual([ContentType.MLS_COMMIT, ContentType.MLS]);
  dc.manager.receive(after, true);
  const hasGroup = () => dc.manager.atomic((d) => d.hasGroup(groupIdOf(chatId)));
  for (let tries = 0; (await hasGroup()) && tries < 200; tries++) await new Promise((resolve) => setTimeout(resolve, 25));
  expect(await hasGroup()).toBe(false);
  expect(dc.manager.decrypted(chatId, next.seq)).toBeNull();
  expect(dc.shown.has(next.seq)).toBe(false);
  const [row] = dc.manager.view([after[1]]);
  expect(row.contentType).toBe(ContentType.MLS);
  expect(textOf(row)).not.toContain('two of us');
});

it.each([
  ['a welcome', 'welcome'],
  ['a group info for an external join', 'groupInfo'],
] as const)('%s of another chat\'s group, handed out in a shared chat, leaves that group alone', async (_name, handed) => {
  const [a, b, m] = ['Aida', 'Bakyt', 'Mallory'].map((n) => world.addUser(n));
  const ours = world.addChat([a, b]);
  const shared = world.addChat([a, m]);
  const [da, db, dm] = [await world.device(a), await world.device(b), await world.device(m)];
  await world.send(da, ours, 'ours');

  // Mallory builds a group under the id of Aida and Bakyt's group, and hands its welcome or group
  // info to Aida as if it were for the group of the chat they share.
  const [packageOfA] = await dm.manager.deps.api.claim(shared, [da.deviceId]);
  const forged = await dm.manager.atomic((d) => {
    d.createGroup(groupIdOf(ours));
    const fake = d.commit(groupIdOf(ours), handed === 'welcome' ? [packageOfA.keyPackage] : [], []);
    d.createGroup(groupIdOf(shared));
    const real = d.commit(groupIdOf(shared), [], []);
    return handed === 'welcome' ? { commit: real.commit, welcome: fake.welcome, groupInfo: real.groupInfo } : { commit: real.commit, groupInfo: fake.groupInfo };
  });
  const answer = await dm.manager.deps.api.postCommit(shared, forged, handed === 'welcome' ? [da.deviceId] : []);
  expect(answer.ok).toBe(true);
  await da.manager.locked(shared, () => ensureMember(da.manager, shared));

  const after = await world.send(db, ours, 'still ours');
  await until(() => da.shown.has(after.seq));
  expect(textOf(da.shown.get(after.seq))).toBe('still ours');
});

it.each([
  ['a package of another member\'s device', 'other device'],
  ['a package with the device\'s name and another signature key', 'other key'],
] as const)('a claimed key package that is not the listed device\'s is never added: %s', async (_name, forgery) => {
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => world.addUser(n));
  const chatId = world.addChat([a, b, c], ChatType.GROUP);
  const [da, db, dc] = [await world.device(a), await world.device(b), await world.device(c)];
  const impostor = async () => {
    const mls = await loadTestMls();
    const device = new mls.WebDevice(new TextEncoder().encode(`${b}/${db.deviceId}`), undefined, [], []);
    return device.keyPackages(1)[0];
  };
  const forged = forgery === 'other device' ? (await dc.manager.atomic((d) => d.keyPackages(1)))[0] : await impostor();
  const held = world.server.state.mls.devices.get(db.deviceId)!;
  held.keyPackages.splice(0, held.keyPackages.length, forged);
  held.lastResort = null;

  await world.send(da, chatId, 'to whoever is really here');
  // Every leaf is a real device under its own name and key (B may still join by itself), each once.
  const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString('hex');
  const realKeys = new Map<string, string>();
  for (const d of [da, db, dc]) realKeys.set(`${d.userId}/${d.deviceId}`, hex(await d.manager.atomic((device) => device.publicKey())));
  const members = await da.manager.atomic((d) => d.members(groupIdOf(chatId)));
  const leaves = members.map((leaf) => [new TextDecoder().decode(leaf.identity), hex(leaf.signatureKey)]);
  expect(leaves.every(([identity, key]) => realKeys.get(identity) === key)).toBe(true);
  expect(new Set(leaves.map(([identity]) => identity)).size).toBe(leaves.length);
  expect(da.logs.some((line) => line.startsWith(`key package of another device ${chatId} ${db.deviceId}`))).toBe(true);
});

// Groups over HTTP: creation with members, who may change roles and remove whom, invite links,
// leaving and deleting, and the pushes that tell people their membership changed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fromBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import { userWorldOf } from './userWorld';
import type { Connection } from './realtime';
import { restAs } from './restCaller';
import { EnvelopeSchema, type Envelope } from './wire';

/** A socket-less connection of the user: what is pushed to it lands in `frames`. */
function listen(server: FakeServer, userId: string): Envelope[] {
  const frames: Envelope[] = [];
  const socket = { OPEN: 1, readyState: 1, send: (data: Uint8Array) => frames.push(fromBinary(EnvelopeSchema, data)), terminate: () => undefined };
  const session = [...server.state.sessions.values()].find((s) => s.userId === userId)!;
  server.realtime.connections.add({ socket, session, received: [] } as unknown as Connection);
  return frames;
}

const memberships = (frames: Envelope[]) =>
  frames.flatMap((f) => (f.payload.case === 'chatMembership' ? [{ chat: f.payload.value.chatId, member: f.payload.value.member, deleted: f.payload.value.deleted }] : []));
const systemEvents = (frames: Envelope[]) =>
  frames.flatMap((f) => (f.payload.case === 'messageNew' && f.payload.value.message?.contentType === 6 ? [JSON.parse(new TextDecoder().decode(f.payload.value.message.content)).event] : []));

async function world() {
  const server = await startFakeServer();
  const people = ['Owner', 'Aibek', 'Bermet', 'Chyngyz', 'Dana'].map((name) => {
    const user = server.state.addUser({ name });
    return { ...user, token: server.state.issueSession(user.id).access_token };
  });
  const [owner, a, b, c, d] = people;
  const as = (person: { token: string }) => restAs(server, person.token);
  return { server, owner, a, b, c, d, as };
}

test('a group is created with its members; the owner promotes and removes, an admin removes only plain members', async () => {
  const { server, owner, a, b, c, as } = await world();
  try {
    const heardByB = listen(server, b.id);
    const created = await as(owner)('POST', '/v1/groups/', { type: 'group', title: 'Hike', description: 'Sunday', member_ids: [a.id, b.id, c.id] });
    assert.equal(created.status, 200);
    const chatId = created.body.id;
    assert.deepEqual([created.body.title, created.body.description, created.body.my_role, created.body.member_count], ['Hike', 'Sunday', 'MEMBER_ROLE_OWNER', 4]);
    assert.deepEqual(memberships(heardByB), [{ chat: chatId, member: true, deleted: false }]);

    assert.equal((await as(a)('PUT', `/v1/groups/${chatId}/members/${b.id}/role`, { role: 'admin' })).status, 403, 'only the owner changes roles');
    assert.equal((await as(owner)('PUT', `/v1/groups/${chatId}/members/${a.id}/role`, { role: 'admin' })).status, 204);
    assert.equal((await as(owner)('PUT', `/v1/groups/${chatId}/members/${b.id}/role`, { role: 'admin' })).status, 204);
    assert.equal((await as(a)('DELETE', `/v1/groups/${chatId}/members/${b.id}`)).status, 403, 'an admin cannot remove another admin');
    assert.equal((await as(a)('DELETE', `/v1/groups/${chatId}/members/${owner.id}`)).status, 403, 'nor the owner');
    assert.equal((await as(owner)('DELETE', `/v1/groups/${chatId}/members/${owner.id}`)).status, 403, 'nobody removes himself');
    assert.equal((await as(a)('DELETE', `/v1/groups/${chatId}/members/${c.id}`)).status, 204, 'an admin removes a plain member');
    assert.equal((await as(owner)('DELETE', `/v1/groups/${chatId}/members/${b.id}`)).status, 204, 'the owner removes an admin');
    assert.deepEqual(memberships(heardByB).at(-1), { chat: chatId, member: false, deleted: false });

    const members = await as(owner)('GET', `/v1/groups/${chatId}/members`);
    assert.deepEqual(
      members.body.members.map((m: { user: { id: string }; role: string }) => [m.user.id, m.role]),
      [[owner.id, 'MEMBER_ROLE_OWNER'], [a.id, 'MEMBER_ROLE_ADMIN']],
    );
    assert.equal((await as(c)('GET', `/v1/groups/${chatId}/members`)).status, 404, 'a removed member sees nothing');
    assert.deepEqual(systemEvents(heardByB), ['member_added', 'member_added', 'role_changed', 'role_changed', 'member_removed']);
  } finally {
    await server.close();
  }
});

test('people who let only their contacts add them are named in the reply and stay out, unless the adder is a contact', async () => {
  const { server, owner, a, b, as } = await world();
  try {
    const people = userWorldOf(server.state);
    const contactsOnly = { last_seen_visibility: 'everyone', group_add_visibility: 'contacts' };
    people.privacy.set(a.id, contactsOnly);
    people.privacy.set(b.id, contactsOnly);
    people.contacts.set(a.id, [{ phone: '', name: 'Boss', userId: owner.id }]);
    const created = await as(owner)('POST', '/v1/groups/', { type: 'group', title: 'Team', member_ids: [a.id, b.id] });
    assert.deepEqual(created.body.invite_required_user_ids, [b.id]);
    assert.equal(created.body.member_count, 2);
    const added = await as(owner)('POST', `/v1/groups/${created.body.id}/members`, { user_ids: [b.id] });
    assert.deepEqual(added.body, { invite_required_user_ids: [b.id] });
  } finally {
    await server.close();
  }
});

test('an invite link previews and joins; a reset link stops the old code; members see "member"', async () => {
  const { server, owner, a, d, as } = await world();
  try {
    const chatId = (await as(owner)('POST', '/v1/groups/', { type: 'channel', title: 'News', member_ids: [a.id] })).body.id;
    assert.equal((await as(owner)('GET', `/v1/groups/${chatId}/invite`)).status, 404, 'no link yet');
    assert.equal((await as(a)('POST', `/v1/groups/${chatId}/invite`)).status, 403, 'subscribers make no links');
    const first = (await as(owner)('POST', `/v1/groups/${chatId}/invite`)).body.code;
    assert.equal((await as(owner)('GET', `/v1/groups/${chatId}/invite`)).body.code, first);

    assert.equal((await as(owner)('DELETE', `/v1/groups/${chatId}/invite`)).status, 204);
    const code = (await as(owner)('POST', `/v1/groups/${chatId}/invite`)).body.code;
    assert.notEqual(code, first);
    assert.equal((await as(d)('GET', `/v1/groups/invite/${first}`)).status, 404);
    assert.equal((await as(d)('POST', `/v1/groups/join/${first}`)).status, 404);

    const preview = await as(d)('GET', `/v1/groups/invite/${encodeURIComponent(code)}`);
    assert.deepEqual([preview.body.title, preview.body.type, preview.body.member_count, preview.body.member ?? false], ['News', 'CHAT_TYPE_CHANNEL', 2, false]);
    const joined = await as(d)('POST', `/v1/groups/join/${encodeURIComponent(code)}`);
    assert.deepEqual([joined.status, joined.body.id, joined.body.my_role], [200, chatId, 'MEMBER_ROLE_MEMBER']);
    assert.equal((await as(d)('GET', `/v1/groups/invite/${code}`)).body.member, true);
  } finally {
    await server.close();
  }
});

test('editing is for admins; the owner cannot leave but deletes the group for everyone', async () => {
  const { server, owner, a, as } = await world();
  try {
    const chatId = (await as(owner)('POST', '/v1/groups/', { type: 'group', title: 'Old', member_ids: [a.id] })).body.id;
    assert.equal((await as(a)('PATCH', `/v1/groups/${chatId}/`, { title: 'Mine', description: '' })).status, 403);
    assert.equal((await as(owner)('PATCH', `/v1/groups/${chatId}/`, { title: ' ', description: '' })).status, 400);
    assert.equal((await as(owner)('PATCH', `/v1/groups/${chatId}/`, { title: 'x'.repeat(65), description: '' })).status, 400);
    const edited = await as(owner)('PATCH', `/v1/groups/${chatId}/`, { title: 'New', description: 'About' });
    assert.deepEqual([edited.body.title, edited.body.description], ['New', 'About']);

    assert.equal((await as(owner)('POST', `/v1/groups/${chatId}/leave`)).status, 400);
    const heardByA = listen(server, a.id);
    assert.equal((await as(a)('DELETE', `/v1/groups/${chatId}/`)).status, 403);
    assert.equal((await as(owner)('DELETE', `/v1/groups/${chatId}/`)).status, 204);
    assert.deepEqual(memberships(heardByA), [{ chat: chatId, member: false, deleted: true }]);
    assert.equal(server.state.chats.chats.has(chatId), false);
  } finally {
    await server.close();
  }
});

test('with MLS on, every member hears `mlsChanged` when someone is added, removed, leaves or joins by a link', async () => {
  const { server, owner, a, b, c, d, as } = await world();
  try {
    server.state.mls.enabled = true;
    const heard = new Map([owner, a, b, c, d].map((p) => [p.id, listen(server, p.id)]));
    const changed = (userId: string) => heard.get(userId)!.filter((f) => f.payload.case === 'mlsChanged').length;
    const counts = () => [owner, a, b, c, d].map((p) => changed(p.id));
    const chatId = (await as(owner)('POST', '/v1/groups/', { type: 'group', title: 'Hike', member_ids: [a.id] })).body.id;
    const before = counts();

    await as(owner)('POST', `/v1/groups/${chatId}/members`, { user_ids: [b.id, c.id] });
    // Two people added: each addition tells everyone who is a member after it.
    assert.deepEqual(counts().map((n, i) => n - before[i]), [2, 2, 2, 1, 0]);
    const added = counts();
    await as(owner)('DELETE', `/v1/groups/${chatId}/members/${c.id}`);
    assert.deepEqual(counts().map((n, i) => n - added[i]), [1, 1, 1, 0, 0], 'the removed member is not told');
    const removed = counts();
    await as(b)('POST', `/v1/groups/${chatId}/leave`);
    assert.deepEqual(counts().map((n, i) => n - removed[i]), [1, 1, 0, 0, 0]);
    const left = counts();
    const code = (await as(owner)('POST', `/v1/groups/${chatId}/invite`)).body.code;
    await as(d)('POST', `/v1/groups/join/${code}`);
    assert.deepEqual(counts().map((n, i) => n - left[i]), [1, 1, 0, 0, 1]);

    server.state.mls.enabled = false;
    const off = counts();
    await as(owner)('DELETE', `/v1/groups/${chatId}/members/${d.id}`);
    assert.deepEqual(counts(), off, 'a server without MLS says nothing of it');
  } finally {
    await server.close();
  }
});

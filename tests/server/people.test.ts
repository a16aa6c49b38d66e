// The fake server's per-user state that the chat list's tests lean on: chat flags, a deleted chat
// coming back with a new message, folders with their version and push, the user search and contacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { fromBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import { restAs } from './restCaller';
import { EnvelopeSchema, type Envelope } from './wire';

async function world() {
  const server = await startFakeServer();
  const me = server.state.addUser({ name: 'Aida', phone: '+996555000111' });
  const peer = server.state.addUser({ name: 'Bakyt Asanov', username: 'bakyt', phone: '+996700123456' });
  const token = server.state.issueSession(me.id).access_token;
  const call = restAs(server, token);
  return { server, me, peer, token, call };
}

async function withServer(run: (w: Awaited<ReturnType<typeof world>>) => Promise<void>): Promise<void> {
  const w = await world();
  try {
    await run(w);
  } finally {
    await w.server.close();
  }
}

test('chat flags come back in the chat; a deleted chat returns with a new message', () =>
  withServer(async ({ server, me, peer, call }) => {
    const direct = await call('POST', '/v1/chats/direct', { user_id: peer.id });
    const chatId = direct.body.id as string;
    assert.equal((await call('POST', '/v1/chats/direct', { user_id: peer.id })).body.id, chatId, 'one direct chat per pair');
    assert.equal((await call('PUT', `/v1/chats/${chatId}/mute`, { until_ms: 253402214400000 })).body.muted_until_ms, '253402214400000');
    assert.equal((await call('PUT', `/v1/chats/${chatId}/pin`, { pinned: 'yes' })).status, 400);

    server.state.chats.addMessage({ chatId, senderId: peer.id });
    const deleted = await call('POST', `/v1/chats/${chatId}/clear`, { up_to_seq: '1', hide: true });
    assert.deepEqual([deleted.body.hidden, deleted.body.cleared_seq], [true, '1']);
    server.state.chats.addMessage({ chatId, senderId: peer.id });
    const back = await call('GET', `/v1/chats/${chatId}`);
    assert.deepEqual([back.body.hidden ?? false, back.body.cleared_seq], [false, '1']);
    assert.equal(server.state.chats.view(server.state.chats.chats.get(chatId)!, me.id).peer?.username, 'bakyt');
  }));

test('every folder change grows the version, answers the list and pushes it', () =>
  withServer(async ({ server, token, call }) => {
    assert.deepEqual((await call('GET', '/v1/chat-folders')).body, {});
    const socket = new WebSocket(`${server.url.replace('http', 'ws')}/v1/ws?token=${token}&protocol=8`, ['messenger.v1']);
    const pushes: Envelope[] = [];
    socket.on('message', (data) => pushes.push(fromBinary(EnvelopeSchema, new Uint8Array(data as Buffer))));
    await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));

    const saved = await call('PUT', '/v1/chat-folders/f1', { id: 'f1', name: ' Work ', groups: true });
    assert.deepEqual(saved.body.folders.map((f: { id: string }) => f.id), ['unread', 'groups', 'f1']);
    assert.equal(saved.body.version, '1');
    const order = await call('PUT', '/v1/chat-folders/order', { ids: ['f1', 'unread', 'groups'] });
    assert.equal(order.body.version, '2');
    assert.equal((await call('PUT', '/v1/chat-folders/order', { ids: ['f1'] })).status, 400);
    assert.equal((await call('PUT', '/v1/chat-folders/f2', { id: 'f2', name: '' , groups: true })).status, 400);
    for (let deadline = Date.now() + 10_000; pushes.length < 2 && Date.now() < deadline; ) await new Promise((r) => setTimeout(r, 20));
    const pushed = pushes.filter((e) => e.payload.case === 'chatFolders').map((e) => Number((e.payload.value as { version: bigint }).version));
    assert.deepEqual(pushed, [1, 2]);
    socket.close();
  }));

test('the user search finds names, usernames and phone digits', () =>
  withServer(async ({ peer, call }) => {
    for (const q of ['bakyt as', '@bakyt', '700 123']) {
      const found = await call('GET', `/v1/users?q=${encodeURIComponent(q)}&limit=20`);
      assert.deepEqual(found.body.users.map((u: { id: string }) => u.id), [peer.id], q);
    }
    assert.deepEqual((await call('GET', '/v1/users?q=b&limit=20')).body, { users: [] });
  }));

test('contacts list the saved name and phone, with the user when the contact has an account', () =>
  withServer(async ({ me, peer, call }) => {
    const saved = [{ name: 'Bakyt', phone: '+996700123456', user_id: peer.id }, { name: 'Nurlan', phone: '+996700999999' }];
    assert.equal((await call('POST', '/test/contacts', { user_id: me.id, contacts: saved })).status, 204);
    const { status, body } = await call('GET', '/v1/contacts');
    assert.equal(status, 200);
    assert.deepEqual(
      body.contacts.map((c: { name: string; phone: string; user?: { id: string } }) => [c.name, c.phone, c.user?.id]),
      [['Bakyt', '+996700123456', peer.id], ['Nurlan', '+996700999999', undefined]],
    );
  }));

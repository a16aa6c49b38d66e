// The fake server's realtime rules that the engine's tests lean on: acks, idempotent sends by
// client id, pushes to the other sockets, sync cursors and the reply rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { create, fromBinary, toBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import { restAs } from './restCaller';
import { EnvelopeSchema, type Envelope } from './wire';
import type { PayloadInit } from './realtime';

class Client {
  readonly frames: Envelope[] = [];
  private waiters: Array<() => void> = [];
  constructor(readonly socket: WebSocket) {
    socket.on('message', (data) => {
      this.frames.push(fromBinary(EnvelopeSchema, new Uint8Array(data as Buffer)));
      this.waiters.splice(0).forEach((w) => w());
    });
  }
  static async open(server: FakeServer, token: string): Promise<Client> {
    const socket = new WebSocket(`${server.url.replace('http', 'ws')}/v1/ws?token=${token}&protocol=8`, ['messenger.v1']);
    await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
    return new Client(socket);
  }
  send(requestId: string, payload: PayloadInit): void {
    this.socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { requestId, payload })));
  }
  async next(match: (e: Envelope) => boolean, timeoutMs = 10_000): Promise<Envelope> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.frames.find(match);
      if (found) return found;
      if (Date.now() > deadline) throw new Error('no such frame');
      await new Promise<void>((resolve) => {
        this.waiters.push(resolve);
        setTimeout(resolve, 50);
      });
    }
  }
}

test('messageNew is acknowledged once per client id and pushed to the other member', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser({ name: 'Alice' });
    const bob = server.state.addUser({ name: 'Bob' });
    const chat = server.state.chats.addChat({ members: [alice.id, bob.id] });
    const a = await Client.open(server, server.state.issueSession(alice.id).access_token);
    const b = await Client.open(server, server.state.issueSession(bob.id).access_token);
    const send = { chatId: chat.id, clientMsgId: 'c-1', content: new TextEncoder().encode('hi'), contentType: 1 };
    a.send('r1', { case: 'messageNew', value: send });
    a.send('r2', { case: 'messageNew', value: send });
    const first = await a.next((e) => e.requestId === 'r1');
    const second = await a.next((e) => e.requestId === 'r2');
    assert.equal(first.payload.case, 'ack');
    assert.deepEqual(second.payload, first.payload);
    const push = await b.next((e) => e.payload.case === 'messageNew');
    assert.notEqual(push.requestId, '');
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(b.frames.filter((e) => e.payload.case === 'messageNew').length, 1);

    // A withheld reply still stores; the sync from cursor 0 brings the rows in pages.
    server.controls.replyRule('messageNew', { action: 'withhold' });
    a.send('r3', { case: 'messageNew', value: { ...send, clientMsgId: 'c-2' } });
    a.send('r4', { case: 'sync', value: { cursors: [{ chatId: chat.id, lastSeq: 0n }], limit: 1, changes: true } });
    const sync = await a.next((e) => e.requestId === 'r4');
    assert.equal(sync.payload.case, 'syncResult');
    if (sync.payload.case === 'syncResult') {
      const [diff] = sync.payload.value.chats;
      assert.deepEqual(diff.messages.map((m) => m.seq), [1n]);
      assert.equal(diff.hasMore, true);
    }
    assert.equal(a.frames.some((e) => e.requestId === 'r3'), false);
    assert.equal(server.state.chats.chats.get(chat.id)!.messages.length, 2);
    a.socket.close();
    b.socket.close();
  } finally {
    await server.close();
  }
});

test('a message stored and then refused as stale: its resend under the same client id is stored as a second row', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser({ name: 'Alice' });
    const bob = server.state.addUser({ name: 'Bob' });
    const chat = server.state.chats.addChat({ members: [alice.id, bob.id] });
    const a = await Client.open(server, server.state.issueSession(alice.id).access_token);
    server.controls.replyRule('messageNew', { action: 'staleStored' });
    const send = { chatId: chat.id, clientMsgId: 'c-1', content: new TextEncoder().encode('hi'), contentType: 1 };
    a.send('r1', { case: 'messageNew', value: send });
    const refused = await a.next((e) => e.requestId === 'r1');
    assert.equal(refused.payload.case === 'error' && refused.payload.value.code, 'mls_stale');
    a.send('r2', { case: 'messageNew', value: send });
    const acked = await a.next((e) => e.requestId === 'r2');
    assert.equal(acked.payload.case === 'ack' && acked.payload.value.seq, 2n);
    // Only that one repeat: a third send is recognised and stores nothing.
    a.send('r3', { case: 'messageNew', value: send });
    const again = await a.next((e) => e.requestId === 'r3');
    assert.equal(again.payload.case, 'ack');
    assert.deepEqual(server.state.chats.chats.get(chat.id)!.messages.map((m) => [m.seq, m.clientMsgId]), [[1n, 'c-1'], [2n, 'c-1']]);
    a.socket.close();
  } finally {
    await server.close();
  }
});

test('a resend with the same client id after a lost ack is the same message, over REST too; the id counts per sender', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser({ name: 'Alice' });
    const bob = server.state.addUser({ name: 'Bob' });
    const chat = server.state.chats.addChat({ members: [alice.id, bob.id] });
    const aliceToken = server.state.issueSession(alice.id).access_token;
    const a = await Client.open(server, aliceToken);
    const b = await Client.open(server, server.state.issueSession(bob.id).access_token);
    // The server stores the message, but its ack never reaches the sender.
    server.controls.replyRule('messageNew', { action: 'withhold' });
    a.send('r1', { case: 'messageNew', value: { chatId: chat.id, clientMsgId: 'c-1', content: new TextEncoder().encode('hi'), contentType: 1 } });
    const pushed = await b.next((e) => e.payload.case === 'messageNew');
    // The sender, with the socket gone, resends over REST with the same client id.
    const resent: { id: string; seq: string } = (
      await restAs(server, aliceToken)('POST', `/v1/chats/${chat.id}/messages`, {
        chat_id: chat.id,
        client_msg_id: 'c-1',
        content: Buffer.from('hi').toString('base64'),
        content_type: 'CONTENT_TYPE_TEXT',
      })
    ).body;
    assert.equal(pushed.payload.case, 'messageNew');
    if (pushed.payload.case === 'messageNew') {
      assert.equal(resent.id, pushed.payload.value.message!.id);
      assert.equal(BigInt(resent.seq), pushed.payload.value.message!.seq);
    }
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(b.frames.filter((e) => e.payload.case === 'messageNew').length, 1);
    assert.equal(server.state.chats.chats.get(chat.id)!.messages.length, 1);

    // Another member's message with the same client id is a message of its own.
    b.send('r2', { case: 'messageNew', value: { chatId: chat.id, clientMsgId: 'c-1', content: new TextEncoder().encode('yo'), contentType: 1 } });
    assert.equal((await b.next((e) => e.requestId === 'r2')).payload.case, 'ack');
    assert.equal(server.state.chats.chats.get(chat.id)!.messages.length, 2);
    a.socket.close();
    b.socket.close();
  } finally {
    await server.close();
  }
});

test('messageNew refuses a file its sender may not see, as the REST send does', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser({ name: 'Alice' });
    const carol = server.state.addUser({ name: 'Carol' });
    const old = server.state.chats.addChat({ members: [alice.id, carol.id] });
    const reservation = server.state.media.reserve(alice.id, server.url, { mime: 'text/plain', size: 2 });
    assert.equal(typeof reservation, 'object');
    const id = (reservation as { attachment_id: string }).attachment_id;
    server.state.media.put(id, 'file', Buffer.from('hi'));
    await server.state.media.complete(id, alice.id);
    server.state.chats.addMessage({ chatId: old.id, senderId: alice.id, attachmentIds: [id] });
    server.state.chats.removeMember(old, carol.id);
    const chat = server.state.chats.addChat({ members: [carol.id, server.state.addUser().id] });
    const c = await Client.open(server, server.state.issueSession(carol.id).access_token);
    c.send('r1', { case: 'messageNew', value: { chatId: chat.id, clientMsgId: 'c-1', contentType: 1, attachmentIds: [id] } });
    const reply = await c.next((e) => e.requestId === 'r1');
    assert.equal(reply.payload.case, 'error');
    if (reply.payload.case === 'error') assert.equal(reply.payload.value.code, 'not_found');
    assert.equal(server.state.chats.chats.get(chat.id)!.messages.length, 0);
    c.socket.close();
  } finally {
    await server.close();
  }
});

test('error rule answers instead of handling; text frames are ignored', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser();
    const a = await Client.open(server, server.state.issueSession(alice.id).access_token);
    a.socket.send('not a frame');
    server.controls.replyRule('sync', { action: 'error', code: 'rate_limited', retryAfterMs: 2500 });
    a.send('r1', { case: 'sync', value: { limit: 50 } });
    const reply = await a.next((e) => e.requestId === 'r1');
    assert.equal(reply.payload.case, 'error');
    if (reply.payload.case === 'error') assert.equal(reply.payload.value.retryAfterMs, 2500n);
    a.send('r2', { case: 'ping', value: { clientTimeMs: 5n } });
    const pong = await a.next((e) => e.requestId === 'r2');
    assert.equal(pong.payload.case, 'pong');
    a.socket.close();
  } finally {
    await server.close();
  }
});

test('fault hooks: a send stored before its socket drops, a push sent twice, a REST answer lost after the call was handled', async () => {
  const server = await startFakeServer();
  try {
    const alice = server.state.addUser({ name: 'Alice' });
    const bob = server.state.addUser({ name: 'Bob' });
    const chat = server.state.chats.addChat({ members: [alice.id, bob.id] });
    const aliceLogin = server.state.issueSession(alice.id);
    const a = await Client.open(server, aliceLogin.access_token);
    const b = await Client.open(server, server.state.issueSession(bob.id).access_token);
    let lose = 1;
    server.controls.faults = {
      reply: (kind) => (kind === 'messageNew' ? { action: 'drop' } : undefined),
      push: () => ({ kind: 'duplicate' }),
      rest: (method, path) => (method === 'POST' && path === '/v1/groups/' && lose-- > 0 ? { kind: 'lose' } : undefined),
    };
    const closed = new Promise((resolve, reject) => {
      a.socket.once('close', resolve);
      setTimeout(() => reject(new Error('socket not dropped')), 2000).unref();
    });
    a.send('r1', { case: 'messageNew', value: { chatId: chat.id, clientMsgId: 'c-1', content: new TextEncoder().encode('hi'), contentType: 1 } });
    await closed;
    assert.equal(a.frames.some((e) => e.requestId === 'r1'), false);
    assert.equal(chat.messages.length, 1);
    await b.next((e) => e.payload.case === 'messageNew');
    await new Promise((r) => setTimeout(r, 100));
    const pushes = b.frames.filter((e) => e.payload.case === 'messageNew');
    assert.equal(pushes.length, 2);
    assert.equal(pushes[0].requestId, pushes[1].requestId);

    const create = () => restAs(server, aliceLogin.access_token)('POST', '/v1/groups/', { type: 'group', title: 'Lost answer', member_ids: [bob.id] });
    await assert.rejects(create());
    const groups = () => [...server.state.chats.chats.values()].filter((c) => c.title === 'Lost answer').length;
    assert.equal(groups(), 1);
    assert.equal((await create()).status, 200);
    assert.equal(groups(), 2);
    b.socket.close();
  } finally {
    await server.close();
  }
});

// Poll votes and pins as the fake server answers them: full results and pin lists reach the other
// members, bad votes are refused, every pin change raises the chat's pins version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { create, fromBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import type { Connection, PayloadInit } from './realtime';
import { ContentType, EnvelopeSchema, type Envelope } from './wire';
import { messagePin, pollVote } from './routes/messageActions';

/** A connection without a socket: what is sent to it lands in `frames`. */
function connect(server: FakeServer, userId: string): Connection & { frames: Envelope[] } {
  const frames: Envelope[] = [];
  const socket = {
    OPEN: 1,
    readyState: 1,
    send: (data: Uint8Array) => frames.push(fromBinary(EnvelopeSchema, data)),
    terminate: () => undefined,
  };
  const session = server.state.sessions.get([...server.state.sessions.values()].find((s) => s.userId === userId)?.id ?? '')!;
  const connection = { socket, session, received: [], frames } as unknown as Connection & { frames: Envelope[] };
  server.realtime.connections.add(connection);
  return connection;
}

/** The request as the server's socket hands it to the registered handler. */
function request(server: FakeServer, connection: Connection, payload: PayloadInit) {
  const envelope = create(EnvelopeSchema, { requestId: 'r', payload });
  return (payload.case === 'pollVote' ? pollVote : messagePin)(server.realtime, connection, envelope);
}

async function world() {
  const server = await startFakeServer();
  const alice = server.state.addUser({ name: 'Alice' });
  const bob = server.state.addUser({ name: 'Bob' });
  server.state.issueSession(alice.id);
  server.state.issueSession(bob.id);
  const chat = server.state.chats.addChat({ members: [alice.id, bob.id] });
  const poll = new TextEncoder().encode(JSON.stringify({ question: 'Lunch?', options: ['soup', 'plov', 'salad'], multiple: true }));
  server.state.chats.addMessage({ chatId: chat.id, senderId: alice.id, content: poll, contentType: ContentType.POLL });
  server.state.chats.addMessage({ chatId: chat.id, senderId: alice.id, content: new TextEncoder().encode('hi') });
  return { server, chat, a: connect(server, alice.id), b: connect(server, bob.id), alice, bob };
}

test('a vote is stored and its full results pushed; a retraction removes it; bad options are refused', async () => {
  const { server, chat, a, b, bob } = await world();
  try {
    assert.equal(request(server, b, { case: 'pollVote', value: { chatId: chat.id, seq: 1n, options: [2, 0] } })?.case, 'ack');
    const push = a.frames.find((f) => f.payload.case === 'pollVote');
    assert.ok(push && push.payload.case === 'pollVote');
    assert.deepEqual(push.payload.value.results?.votes.map((v) => [v.userId, v.options]), [[bob.id, [0, 2]]]);
    assert.equal(b.frames.length, 0, 'the voter hears no push of its own vote');

    request(server, b, { case: 'pollVote', value: { chatId: chat.id, seq: 1n, options: [] } });
    assert.deepEqual(chat.messages[0].poll?.votes, []);

    for (const [seq, options] of [[1n, [3]], [1n, [-1]], [2n, [0]], [9n, [0]]] as const) {
      const reply = request(server, b, { case: 'pollVote', value: { chatId: chat.id, seq, options: [...options] } });
      assert.equal(reply?.case, 'error', `seq ${seq} options ${options}`);
    }
  } finally {
    await server.close();
  }
});

test('pins answer and push the whole list with a rising version', async () => {
  const { server, chat, a, b } = await world();
  try {
    const first = request(server, a, { case: 'messagePin', value: { chatId: chat.id, seq: 2n, pinned: true } });
    const second = request(server, a, { case: 'messagePin', value: { chatId: chat.id, seq: 1n, pinned: true } });
    assert.ok(first?.case === 'messagePin' && second?.case === 'messagePin');
    assert.deepEqual(second.value.pinnedSeqs, [1n, 2n]);
    assert.ok(second.value.version! > first.value.version!);
    const pushes = b.frames.filter((f) => f.payload.case === 'messagePin');
    assert.equal(pushes.length, 2);
    const unpin = request(server, b, { case: 'messagePin', value: { chatId: chat.id, seq: 2n, pinned: false } });
    assert.ok(unpin?.case === 'messagePin');
    assert.deepEqual(unpin.value.pinnedSeqs, [1n]);
    // The chat list carries the pins for a later sign-in.
    const view = server.state.chats.view(chat, a.session.userId);
    assert.deepEqual([view.pinnedSeqs, view.pinsVersion], [[1n], 3n]);
  } finally {
    await server.close();
  }
});

// The fake server's call rules that the call journeys lean on: the relay between the participants'
// devices (own other devices included), group calls and their rosters, the CALL message, tokens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { create, fromBinary, toBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import { CallParticipantStatus, ChatType, ContentType, EnvelopeSchema, type Envelope } from './wire';
import type { PayloadInit } from './realtime';

class Device {
  readonly frames: Envelope[] = [];
  private constructor(readonly socket: WebSocket) {
    socket.on('message', (data) => this.frames.push(fromBinary(EnvelopeSchema, new Uint8Array(data as Buffer))));
  }
  static async open(server: FakeServer, userId: string): Promise<Device> {
    const { access_token } = server.state.issueSession(userId);
    const socket = new WebSocket(`${server.url.replace('http', 'ws')}/v1/ws?token=${access_token}&protocol=8`, ['messenger.v1']);
    await new Promise((resolve, reject) => socket.once('open', resolve).once('error', reject));
    return new Device(socket);
  }
  send(payload: PayloadInit, requestId = ''): void {
    this.socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { requestId, payload })));
  }
  async reply(requestId: string): Promise<Envelope> {
    return this.next((e) => e.requestId === requestId && (e.payload.case === 'ack' || e.payload.case === 'error'));
  }
  async next(match: (e: Envelope) => boolean, timeoutMs = 10_000): Promise<Envelope> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const found = this.frames.find(match);
      if (found) return found;
      if (Date.now() > deadline) throw new Error('no such frame');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }
  has(kind: string): boolean {
    return this.frames.some((e) => e.payload.case === kind);
  }
}

async function world() {
  const server = await startFakeServer();
  const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((name) => server.state.addUser({ name }));
  return { server, a, b, c };
}

test('a one-to-one call: offer, ringing and answer reach the right devices, the end writes the CALL message', async () => {
  const { server, a, b } = await world();
  const chat = server.state.chats.addChat({ members: [a.id, b.id] });
  const [caller, callee, calleeOther] = await Promise.all([Device.open(server, a.id), Device.open(server, b.id), Device.open(server, b.id)]);
  try {
    caller.send({ case: 'callOffer', value: { callId: 'k1', chatId: chat.id, video: true, earlyJoin: true } }, 'r1');
    assert.equal((await caller.reply('r1')).payload.case, 'ack');
    for (const device of [callee, calleeOther]) {
      const offer = await device.next((e) => e.payload.case === 'callOffer');
      assert.equal(offer.payload.case === 'callOffer' && offer.payload.value.fromUserId, a.id);
    }
    callee.send({ case: 'callRinging', value: { callId: 'k1', chatId: chat.id } });
    const ringing = await caller.next((e) => e.payload.case === 'callRinging');
    assert.equal(ringing.payload.case === 'callRinging' && ringing.payload.value.fromUserId, b.id);

    callee.send({ case: 'callAnswer', value: { callId: 'k1', chatId: chat.id } });
    await caller.next((e) => e.payload.case === 'callAnswer');
    await calleeOther.next((e) => e.payload.case === 'callAnswer'); // answered elsewhere
    assert.equal(callee.has('callAnswer'), false);

    caller.send({ case: 'callEnd', value: { callId: 'k1', chatId: chat.id, reason: 'hangup' } });
    const end = await calleeOther.next((e) => e.payload.case === 'callEnd');
    assert.equal(end.payload.case === 'callEnd' && end.payload.value.reason, 'hangup');
    const pushed = await callee.next((e) => e.payload.case === 'messageNew');
    const message = pushed.payload.case === 'messageNew' ? pushed.payload.value.message! : undefined;
    assert.equal(message?.contentType, ContentType.CALL);
    assert.equal(message?.senderId, a.id);
    const content = JSON.parse(new TextDecoder().decode(message!.content));
    assert.deepEqual({ callId: content.callId, video: content.video, answered: content.answered, reason: content.reason }, {
      callId: 'k1',
      video: true,
      answered: true,
      reason: 'hangup',
    });
    await caller.next((e) => e.payload.case === 'messageNew');
  } finally {
    await server.close();
  }
});

test('group calls: a second offer in the chat is "call_exists", rosters follow, the last one leaving ends it as missed for the rest', async () => {
  const { server, a, b, c } = await world();
  const chat = server.state.chats.addChat({ members: [a.id, b.id, c.id], title: 'Family' });
  const [da, db, dc] = await Promise.all([a, b, c].map((u) => Device.open(server, u.id)));
  try {
    da.send({ case: 'callOffer', value: { callId: 'g1', chatId: chat.id, group: true } }, 'r1');
    await da.reply('r1');
    db.send({ case: 'callOffer', value: { callId: 'g2', chatId: chat.id, group: true } }, 'r2');
    const exists = await db.reply('r2');
    assert.deepEqual(exists.payload.case === 'error' && [exists.payload.value.code, exists.payload.value.message], ['call_exists', 'g1']);

    db.send({ case: 'callAnswer', value: { callId: 'g1', chatId: chat.id } });
    const roster = await dc.next(
      (e) => e.payload.case === 'callParticipants' && e.payload.value.participants.some((p) => p.userId === b.id && p.status === CallParticipantStatus.JOINED),
    );
    assert.ok(roster);

    const token = await fetch(`${server.url}/v1/calls/${chat.id}/livekit-token?call_id=nope`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${server.state.issueSession(b.id).access_token}` },
    });
    assert.equal(token.status, 410);

    for (const device of [da, db]) device.send({ case: 'callEnd', value: { callId: 'g1', chatId: chat.id, reason: 'hangup' } });
    const stop = await dc.next((e) => e.payload.case === 'callEnd');
    assert.equal(stop.payload.case === 'callEnd' && stop.payload.value.callId, 'g1');
    const pushed = await dc.next((e) => e.payload.case === 'messageNew');
    const content = JSON.parse(new TextDecoder().decode(pushed.payload.case === 'messageNew' ? pushed.payload.value.message!.content : new Uint8Array()));
    assert.deepEqual([content.group, content.answered, content.missedUserIds], [true, true, [c.id]]);
  } finally {
    await server.close();
  }
});

test('moving a one-to-one call into a group call: the peer gets the continuation before the old call\'s "moved" end; an answer reaches only the caller and the answerer\'s own devices', async () => {
  const { server, a, b, c } = await world();
  const personal = server.state.chats.addChat({ members: [a.id, b.id] });
  const group = server.state.chats.addChat({ members: [a.id, b.id, c.id], type: ChatType.CALL });
  const [da, db, dc, dcOther] = await Promise.all([a, b, c, c].map((u) => Device.open(server, u.id)));
  try {
    da.send({ case: 'callOffer', value: { callId: 'k1', chatId: personal.id, earlyJoin: true } }, 'r1');
    await da.reply('r1');
    db.send({ case: 'callAnswer', value: { callId: 'k1', chatId: personal.id } });
    await da.next((e) => e.payload.case === 'callAnswer');

    const move = { callId: 'g1', chatId: group.id, group: true, inviteUserIds: [c.id], continueCallId: 'k1' };
    da.send({ case: 'callOffer', value: move }, 'r2');
    assert.equal((await da.reply('r2')).payload.case, 'ack');
    const offer = await db.next((e) => e.payload.case === 'callOffer' && e.payload.value.callId === 'g1');
    const end = await db.next((e) => e.payload.case === 'callEnd');
    assert.deepEqual(end.payload.case === 'callEnd' && [end.payload.value.callId, end.payload.value.reason], ['k1', 'moved']);
    assert.ok(db.frames.indexOf(offer) < db.frames.indexOf(end), 'the continuation comes first');
    await dc.next((e) => e.payload.case === 'callOffer' && e.payload.value.callId === 'g1');

    // Bakyt follows: Aida hears it; Cholpon, still ringing, does not.
    db.send({ case: 'callAnswer', value: { callId: 'g1', chatId: group.id } });
    await da.next((e) => e.payload.case === 'callAnswer' && e.payload.value.callId === 'g1');
    // Cholpon answers on one device: her other device stops ringing, Bakyt hears nothing of it.
    dc.send({ case: 'callAnswer', value: { callId: 'g1', chatId: group.id } });
    await dcOther.next((e) => e.payload.case === 'callAnswer' && e.payload.value.callId === 'g1');
    const allJoined = (e: Envelope) =>
      e.payload.case === 'callParticipants' && e.payload.value.participants.filter((p) => p.status === CallParticipantStatus.JOINED).length === 3;
    await Promise.all([da, db, dc, dcOther].map((device) => device.next(allJoined)));
    const answersSeen = (device: Device) => device.frames.filter((e) => e.payload.case === 'callAnswer' && e.payload.value.callId === 'g1').length;
    assert.deepEqual([answersSeen(da), answersSeen(db), answersSeen(dc), answersSeen(dcOther)], [2, 0, 0, 1]);
  } finally {
    await server.close();
  }
});

test('a continuation of a call is refused from someone who is not in it, such as its ringing callee', async () => {
  const { server, a, b } = await world();
  const personal = server.state.chats.addChat({ members: [a.id, b.id] });
  const group = server.state.chats.addChat({ members: [a.id, b.id], type: ChatType.CALL });
  const [da, db] = await Promise.all([a, b].map((u) => Device.open(server, u.id)));
  try {
    db.send({ case: 'callOffer', value: { callId: 'k1', chatId: personal.id, earlyJoin: true } }, 'r1');
    await db.reply('r1');
    await da.next((e) => e.payload.case === 'callOffer');
    da.send({ case: 'callOffer', value: { callId: 'g1', chatId: group.id, group: true, continueCallId: 'k1' } }, 'r2');
    const refused = await da.reply('r2');
    assert.deepEqual(refused.payload.case === 'error' && refused.payload.value.code, 'forbidden');
    // The ringing call is untouched: Bakyt still hears Aida's answer when she takes it.
    da.send({ case: 'callAnswer', value: { callId: 'k1', chatId: personal.id } });
    await db.next((e) => e.payload.case === 'callAnswer' && e.payload.value.callId === 'k1');
    assert.equal(db.frames.some((e) => e.payload.case === 'callOffer' || e.payload.case === 'callEnd'), false);
  } finally {
    await server.close();
  }
});

test('a member taken out of the chat leaves its group call, and the media token handed out before is refused from then on', async () => {
  const { server, a, b, c } = await world();
  const chat = server.state.chats.addChat({ members: [a.id, b.id, c.id], title: 'Family' });
  const [da, db, dc] = await Promise.all([a, b, c].map((u) => Device.open(server, u.id)));
  const post = (path: string, body: unknown, userId?: string) =>
    fetch(`${server.url}${path}`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        ...(userId ? { Authorization: `Bearer ${server.state.issueSession(userId).access_token}` } : {}),
      },
      body: JSON.stringify(body),
    });
  try {
    // A media server that answers nothing: a token that is honoured gets as far as the proxy's 502.
    await post('/test/livekit', { url: 'http://127.0.0.1:9', secret: 'test-secret' });
    da.send({ case: 'callOffer', value: { callId: 'g1', chatId: chat.id, group: true } }, 'r1');
    await da.reply('r1');
    for (const device of [db, dc]) device.send({ case: 'callAnswer', value: { callId: 'g1', chatId: chat.id } });
    const tokens: Record<string, string> = {};
    for (const user of [b, c]) {
      const answer = await post(`/v1/calls/${chat.id}/livekit-token?call_id=g1`, {}, user.id);
      tokens[user.id] = ((await answer.json()) as { token: string }).token;
    }
    const mediaStatus = async (userId: string) =>
      (await fetch(`${server.url}/livekit/rtc/validate?access_token=${tokens[userId]}`)).status;
    assert.deepEqual([await mediaStatus(b.id), await mediaStatus(c.id)], [502, 502]);

    await post('/test/chat-members', { chat_id: chat.id, remove: [c.id] });
    const roster = await da.next(
      (e) => e.payload.case === 'callParticipants' && e.payload.value.participants.some((p) => p.userId === c.id && p.status === CallParticipantStatus.LEFT),
    );
    assert.ok(roster);
    assert.deepEqual([await mediaStatus(b.id), await mediaStatus(c.id)], [502, 401]);

    // A test playing a media server that never heard of the removal.
    await post('/test/calls/removal', { enforce: false });
    assert.equal(await mediaStatus(c.id), 502);
  } finally {
    await server.close();
  }
});

test('a participant whose connection is gone for good leaves the roster, and a call with nobody connected ends and rings anew on the next offer', async () => {
  const { server, a, b, c } = await world();
  const chat = server.state.chats.addChat({ members: [a.id, b.id, c.id], title: 'Family' });
  const [da, db, dc] = await Promise.all([a, b, c].map((u) => Device.open(server, u.id)));
  const joinedIn = (e: Envelope, callId: string, userId: string, status: CallParticipantStatus) =>
    e.payload.case === 'callParticipants' &&
    e.payload.value.callId === callId &&
    e.payload.value.participants.some((p) => p.userId === userId && p.status === status);
  try {
    // Bakyt's page crashes in the call: his socket goes, and there is no media server to find him in.
    da.send({ case: 'callOffer', value: { callId: 'g1', chatId: chat.id, group: true } }, 'r1');
    await da.reply('r1');
    db.send({ case: 'callAnswer', value: { callId: 'g1', chatId: chat.id } });
    await dc.next((e) => joinedIn(e, 'g1', b.id, CallParticipantStatus.JOINED));
    db.socket.terminate();
    await dc.next((e) => joinedIn(e, 'g1', b.id, CallParticipantStatus.LEFT), 10_000);
    // Aida hangs up: nobody is left, the call ends with its message.
    da.send({ case: 'callEnd', value: { callId: 'g1', chatId: chat.id, reason: 'hangup' } });
    const g1Message = (await dc.next((e) => e.payload.case === 'messageNew')).payload;
    assert.equal(g1Message.case === 'messageNew' && JSON.parse(new TextDecoder().decode(g1Message.value.message!.content)).callId, 'g1');

    // Aida and Cholpon in a second call; both pages crash, so nobody is left in it.
    da.send({ case: 'callOffer', value: { callId: 'g2', chatId: chat.id, group: true } }, 'r2');
    assert.equal((await da.reply('r2')).payload.case, 'ack');
    dc.send({ case: 'callAnswer', value: { callId: 'g2', chatId: chat.id } });
    await da.next((e) => joinedIn(e, 'g2', c.id, CallParticipantStatus.JOINED));
    da.socket.terminate();
    dc.socket.terminate();
    const bakytAgain = await Device.open(server, b.id);
    // At once, before their absence was noticed: Bakyt's offer is no "call_exists"; the dead call
    // ends with its message, and the new one is running.
    bakytAgain.send({ case: 'callOffer', value: { callId: 'g3', chatId: chat.id, group: true } }, 'r3');
    assert.equal((await bakytAgain.reply('r3')).payload.case, 'ack');
    const written = await bakytAgain.next((e) => e.payload.case === 'messageNew');
    const content = written.payload.case === 'messageNew' && JSON.parse(new TextDecoder().decode(written.payload.value.message!.content));
    assert.equal(content.callId, 'g2');
    const active = await fetch(`${server.url}/v1/calls/active`, {
      headers: { Authorization: `Bearer ${server.state.issueSession(b.id).access_token}` },
    });
    assert.deepEqual(((await active.json()) as { calls: Array<{ call_id: string }> }).calls.map((call) => call.call_id), ['g3']);
  } finally {
    await server.close();
  }
});

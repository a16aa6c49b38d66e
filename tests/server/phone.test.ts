// The fake phone: a QR approval links the device, parts are sealed for the device's link and
// listed until the device deletes them, and requests for earlier messages and for files are
// answered from what the phone shows and keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDecipheriv, createECDH, hkdfSync, type ECDH } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import { fromBinary } from '@bufbuild/protobuf';
import { startFakeServer, type FakeServer } from './app';
import { PART_KEY_SALT } from '../../web/e2ee/history/partKeySalt';
import { ContentType, HistoryPartSchema, HistoryStage, type HistoryPart } from './wire';

interface Device {
  token: string;
  deviceId: string;
  link: ECDH;
}

async function call(server: FakeServer, token: string | null, method: string, path: string, body?: unknown) {
  const response = await fetch(server.url + path, {
    method,
    headers: { ...(token ? { Authorization: `Bearer ${token}` } : {}), ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text ? JSON.parse(text) : undefined };
}

/** A device logged in by QR: the page's link key rides in the code, the phone scans and approves. */
async function linkedDevice(server: FakeServer, userId: string, withKey = true): Promise<Device> {
  const link = createECDH('prime256v1');
  link.generateKeys();
  const login = await call(server, null, 'POST', '/v1/auth/qr', {});
  const qrValue = `${login.body.qr}${withKey ? `&k=${link.getPublicKey(undefined, 'compressed').toString('base64url')}` : ''}`;
  assert.equal((await call(server, null, 'POST', `/test/qr/${login.body.id}/approved`, { user_id: userId, qr_value: qrValue })).status, 204);
  const approved = await call(server, null, 'POST', '/v1/auth/qr/status', { id: login.body.id, secret: login.body.secret });
  return { token: approved.body.access_token, deviceId: approved.body.device_id, link };
}

/** Downloads and opens a listed part as the device would, with Node's own crypto. */
async function openPart(server: FakeServer, device: Device, listed: { attachment_id: string; key: string }): Promise<HistoryPart> {
  const record = await call(server, device.token, 'GET', `/v1/media/${listed.attachment_id}`);
  const sealed = Buffer.from(await (await fetch(record.body.url)).arrayBuffer());
  const phonePub = Buffer.from(listed.key, 'base64');
  const shared = device.link.computeSecret(phonePub);
  const key = Buffer.from(hkdfSync('sha256', shared, Buffer.from(PART_KEY_SALT), Buffer.concat([phonePub, device.link.getPublicKey()]), 32));
  return fromBinary(HistoryPartSchema, gunzipSync(decryptMedia(sealed, key)));
}

function decryptMedia(sealed: Buffer, key: Buffer): Buffer {
  const chunks = Math.ceil(sealed.length / 65_552);
  const out: Buffer[] = [];
  for (let i = 0; i < chunks; i++) {
    const chunk = sealed.subarray(i * 65_552, (i + 1) * 65_552);
    const nonce = Buffer.alloc(12);
    nonce.writeBigUInt64BE(BigInt(i), 3);
    nonce[11] = i === chunks - 1 ? 1 : 0;
    const decipher = createDecipheriv('aes-256-gcm', key, nonce);
    decipher.setAuthTag(chunk.subarray(chunk.length - 16));
    out.push(decipher.update(chunk.subarray(0, chunk.length - 16)), decipher.final());
  }
  return Buffer.concat(out);
}

async function world() {
  const server = await startFakeServer();
  const aida = server.state.addUser({ name: 'Aida' });
  const bakyt = server.state.addUser({ name: 'Bakyt' });
  const chat = server.state.chats.addChat({ members: [aida.id, bakyt.id] });
  return { server, aida, bakyt, chat };
}

const texts = (part: HistoryPart) => part.chats.flatMap((c) => c.messages.map((m) => new TextDecoder().decode(m.content)));

test('an approval by a phone that scanned a key links the device; a code without a key links nothing', async () => {
  const { server, aida } = await world();
  try {
    const linked = await linkedDevice(server, aida.id);
    const unlinked = await linkedDevice(server, aida.id, false);
    assert.equal((await call(server, null, 'GET', `/test/phone/${linked.deviceId}`)).body.linked, true);
    assert.equal((await call(server, null, 'GET', `/test/phone/${unlinked.deviceId}`)).body.linked, false);
    assert.equal((await call(server, unlinked.token, 'POST', '/v1/devices/me/history/requests', { kind: 'chat', chat_id: 'x' })).status, 404);
  } finally {
    await server.close();
  }
});

test('a part is sealed for the link, listed for its device only, and gone once deleted; relisted and replayed on demand', async () => {
  const { server, aida, bakyt, chat } = await world();
  try {
    const device = await linkedDevice(server, aida.id);
    const other = await linkedDevice(server, aida.id);
    const sent = await call(server, null, 'POST', '/test/phone/parts', {
      device_id: device.deviceId,
      stage: 'bootstrap',
      total: 2,
      done: 2,
      last: true,
      chats: [{ chat_id: chat.id, messages: [{ seq: 1, sender_id: bakyt.id, text: 'salam' }, { seq: 2, sender_id: aida.id, text: 'kandaysyz' }], reached_start: true, encrypted_from: 1 }],
    });
    assert.equal(sent.status, 200);
    assert.equal(sent.body.index, 1);

    const listed = (await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts;
    assert.deepEqual(listed, [sent.body]);
    assert.deepEqual((await call(server, other.token, 'GET', '/v1/devices/me/history')).body.parts, []);

    const part = await openPart(server, device, listed[0]);
    assert.equal(part.index, 1);
    assert.equal(part.stage, HistoryStage.BOOTSTRAP);
    assert.deepEqual([part.total, part.done, part.last], [2, 2, true]);
    assert.deepEqual(texts(part), ['salam', 'kandaysyz']);
    assert.deepEqual([part.chats[0].reachedStart, part.chats[0].encryptedFrom], [true, 1n]);
    // The other device's link cannot open it.
    await assert.rejects(openPart(server, other, listed[0]));

    assert.equal((await call(server, device.token, 'DELETE', '/v1/devices/me/history?indexes=1,x')).status, 204);
    assert.deepEqual((await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts, []);
    await call(server, null, 'POST', '/test/phone/relist', { device_id: device.deviceId, index: 1 });
    const replay = (await call(server, null, 'POST', '/test/phone/replay', { device_id: device.deviceId, index: 1 })).body;
    const again = (await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts;
    assert.deepEqual(again.map((p: { index: number }) => p.index), [1, 2]);
    assert.equal(replay.attachment_id, sent.body.attachment_id);
    assert.equal((await openPart(server, device, again[1])).index, 1, 'a replay keeps the number sealed inside');
  } finally {
    await server.close();
  }
});

test('a request for earlier messages is answered with the latest ones below the bound, from what the phone shows and the plain rows', async () => {
  const { server, aida, bakyt, chat } = await world();
  try {
    const device = await linkedDevice(server, aida.id);
    // Rows 1-2 are plain on the server; 3-5 are encrypted, and the phone shows their text.
    server.state.chats.addMessage({ chatId: chat.id, senderId: bakyt.id, content: new TextEncoder().encode('one') });
    server.state.chats.addMessage({ chatId: chat.id, senderId: aida.id, content: new TextEncoder().encode('two') });
    for (let i = 0; i < 3; i++) server.state.chats.addMessage({ chatId: chat.id, senderId: bakyt.id, content: new Uint8Array([1, 2, 3]), contentType: ContentType.MLS });
    await call(server, null, 'POST', '/test/phone/messages', {
      user_id: aida.id,
      chat_id: chat.id,
      messages: [3, 4, 5].map((seq) => ({ seq, sender_id: bakyt.id, text: `secret ${seq}` })),
    });

    const cases: Array<[number, number, string[], boolean]> = [
      [5, 2, ['secret 3', 'secret 4'], false],
      [6, 50, ['one', 'two', 'secret 3', 'secret 4', 'secret 5'], true],
    ];
    for (const [before, limit, expected, reachedStart] of cases) {
      const asked = await call(server, device.token, 'POST', '/v1/devices/me/history/requests', { kind: 'chat', chat_id: chat.id, before_seq: before, limit });
      assert.equal(asked.status, 200);
      let listed: Array<{ attachment_id: string; key: string }> = [];
      for (const deadline = Date.now() + 10_000; listed.length === 0 && Date.now() < deadline; ) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        listed = (await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts;
      }
      const part = await openPart(server, device, listed[0]);
      assert.deepEqual([part.requestId, part.stage, part.plain], [asked.body.id, HistoryStage.ON_DEMAND, true]);
      assert.deepEqual(texts(part), expected);
      assert.equal(part.chats[0].reachedStart, reachedStart);
      await call(server, device.token, 'DELETE', `/v1/devices/me/history?indexes=${(listed[0] as unknown as { index: number }).index}`);
    }
  } finally {
    await server.close();
  }
});

test('a file request brings a fresh upload of the phone\'s copy, or an empty id; a silent phone answers nothing', async () => {
  const { server, aida, chat } = await world();
  try {
    const device = await linkedDevice(server, aida.id);
    await call(server, null, 'POST', '/test/phone/files', { attachment_id: 'old-file', content_base64: Buffer.from('the bytes').toString('base64') });
    for (const [attachmentId, has] of [['old-file', true], ['never-had', false]] as const) {
      await call(server, null, 'POST', '/test/phone/mode', { mode: 'early' });
      const asked = await call(server, device.token, 'POST', '/v1/devices/me/history/requests', { kind: 'media', chat_id: chat.id, attachment_id: attachmentId });
      // Early mode: the answer is listed before the request's reply.
      const [listed] = (await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts;
      const part = await openPart(server, device, listed);
      assert.equal(part.requestId, asked.body.id);
      const copy = part.media[0];
      assert.equal(copy.attachmentId, attachmentId);
      if (has) {
        const record = await call(server, device.token, 'GET', `/v1/media/${copy.newAttachmentId}`);
        assert.equal(Buffer.from(await (await fetch(record.body.url)).arrayBuffer()).toString(), 'the bytes');
      } else {
        assert.equal(copy.newAttachmentId, '');
      }
      await call(server, device.token, 'DELETE', `/v1/devices/me/history?indexes=${listed.index}`);
    }
    await call(server, null, 'POST', '/test/phone/mode', { mode: 'silent' });
    await call(server, device.token, 'POST', '/v1/devices/me/history/requests', { kind: 'chat', chat_id: chat.id, before_seq: 10, limit: 50 });
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.deepEqual((await call(server, device.token, 'GET', '/v1/devices/me/history')).body.parts, []);
    assert.equal((await call(server, null, 'GET', `/test/phone/${device.deviceId}`)).body.requests.length, 3);
  } finally {
    await server.close();
  }
});

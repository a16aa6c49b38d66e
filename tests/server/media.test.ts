// Attachment storage over HTTP: the size limit of a reservation, uploads of exactly the reserved
// size, thumbnails of plain pictures, signed download addresses that expire, who may ask for an
// attachment's record or send it in a message, and profile photos.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import sharp from 'sharp';
import { startFakeServer, type FakeServer } from './app';
import { MAX_ENCRYPTED_BYTES, MAX_UPLOAD_BYTES } from './media';
import { restAs } from './restCaller';

async function world() {
  const server = await startFakeServer();
  const alice = server.state.addUser({ name: 'Alice' });
  const carol = server.state.addUser({ name: 'Carol' });
  const token = (userId: string) => server.state.issueSession(userId).access_token;
  return { server, alice, carol, aliceToken: token(alice.id), carolToken: token(carol.id) };
}

const call = (server: FakeServer, token: string, method: string, path: string, body?: unknown) => restAs(server, token)(method, path, body);

/** Waits until the clock is past a download address's expiry (milliseconds since the epoch). */
async function untilPast(expiresAtMs: number): Promise<void> {
  assert.ok(Number.isFinite(expiresAtMs), 'the address names its expiry');
  while (Date.now() <= expiresAtMs) await new Promise((resolve) => setTimeout(resolve, Math.max(1, expiresAtMs - Date.now() + 1)));
}

async function upload(server: FakeServer, token: string, bytes: Buffer, meta: Record<string, unknown>) {
  const reservation = await call(server, token, 'POST', '/v1/media/uploads', { size: bytes.length, ...meta });
  assert.equal(reservation.status, 200);
  const put = await fetch(reservation.body.upload_url, { method: 'PUT', body: new Uint8Array(bytes) });
  assert.equal(put.status, 200);
  const done = await call(server, token, 'POST', `/v1/media/uploads/${reservation.body.attachment_id}/complete`);
  assert.equal(done.status, 200);
  return { reservation: reservation.body, attachment: done.body };
}

test('a reservation of 26,214,400 bytes is accepted and one byte more refused; ciphertexts may carry their tags', async () => {
  const { server, aliceToken } = await world();
  try {
    const cases: Array<[Record<string, unknown>, number]> = [
      [{ size: MAX_UPLOAD_BYTES, mime: 'video/mp4' }, 200],
      [{ size: MAX_UPLOAD_BYTES + 1, mime: 'video/mp4' }, 413],
      [{ size: MAX_ENCRYPTED_BYTES, encrypted: true }, 200],
      [{ size: MAX_ENCRYPTED_BYTES + 1, encrypted: true }, 413],
      [{ size: -1 }, 400],
    ];
    for (const [body, status] of cases) {
      assert.equal((await call(server, aliceToken, 'POST', '/v1/media/uploads', body)).status, status, JSON.stringify(body));
    }
  } finally {
    await server.close();
  }
});

test('a PUT of another size than reserved is refused; a completed upload takes no more bytes', async () => {
  const { server, aliceToken } = await world();
  try {
    const reservation = (await call(server, aliceToken, 'POST', '/v1/media/uploads', { size: 4, mime: 'text/plain' })).body;
    assert.equal((await fetch(reservation.upload_url, { method: 'PUT', body: new TextEncoder().encode('abc') })).status, 400);
    assert.equal((await fetch(reservation.upload_url, { method: 'PUT', body: new TextEncoder().encode('abcd') })).status, 200);
    assert.equal((await call(server, aliceToken, 'POST', `/v1/media/uploads/${reservation.attachment_id}/complete`)).status, 200);
    assert.equal((await fetch(reservation.upload_url, { method: 'PUT', body: new TextEncoder().encode('wxyz') })).status, 404);
  } finally {
    await server.close();
  }
});

test('a plain picture gets a JPEG thumbnail of at most 512 px; an encrypted upload keeps the thumbnail it sent', async () => {
  const { server, aliceToken } = await world();
  try {
    const picture = await sharp({ create: { width: 4000, height: 3000, channels: 3, background: '#3a7' } }).png().toBuffer();
    const { reservation: plainReservation, attachment } = await upload(server, aliceToken, picture, { mime: 'image/png', name: 'big.png' });
    assert.equal(plainReservation.thumb_upload_url, undefined, 'plain uploads get no thumbnail address');
    assert.equal(attachment.kind, 'image');
    const thumb = Buffer.from(await (await fetch(attachment.thumb_url)).arrayBuffer());
    const info = await sharp(thumb).metadata();
    assert.deepEqual([info.format, info.width, info.height], ['jpeg', 512, 384]);

    const ciphertext = Buffer.alloc(100, 7);
    const reservation = (await call(server, aliceToken, 'POST', '/v1/media/uploads', { size: 100, encrypted: true, mime: 'application/octet-stream' })).body;
    assert.equal((await fetch(reservation.upload_url, { method: 'PUT', body: new Uint8Array(ciphertext) })).status, 200);
    assert.equal((await fetch(reservation.thumb_upload_url, { method: 'PUT', body: new TextEncoder().encode('sealed thumb') })).status, 200);
    const done = (await call(server, aliceToken, 'POST', `/v1/media/uploads/${reservation.attachment_id}/complete`)).body;
    assert.equal(done.encrypted, true);
    assert.equal(done.name, undefined, 'the server knows no name of an encrypted file');
    assert.equal(Buffer.from(await (await fetch(done.thumb_url)).arrayBuffer()).toString(), 'sealed thumb');
    assert.deepEqual(Buffer.from(await (await fetch(done.url)).arrayBuffer()), ciphertext);
  } finally {
    await server.close();
  }
});

test('download addresses expire and cannot be forged; the record gives fresh ones to whoever may see the file', async () => {
  const { server, alice, carol, aliceToken, carolToken } = await world();
  try {
    const { attachment } = await upload(server, aliceToken, Buffer.from('hello'), { mime: 'text/plain', name: 'a.txt' });
    assert.equal((await fetch(attachment.url)).status, 200);
    const forged = attachment.url.replace(/sig=([0-9a-f])/, (_: string, c: string) => `sig=${c === '0' ? '1' : '0'}`);
    assert.equal((await fetch(forged)).status, 403);
    // A short-lived address, read once its own expiry has passed (a slow machine only waits longer).
    await call(server, aliceToken, 'POST', '/test/media/settings', { link_lifetime_ms: 50 });
    const short = await call(server, aliceToken, 'GET', `/v1/media/${attachment.id}`);
    assert.equal(short.status, 200);
    await untilPast(Number(new URL(short.body.url).searchParams.get('exp')));
    assert.equal((await fetch(short.body.url)).status, 403);
    await call(server, aliceToken, 'POST', '/test/media/settings', { link_lifetime_ms: 3_600_000 });

    // Carol sees the record only once a message of her chats carries the file.
    assert.equal((await call(server, carolToken, 'GET', `/v1/media/${attachment.id}`)).status, 404);
    const chat = server.state.chats.addChat({ members: [alice.id, carol.id] });
    server.state.chats.addMessage({ chatId: chat.id, senderId: alice.id, attachmentIds: [attachment.id] });
    const fresh = await call(server, carolToken, 'GET', `/v1/media/${attachment.id}`);
    assert.equal(fresh.status, 200);
    assert.equal(await (await fetch(fresh.body.url)).text(), 'hello');

    await call(server, aliceToken, 'POST', '/test/media/drop', { attachment_id: attachment.id });
    assert.equal((await call(server, carolToken, 'GET', `/v1/media/${attachment.id}`)).status, 404);
  } finally {
    await server.close();
  }
});

test('a message may carry only files its sender uploaded or can already see', async () => {
  const { server, alice, carol, aliceToken, carolToken } = await world();
  try {
    const bob = server.state.addUser({ name: 'Bob' });
    const dave = server.state.addUser({ name: 'Dave' });
    const token = (userId: string) => server.state.issueSession(userId).access_token;
    const { attachment: shared } = await upload(server, aliceToken, Buffer.from('team plan'), { mime: 'text/plain' });
    const { attachment: carols } = await upload(server, carolToken, Buffer.from('own'), { mime: 'text/plain' });
    const team = server.state.chats.addChat({ members: [alice.id, bob.id, carol.id] });
    server.state.chats.addMessage({ chatId: team.id, senderId: alice.id, attachmentIds: [shared.id] });
    server.state.chats.removeMember(team, carol.id); // Carol saw the file, then left
    const withSomeone = (userId: string) => server.state.chats.addChat({ members: [userId, server.state.addUser().id] });

    const cases: Array<[string, string, string, number]> = [
      ['a member of the chat that carries it forwards it', bob.id, shared.id, 200],
      ['a removed member posts its old id', carol.id, shared.id, 404],
      ['a user who never saw it posts its id', dave.id, shared.id, 404],
      ['a user posts their own upload', carol.id, carols.id, 200],
      ['an unknown id', carol.id, 'no-such-id', 404],
    ];
    for (const [name, sender, attachmentId, status] of cases) {
      const chat = withSomeone(sender);
      const sent = await call(server, token(sender), 'POST', `/v1/chats/${chat.id}/messages`, {
        client_msg_id: `c-${name}`,
        content_type: 'CONTENT_TYPE_FILE',
        attachment_ids: [attachmentId],
      });
      assert.equal(sent.status, status, name);
      const stored = server.state.chats.chats.get(chat.id)!.messages;
      assert.deepEqual(stored.map((m) => m.attachments.map((a) => a.id)), status === 200 ? [[attachmentId]] : [], name);
    }
  } finally {
    await server.close();
  }
});

test('a profile photo keeps giving a working address after a link lifetime; a file of another user is refused', async () => {
  const { server, aliceToken, carolToken } = await world();
  try {
    await call(server, aliceToken, 'POST', '/test/media/settings', { link_lifetime_ms: 200 });
    const picture = await sharp({ create: { width: 8, height: 8, channels: 3, background: '#a37' } }).png().toBuffer();
    const { attachment } = await upload(server, aliceToken, picture, { mime: 'image/png', name: 'me.png' });
    assert.equal((await call(server, carolToken, 'PUT', '/v1/users/me/avatar', { attachment_id: attachment.id })).status, 404);
    const set = await call(server, aliceToken, 'PUT', '/v1/users/me/avatar', { attachment_id: attachment.id });
    assert.equal(set.status, 200);
    await untilPast(Number(new URL(set.body.avatarUrl).searchParams.get('exp')));
    // Addresses given from now on last long enough for a slow machine to fetch them.
    await call(server, aliceToken, 'POST', '/test/media/settings', { link_lifetime_ms: 3_600_000 });
    const me = await call(server, aliceToken, 'GET', '/v1/users/me');
    const photo = await fetch(me.body.avatarUrl);
    assert.equal(photo.status, 200);
    assert.deepEqual(Buffer.from(await photo.arrayBuffer()), picture);
    const removed = await call(server, aliceToken, 'DELETE', '/v1/users/me/avatar');
    assert.equal(removed.body.avatarUrl, undefined);
  } finally {
    await server.close();
  }
});

test('with a pace set an upload takes its time', async () => {
  const { server, aliceToken } = await world();
  try {
    await call(server, aliceToken, 'POST', '/test/media/settings', { upload_bytes_per_sec: 1_000_000 });
    const started = Date.now();
    await upload(server, aliceToken, Buffer.alloc(300_000), { mime: 'application/zip' });
    assert.ok(Date.now() - started >= 250, `took ${Date.now() - started} ms`);
  } finally {
    await server.close();
  }
});

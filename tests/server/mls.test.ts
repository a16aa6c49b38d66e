// The fake MLS delivery service with real key packages and commits from the MLS module: device
// readiness, claims (last resort kept), commit order per chat with 409 stale_epoch, welcomes per
// added device, stale devices of users who left, and no MLS at all when it is switched off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeServer, type FakeServer } from './app';
import { instantiateMls, type WebDevice } from '../../mls/js/velmor_mls.js';
import { ChatType, ContentType } from './wire';

const root = join(import.meta.dirname, '..', '..');
const wasm = join(process.env.VELMOR_BUILD ?? join(root, 'build'), 'mls-wasm', 'velmor_mls_bg.wasm');
const mls = await instantiateMls(readFileSync(wasm));
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');

interface Member {
  userId: string;
  deviceId: string;
  token: string;
  device: WebDevice;
}

async function call(server: FakeServer, who: Member, method: string, path: string, body?: unknown) {
  const response = await fetch(server.url + path, {
    method,
    headers: { Authorization: `Bearer ${who.token}`, ...(body === undefined ? {} : { 'Content-Type': 'application/json' }) },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  return { status: response.status, body: text === '' ? {} : JSON.parse(text) };
}

function member(server: FakeServer, name: string): Member {
  const userId = server.state.addUser({ name }).id;
  const login = server.state.issueSession(userId);
  const device = new mls.WebDevice(new TextEncoder().encode(`${userId}/${login.device_id}`), undefined, [], []);
  return { userId, deviceId: login.device_id, token: login.access_token, device };
}

const groupId = (chatId: string) => new Uint8Array(Buffer.from(chatId.replace(/-/g, ''), 'hex'));

async function withServer(run: (server: FakeServer) => Promise<void>) {
  const server = await startFakeServer();
  server.state.mls.enabled = true;
  try {
    await run(server);
  } finally {
    await server.close();
  }
}

test('chat state sorts devices by readiness; a claim hands out one package per member device and keeps the last resort', () =>
  withServer(async (server) => {
    const [a, b, c] = ['Aida', 'Bakyt', 'Cholpon'].map((n) => member(server, n));
    const chat = server.state.chats.addChat({ members: [a.userId, b.userId] });
    for (const m of [a, b, c]) assert.equal((await call(server, m, 'PUT', '/v1/mls/device', { signature_key: b64(m.device.publicKey()) })).body.key_packages, 0);
    await call(server, a, 'POST', '/v1/mls/key-packages', { key_packages: [...a.device.keyPackages(2), a.device.lastResortKeyPackage()].map(b64) });
    await call(server, c, 'POST', '/v1/mls/key-packages', { key_packages: c.device.keyPackages(1).map(b64) });
    assert.equal((await call(server, a, 'PUT', '/v1/mls/device', { signature_key: b64(a.device.publicKey()) })).body.key_packages, 2);

    const state = (await call(server, a, 'GET', `/v1/chats/${chat.id}/mls`)).body;
    assert.equal(state.exists, false);
    assert.deepEqual(state.missing.map((d: { device_id: string }) => d.device_id), [a.deviceId]);
    assert.deepEqual(state.unready_users, [b.userId]);
    assert.deepEqual(state.unready, [b.deviceId]);

    const claimed = [];
    for (let i = 0; i < 4; i++) claimed.push((await call(server, b, 'POST', `/v1/chats/${chat.id}/mls/claim`, { device_ids: [a.deviceId, c.deviceId] })).body.key_packages);
    assert.deepEqual(claimed.map((list) => list.map((p: { device_id: string }) => p.device_id)), [[a.deviceId], [a.deviceId], [a.deviceId], [a.deviceId]]);
    // The last resort is the third and every later answer.
    assert.equal(claimed[2][0].key_package, claimed[3][0].key_package);
    assert.notEqual(claimed[1][0].key_package, claimed[2][0].key_package);
  }));

test('commits are ordered per chat: epoch 0 creates the group, an old epoch gets stale_epoch, each added device gets the welcome', () =>
  withServer(async (server) => {
    const [a, b] = ['Aida', 'Bakyt'].map((n) => member(server, n));
    const chat = server.state.chats.addChat({ members: [a.userId, b.userId] });
    for (const m of [a, b]) {
      await call(server, m, 'PUT', '/v1/mls/device', { signature_key: b64(m.device.publicKey()) });
      await call(server, m, 'POST', '/v1/mls/key-packages', { key_packages: m.device.keyPackages(1).map(b64) });
    }
    const id = groupId(chat.id);
    a.device.createGroup(id);
    const [kp] = (await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/claim`, { device_ids: [b.deviceId] })).body.key_packages;
    const add = a.device.commit(id, [new Uint8Array(Buffer.from(kp.key_package, 'base64'))], []);
    const body = (c: typeof add, added: string[]) => ({ commit: b64(c.commit), group_info: b64(c.groupInfo), ...(c.welcome ? { welcome: b64(c.welcome) } : {}), added, removed: [] });
    const created = await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/commit`, body(add, [b.deviceId]));
    assert.equal(created.status, 200);
    a.device.mergePending(id);
    assert.equal(chat.messages.at(-1)!.contentType, ContentType.MLS_COMMIT);
    assert.equal(created.body.seq, String(chat.messages.at(-1)!.seq));

    // A second creation loses: the group moved on.
    b.device.createGroup(id);
    const rival = b.device.commit(id, [], []);
    const late = await call(server, b, 'POST', `/v1/chats/${chat.id}/mls/commit`, body(rival, []));
    assert.deepEqual([late.status, late.body.error], [409, 'stale_epoch']);
    b.device.deleteGroup(id);

    const welcomes = (await call(server, b, 'GET', '/v1/mls/welcomes')).body.welcomes;
    assert.deepEqual(welcomes.map((w: { chat_id: string; epoch: number }) => [w.chat_id, w.epoch]), [[chat.id, 1]]);
    assert.deepEqual(b.device.join(new Uint8Array(Buffer.from(welcomes[0].welcome, 'base64')), id), id);
    assert.equal((await call(server, b, 'DELETE', `/v1/mls/welcomes/${welcomes[0].id}`)).status, 204);
    assert.equal((await call(server, b, 'DELETE', `/v1/mls/welcomes/${welcomes[0].id}`)).status, 404);

    const next = a.device.commit(id, [], []);
    assert.equal((await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/commit`, body(next, []))).status, 200);
    const again = await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/commit`, body(next, []));
    assert.deepEqual([again.status, again.body.error], [409, 'stale_epoch']);

    // B leaves the chat: its device is to leave the group, and B sees the group no more.
    chat.members = [a.userId];
    const state = (await call(server, a, 'GET', `/v1/chats/${chat.id}/mls`)).body;
    assert.deepEqual(state.stale, [b.deviceId]);
    assert.deepEqual(state.members.map((d: { device_id: string }) => d.device_id), [a.deviceId]);
    assert.equal((await call(server, b, 'GET', `/v1/chats/${chat.id}/mls/group-info`)).status, 404);
  }));

test('channels are never encrypted; with MLS off the server has no MLS calls', () =>
  withServer(async (server) => {
    const a = member(server, 'Aida');
    const channel = server.state.chats.addChat({ members: [a.userId], type: ChatType.CHANNEL });
    assert.deepEqual((await call(server, a, 'GET', `/v1/chats/${channel.id}/mls`)).body.error, 'not_encrypted');
    server.state.mls.enabled = false;
    assert.equal((await call(server, a, 'PUT', '/v1/mls/device', { signature_key: b64(a.device.publicKey()) })).status, 404);
    assert.deepEqual((await call(server, a, 'GET', '/v1/app/update')).body, { e2e_required: false });
  }));

test('a signed-out device leaves the service: no packages to claim, stale in its groups, left out of new ones', () =>
  withServer(async (server) => {
    const [a, old] = ['Aida', 'Bakyt'].map((n) => member(server, n));
    const login = server.state.issueSession(old.userId);
    const fresh: Member = {
      userId: old.userId,
      deviceId: login.device_id,
      token: login.access_token,
      device: new mls.WebDevice(new TextEncoder().encode(`${old.userId}/${login.device_id}`), undefined, [], []),
    };
    for (const m of [a, old, fresh]) {
      await call(server, m, 'PUT', '/v1/mls/device', { signature_key: b64(m.device.publicKey()) });
      await call(server, m, 'POST', '/v1/mls/key-packages', { key_packages: m.device.keyPackages(2).map(b64) });
    }
    const chat = server.state.chats.addChat({ members: [a.userId, old.userId] });
    const id = groupId(chat.id);
    a.device.createGroup(id);
    const [kp] = (await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/claim`, { device_ids: [old.deviceId] })).body.key_packages;
    const add = a.device.commit(id, [new Uint8Array(Buffer.from(kp.key_package, 'base64'))], []);
    const body = { commit: b64(add.commit), group_info: b64(add.groupInfo), welcome: b64(add.welcome!), added: [old.deviceId], removed: [] };
    assert.equal((await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/commit`, body)).status, 200);

    // The device signed in again under its id: signing it out ends both sessions.
    const again: Member = { ...old, token: server.state.issueSession(old.userId, old.deviceId).access_token };
    assert.equal((await call(server, fresh, 'DELETE', `/v1/devices/${old.deviceId}`)).status, 204);
    for (const session of [old, again]) assert.equal((await call(server, session, 'GET', '/v1/mls/welcomes')).status, 401);
    const ids = (list: Array<{ device_id: string }>) => list.map((d) => d.device_id);
    const state = (await call(server, a, 'GET', `/v1/chats/${chat.id}/mls`)).body;
    assert.deepEqual([state.stale, ids(state.members), ids(state.missing)], [[old.deviceId], [a.deviceId], [fresh.deviceId]]);
    assert.deepEqual((await call(server, a, 'POST', `/v1/chats/${chat.id}/mls/claim`, { device_ids: [old.deviceId] })).body.key_packages, []);
    assert.equal(server.state.mls.welcomesOf(old.deviceId).length, 0);

    const later = server.state.chats.addChat({ members: [a.userId, old.userId] });
    const fresher = (await call(server, a, 'GET', `/v1/chats/${later.id}/mls`)).body;
    assert.deepEqual(ids(fresher.missing).sort(), [a.deviceId, fresh.deviceId].sort());
  }));

// The server as `scripts/run.sh --local` starts it (main.ts --seed): a newcomer logs in by the seeded
// number with the code the console prints, and finds chats with messages, a picture that downloads
// and a voice note; its chats are encrypted, each with a group that the user's new device can join.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { SEED_PHONE } from './localWorld';
import { mlsWasmPath } from './localWorldEncryption';
import { instantiateMls } from '../../mls/js/velmor_mls.js';

const testsDir = join(dirname(fileURLToPath(import.meta.url)), '..');

/** Starts main.ts on a free port; `output` is everything it printed so far. */
async function startSeededServer() {
  const child = spawn(process.execPath, ['--import', 'tsx', 'server/main.ts', '--port', '0', '--seed'], {
    cwd: testsDir,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  const url = await new Promise<string>((resolve, reject) => {
    child.stdout.on('data', () => {
      const match = /fake server listening on (\S+)/.exec(output);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`server exited with ${code}: ${output}`)));
  });
  return { child, url, output: () => output };
}

async function until<T>(probe: () => T | undefined, what: string): Promise<T> {
  const deadline = Date.now() + 5000;
  for (;;) {
    const value = probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test('the seeded server lets the printed number log in with the printed code and shows its chats', async () => {
  const server = await startSeededServer();
  try {
    assert.match(server.output(), new RegExp(`log in with \\${SEED_PHONE}`));
    const post = (path: string, body: unknown, token?: string) =>
      fetch(server.url + path, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
        body: JSON.stringify(body),
      });
    assert.equal((await post('/v1/auth/otp/request', { phone: SEED_PHONE })).status, 200);
    const code = await until(
      () => new RegExp(`code for \\${SEED_PHONE} is (\\d+)`).exec(server.output())?.[1],
      'the code on the console',
    );
    const login = await post('/v1/auth/otp/verify', { phone: SEED_PHONE, code });
    assert.equal(login.status, 200);
    const { access_token: token, user_id: userId, device_id: deviceId } = (await login.json()) as Record<string, string>;
    const get = async (path: string) => {
      const response = await fetch(server.url + path, { headers: { Authorization: `Bearer ${token}` } });
      assert.equal(response.status, 200, path);
      return (await response.json()) as any;
    };

    const { chats } = await get('/v1/chats');
    assert.ok(chats.length >= 4, 'a few chats');
    assert.ok(chats.some((chat: any) => chat.type === 'CHAT_TYPE_GROUP'), 'a group among them');
    for (const chat of chats) assert.ok(Number(chat.last_seq) > 0, `chat ${chat.id} has messages`);

    const messages = (await Promise.all(chats.map((chat: any) => get(`/v1/chats/${chat.id}/messages`)))).flatMap((page) => page.messages);
    const picture = messages.find((m: any) => m.content_type === 'CONTENT_TYPE_IMAGE')?.attachments?.[0];
    const voice = messages.find((m: any) => m.content_type === 'CONTENT_TYPE_AUDIO')?.attachments?.[0];
    assert.ok(picture && voice, 'a picture and a voice note');
    assert.ok(picture.url.startsWith(server.url), 'the picture is served by this server');
    const bytes = await fetch(picture.url);
    assert.equal(bytes.status, 200);
    assert.equal(bytes.headers.get('content-type'), 'image/jpeg');
    assert.ok(picture.thumb_url, 'the picture has a thumbnail');
    assert.match(voice.name, /^voice_/);
    assert.equal(Number(voice.duration_ms), 8000);
    assert.equal((await fetch(voice.url)).status, 200);

    const { folders } = await get('/v1/chat-folders');
    assert.ok(folders.length >= 3, 'folders of its own beside the built-in ones');

    // Encryption is on as in production: the user's device finds every chat's group made by the
    // people in it and joins it from the group's published state.
    const mls = await instantiateMls(readFileSync(mlsWasmPath()));
    const device = new mls.WebDevice(new TextEncoder().encode(`${userId}/${deviceId}`), undefined, [], []);
    const put = await fetch(server.url + '/v1/mls/device', {
      method: 'PUT',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ signature_key: Buffer.from(device.publicKey()).toString('base64') }),
    });
    assert.equal(put.status, 200, 'the delivery service is on');
    for (const chat of chats) {
      const state = await get(`/v1/chats/${chat.id}/mls`);
      assert.equal(state.exists, true, `chat ${chat.id} has its group`);
      assert.deepEqual(state.unready_users.filter((id: string) => id !== userId), [], `everyone else in chat ${chat.id} has keys`);
      const others = chat.type === 'CHAT_TYPE_GROUP' ? 3 : 1;
      assert.equal(state.members.length, others, `the group of chat ${chat.id} holds the others' devices`);
      const { group_info: info } = await get(`/v1/chats/${chat.id}/mls/group-info`);
      const groupId = new Uint8Array(Buffer.from(chat.id.replace(/-/g, ''), 'hex'));
      device.joinExternal(new Uint8Array(Buffer.from(info, 'base64')), groupId);
      assert.equal(device.members(groupId).length, others + 1, `the user's device joins chat ${chat.id}`);
    }
  } finally {
    server.child.kill('SIGTERM');
  }
});

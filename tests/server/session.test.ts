// The fake server's own checks: seeding, bearer tokens, refresh rotation and the realtime handshake.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { startFakeServer, type FakeServer } from './app';

async function post(url: string, body: unknown, token?: string) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  return { status: response.status, body: response.status === 204 ? undefined : await response.json() };
}

test('seeded user signs in, refresh rotates, old tokens stop working', async () => {
  const server = await startFakeServer();
  try {
    const user = (await post(`${server.url}/test/users`, { name: 'Aida' })).body;
    const login = (await post(`${server.url}/test/sessions`, { user_id: user.id })).body;
    const me = await fetch(`${server.url}/v1/users/me`, { headers: { Authorization: `Bearer ${login.access_token}` } });
    assert.equal(me.status, 200);
    assert.equal((await me.json()).displayName, 'Aida');

    const unauthorized = await fetch(`${server.url}/v1/users/me`);
    assert.equal(unauthorized.status, 401);
    assert.equal((await unauthorized.json()).error, 'unauthorized');

    const refreshed = await post(`${server.url}/v1/auth/refresh`, { refresh_token: login.refresh_token });
    assert.equal(refreshed.status, 200);
    assert.notEqual(refreshed.body.access_token, login.access_token);
    const old = await fetch(`${server.url}/v1/users/me`, { headers: { Authorization: `Bearer ${login.access_token}` } });
    assert.equal(old.status, 401);
  } finally {
    await server.close();
  }
});

/** A fake server with one signed-in user; `refresh` posts a refresh token. */
async function withLogin(
  check: (world: { server: FakeServer; login: { refresh_token: string }; refresh: (token: string) => ReturnType<typeof post> }) => Promise<void>,
) {
  const server = await startFakeServer();
  const refresh = async (token: string) => post(`${server.url}/v1/auth/refresh`, { refresh_token: token });
  try {
    const user = (await post(`${server.url}/test/users`, { name: 'Aida' })).body;
    const login = (await post(`${server.url}/test/sessions`, { user_id: user.id })).body;
    await check({ server, login, refresh });
  } finally {
    await server.close();
  }
}

test('a refresh token replaced a moment ago gets the current pair; later, or two rotations back, it is refused', () =>
  withLogin(async ({ server, login, refresh }) => {
    const first = (await refresh(login.refresh_token)).body;
    // The answer was lost: the same token again gets the same pair, not a further rotation.
    const again = await refresh(login.refresh_token);
    assert.equal(again.status, 200);
    assert.deepEqual([again.body.access_token, again.body.refresh_token], [first.access_token, first.refresh_token]);
    const second = (await refresh(first.refresh_token)).body;
    assert.equal(typeof second.refresh_token, 'string');
    // Two rotations back is no longer the previous token.
    assert.equal((await refresh(login.refresh_token)).body.error, 'unauthorized');

    // Past the grace period the replaced token is refused.
    server.state.refreshGraceMs = -1;
    assert.equal((await refresh(second.refresh_token)).status, 200);
    assert.equal((await refresh(second.refresh_token)).body.error, 'unauthorized');
  }));

test('a revoked session\'s refresh token is refused as revoked, the previous one too', () =>
  withLogin(async ({ server, login, refresh }) => {
    const current = (await refresh(login.refresh_token)).body;
    await post(`${server.url}/test/revoke`, { access_token: current.access_token });
    for (const token of [current.refresh_token, login.refresh_token]) {
      const refused = await refresh(token);
      assert.deepEqual([refused.status, refused.body.error], [401, 'session_revoked']);
    }
    assert.equal((await refresh('never-issued')).body.error, 'unauthorized');
  }));

function handshake(url: string, protocols: string[]): Promise<{ opened: boolean; status?: number; protocol?: string }> {
  return new Promise((resolve) => {
    const socket = new WebSocket(url, protocols);
    socket.on('open', () => {
      resolve({ opened: true, protocol: socket.protocol });
      socket.close();
    });
    socket.on('unexpected-response', (_req, res) => resolve({ opened: false, status: res.statusCode }));
    socket.on('error', () => resolve({ opened: false }));
  });
}

test('realtime handshake checks token, protocol number and subprotocol', async () => {
  const server = await startFakeServer();
  try {
    const user = server.state.addUser();
    const { access_token } = server.state.issueSession(user.id);
    const ws = server.url.replace('http', 'ws');
    const cases: Array<[string, string[], number | 'open']> = [
      [`${ws}/v1/ws?token=${access_token}&protocol=8`, ['messenger.v1'], 'open'],
      [`${ws}/v1/ws?token=nope&protocol=8`, ['messenger.v1'], 401],
      [`${ws}/v1/ws?token=${access_token}&protocol=7`, ['messenger.v1'], 426],
      [`${ws}/v1/ws?token=${access_token}&protocol=8`, ['other'], 400],
    ];
    for (const [url, protocols, expected] of cases) {
      const result = await handshake(url, protocols);
      if (expected === 'open') assert.deepEqual(result, { opened: true, protocol: 'messenger.v1' });
      else assert.equal(result.status, expected, url);
    }
    server.controls.refuseHandshakes = 1;
    assert.equal((await handshake(`${ws}/v1/ws?token=${access_token}&protocol=8`, ['messenger.v1'])).status, 401);
    assert.equal((await handshake(`${ws}/v1/ws?token=${access_token}&protocol=8`, ['messenger.v1'])).opened, true);
  } finally {
    await server.close();
  }
});

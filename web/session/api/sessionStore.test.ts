import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeLocks, json, scriptFetch, token } from '../testing/scriptedFetch';

const API = 'https://api.velmor.kg';
const NOW = Date.UTC(2026, 0, 10, 12, 0, 0);

function storeSession(key: string, expiresIn: number, refresh = 'r1') {
  const session = { userId: 'u1', access: `a-${refresh}`, refresh, expiresAt: Date.now() + expiresIn };
  localStorage.setItem(key, JSON.stringify(session));
  return session;
}

async function loadSessionStore() {
  vi.resetModules();
  const module = await import('./sessionStore');
  module.initSession();
  return module;
}

const tokens = (refresh: string, extra: Record<string, unknown> = {}) =>
  json(200, { access_token: `a-${refresh}`, refresh_token: refresh, expires_in: 3600, ...extra });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['Date'] });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('access token timing', () => {
  it.each([
    [60_001, 'a-r1', 0],
    [60_000, 'a-r2', 1],
    [-5_000, 'a-r2', 1],
  ])('with %s ms left it gives %s after %s refreshes', async (left, expected, refreshes) => {
    storeSession('velmor.session', left);
    const calls = scriptFetch(tokens('r2'));
    const { SessionStore } = await loadSessionStore();
    expect(await SessionStore.getAccessToken()).toBe(expected);
    expect(calls).toHaveLength(refreshes);
  });

  it('concurrent callers share one refresh request with the application headers', async () => {
    storeSession('velmor.session', 1_000);
    const calls = scriptFetch(tokens('r2'));
    const { SessionStore } = await loadSessionStore();
    const results = await Promise.all([SessionStore.getAccessToken(), SessionStore.getAccessToken()]);
    expect(results).toEqual(['a-r2', 'a-r2']);
    expect(calls).toHaveLength(1);
    const [refresh] = calls;
    expect(refresh.url).toBe(`${API}/v1/auth/refresh`);
    expect(refresh.method).toBe('POST');
    expect(refresh.body).toEqual({ refresh_token: 'r1' });
    expect(refresh.headers.get('X-App-Protocol')).toBe('8');
    expect(refresh.headers.get('X-App-Platform')).toBe('web');
    expect(refresh.headers.get('X-App-Version')).toBe('0.1.0+1');
    expect(refresh.headers.get('X-Device-Id')).toMatch(/^[0-9a-f-]{36}$/);
    expect(refresh.headers.get('Content-Type')).toBe('application/json');
    expect(refresh.headers.get('Authorization')).toBeNull();
    expect(JSON.parse(localStorage.getItem('velmor.session')!)).toMatchObject({
      userId: 'u1',
      refresh: 'r2',
      expiresAt: NOW + 3_600_000,
    });
  });
});

describe('refresh outcomes', () => {
  beforeEach(() => installFakeLocks());

  it.each([
    // A refused token may be another tab's lost answer: only the server's word lets the data go.
    [json(401, { error: 'unauthorized' }), { session: null, revoked: true, removed: false, revokedByServer: false }],
    [json(401, { error: 'session_revoked' }), { session: null, revoked: true, removed: false, revokedByServer: true }],
    [json(403, { error: 'account_removed' }), { session: null, revoked: true, removed: true, revokedByServer: true }],
  ])('refused refresh ends the session', async (reply, state) => {
    storeSession('velmor.session', 0);
    scriptFetch(reply);
    const { SessionStore, useSessionState } = await loadSessionStore();
    expect(await SessionStore.refresh()).toBeNull();
    expect(useSessionState.getState()).toEqual(state);
    expect(localStorage.getItem('velmor.session')).toBeNull();
  });

  it('a server error keeps the session and reaches the caller', async () => {
    const before = storeSession('velmor.session', 0);
    scriptFetch(json(500, { error: 'internal', request_id: 'q' }));
    const { SessionStore } = await loadSessionStore();
    await expect(SessionStore.refresh()).rejects.toMatchObject({ status: 500, code: 'internal' });
    expect(SessionStore.getSession()).toEqual(before);
    // The slot is free again after a failure.
    scriptFetch(tokens('r2'));
    expect((await SessionStore.refresh())?.refresh).toBe('r2');
  });

  it('a tab that waited for the lock adopts the tokens of the tab that held it', async () => {
    const locks = installFakeLocks();
    storeSession('velmor.session', 0, 'r1');
    const calls = scriptFetch();
    const { SessionStore } = await loadSessionStore();
    const release = locks.hold('velmor-refresh');
    const pending = SessionStore.getAccessToken();
    storeSession('velmor.session', 3_600_000, 'r2'); // the other tab's refresh lands
    release();
    expect(await pending).toBe('a-r2');
    expect(calls).toHaveLength(0);
  });

  it('no request either when the storage event brought those tokens in before the lock was free', async () => {
    const locks = installFakeLocks();
    storeSession('velmor.session', 0, 'r1');
    const calls = scriptFetch();
    const { SessionStore } = await loadSessionStore();
    const release = locks.hold('velmor-refresh');
    const pending = SessionStore.getAccessToken();
    storeSession('velmor.session', 3_600_000, 'r2');
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    release();
    expect(await pending).toBe('a-r2');
    expect(calls).toHaveLength(0);
  });
});

describe('without Web Locks', () => {
  it('a refused refresh after another tab refreshed adopts its tokens instead of revoking', async () => {
    vi.useFakeTimers({ now: NOW });
    storeSession('velmor.session', 0, 'r1');
    scriptFetch(() => {
      // The other tab won the race; its tokens arrive shortly after our 401.
      setTimeout(() => storeSession('velmor.session', 3_600_000, 'r2'), 300);
      return json(401, {});
    });
    const { SessionStore, useSessionState, RACE_GRACE_MS } = await loadSessionStore();
    const pending = SessionStore.refresh();
    await vi.advanceTimersByTimeAsync(RACE_GRACE_MS);
    expect((await pending)?.refresh).toBe('r2');
    expect(useSessionState.getState().revoked).toBe(false);
    expect(localStorage.getItem('velmor.session')).not.toBeNull();
  });

  it('a refused refresh with no newer tokens still revokes', async () => {
    vi.useFakeTimers({ now: NOW });
    storeSession('velmor.session', 0, 'r1');
    scriptFetch(json(401, {}));
    const { SessionStore, useSessionState, RACE_GRACE_MS } = await loadSessionStore();
    const pending = SessionStore.refresh();
    await vi.advanceTimersByTimeAsync(RACE_GRACE_MS);
    expect(await pending).toBeNull();
    expect(useSessionState.getState()).toMatchObject({ session: null, revoked: true });
  });
});

describe('saving token responses', () => {
  it.each([
    ['saveTokenResponse', 3600, 3_600_000],
    ['saveTokenResponse', undefined, 900_000],
    ['saveTokenResponse', 0, 900_000],
    ['saveTokenResponseFor', 0, 900_000],
    ['saveTokenResponseFor', -3, 900_000],
    ['saveTokenResponseFor', 120, 120_000],
  ] as const)('%s with expires_in %s expires %s ms ahead', async (method, expiresIn, lifetime) => {
    const { SessionStore } = await loadSessionStore();
    const response = { access_token: 'a', refresh_token: 'r', expires_in: expiresIn, user_id: 'u9' };
    const session =
      method === 'saveTokenResponse'
        ? SessionStore.saveTokenResponse(response)
        : SessionStore.saveTokenResponseFor('personal', response);
    expect(session.expiresAt).toBe(NOW + lifetime);
    expect(SessionStore.getSession()).toEqual(session);
  });

  it('userId falls back to the given one, then the current session', async () => {
    storeSession('velmor.session', 100_000);
    const { SessionStore } = await loadSessionStore();
    expect(SessionStore.saveTokenResponse({ access_token: 'a', refresh_token: 'b' }).userId).toBe('u1');
    expect(SessionStore.saveTokenResponse({ access_token: 'a', refresh_token: 'b' }, 'u7').userId).toBe('u7');
    expect(SessionStore.saveTokenResponseFor('acme', { access_token: 'a', refresh_token: 'b' }).userId).toBe('');
    expect(JSON.parse(localStorage.getItem('velmor.work.acme.session')!).access).toBe('a');
  });

  it('storing a session clears both flags', async () => {
    const { SessionStore, useSessionState } = await loadSessionStore();
    SessionStore.markRemoved();
    expect(useSessionState.getState()).toMatchObject({ revoked: true, removed: true });
    SessionStore.saveTokenResponse({ access_token: 'a', refresh_token: 'r', expires_in: 60 });
    expect(useSessionState.getState()).toMatchObject({ revoked: false, removed: false });
  });
});

describe('deviceIdFromToken', () => {
  it.each([
    [token({ did: 'dev-7' }), 'dev-7'],
    [token({ did: '' }), null],
    [token({ sub: 'u1' }), null],
    ['not-a-jwt', null],
    ['a.%%%.b', null],
  ])('%s -> %s', async (access, expected) => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u', access, refresh: 'r', expiresAt: 0 }));
    const { SessionStore } = await loadSessionStore();
    expect(SessionStore.deviceIdFromToken()).toBe(expected);
  });
});

describe('other tabs', () => {
  it('follows a refresh and a sign-out made by another tab', async () => {
    storeSession('velmor.session', 100_000, 'r1');
    const { SessionStore, useSessionState } = await loadSessionStore();
    storeSession('velmor.session', 100_000, 'r2');
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    expect(SessionStore.getSession()?.refresh).toBe('r2');
    localStorage.removeItem('velmor.session');
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    expect(useSessionState.getState()).toEqual({ session: null, revoked: false, removed: false, revokedByServer: false });
  });

  type Store = Awaited<ReturnType<typeof loadSessionStore>>['SessionStore'];
  const signedInAgain = { userId: 'u1', access: 'a2', refresh: 'r2', expiresAt: NOW + 100_000 };
  it.each([
    ['refused without the server\'s word', (s: Store) => s.signOut({ revoked: true }), { revoked: true, removed: false, revokedByServer: false }],
    ['revoked by the server', (s: Store) => s.signOut({ revoked: true, byServer: true }), { revoked: true, removed: false, revokedByServer: true }],
    ['removed', (s: Store) => s.markRemoved(), { revoked: true, removed: true, revokedByServer: true }],
    ['signed out', (s: Store) => s.signOut(), { revoked: false, removed: false, revokedByServer: false }],
    [
      'signed out after a refused session was signed in to again',
      (s: Store) => {
        s.signOut({ revoked: true });
        s.setSession(signedInAgain);
        s.signOut();
      },
      { revoked: false, removed: false, revokedByServer: false },
    ],
  ])('a session another tab ended as %s ends here the same way', async (_, end, flags) => {
    storeSession('velmor.session', 100_000);
    const here = await loadSessionStore();
    // The other tab: its own copy of the modules over the same storage.
    vi.resetModules();
    const other = await import('./sessionStore');
    end(other.SessionStore);
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    expect(here.useSessionState.getState()).toEqual({ session: null, ...flags });
  });
});

describe('getAccessFor another account', () => {
  beforeEach(() => {
    installFakeLocks();
    localStorage.setItem(
      'velmor.accounts',
      JSON.stringify({ active: 'personal', work: [{ id: 'acme', serverUrl: 'https://acme.example/' }] }),
    );
  });

  it.each([
    ['no stored session', null, [], { gone: 'expired' }, 0],
    ['a fresh session', 100_000, [], { access: 'a-r1' }, 0],
    ['a refreshed session', 0, [tokens('r2')], { access: 'a-r2' }, 1],
    ['a refused refresh', 0, [json(401, {})], { gone: 'expired' }, 1],
    ['a removed account', 0, [json(403, { error: 'account_removed' })], { gone: 'removed' }, 1],
    ['a server error', 0, [json(500, {})], null, 1],
    ['a network failure', 0, [new TypeError('Failed to fetch')], null, 1],
  ])('%s', async (_, left, replies, expected, requests) => {
    if (left !== null) storeSession('velmor.work.acme.session', left);
    const calls = scriptFetch(...replies);
    const { SessionStore } = await loadSessionStore();
    expect(await SessionStore.getAccessFor('acme')).toEqual(expected);
    expect(calls).toHaveLength(requests);
    if (requests) expect(calls[0].url).toBe('https://acme.example/v1/auth/refresh');
    if (left !== null && (expected === null || 'gone' in expected)) {
      expect(localStorage.getItem('velmor.work.acme.session')).not.toBeNull();
    }
  });

  it('for the active account reports why the session is gone', async () => {
    const { SessionStore } = await loadSessionStore();
    expect(await SessionStore.getAccessFor('personal')).toEqual({ gone: 'expired' });
    SessionStore.markRemoved();
    expect(await SessionStore.getAccessFor('personal')).toEqual({ gone: 'removed' });
  });
});

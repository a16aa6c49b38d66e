import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeLocks, json, scriptFetch } from '../testing/scriptedFetch';

const API = 'https://api.velmor.kg';

async function load(session: { expiresIn: number } | null = { expiresIn: 3_600_000 }) {
  if (session) {
    localStorage.setItem(
      'velmor.session',
      JSON.stringify({ userId: 'u1', access: 'a1', refresh: 'r1', expiresAt: Date.now() + session.expiresIn }),
    );
  }
  vi.resetModules();
  const { ApiClient } = await import('./apiClient');
  const { useSessionState } = await import('./sessionStore');
  return { ApiClient, useSessionState };
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe('ApiClient', () => {
  it('sends JSON with the bearer token and the application headers', async () => {
    const calls = scriptFetch(json(200, { ok: true }));
    const { ApiClient } = await load();
    expect(await ApiClient.post('/v1/chats', { title: 'x' })).toEqual({ ok: true });
    const [call] = calls;
    expect(call.url).toBe(`${API}/v1/chats`);
    expect(call.method).toBe('POST');
    expect(call.body).toEqual({ title: 'x' });
    expect(call.headers.get('Authorization')).toBe('Bearer a1');
    expect(call.headers.get('Content-Type')).toBe('application/json');
    expect(call.headers.get('X-App-Protocol')).toBe('8');
  });

  it.each([
    ['204', new Response(null, { status: 204 })],
    ['an empty body', new Response('', { status: 200 })],
  ])('gives nothing for %s', async (_, reply) => {
    scriptFetch(reply);
    const { ApiClient } = await load();
    expect(await ApiClient.delete('/v1/x')).toBeUndefined();
  });

  it('fails without a token before sending anything', async () => {
    const calls = scriptFetch();
    const { ApiClient } = await load(null);
    await expect(ApiClient.get('/v1/users/me')).rejects.toMatchObject({
      status: 401,
      code: 'unauthorized',
      message: 'not signed in',
    });
    expect(calls).toHaveLength(0);
  });

  it('login calls go without a token', async () => {
    const calls = scriptFetch(json(200, { token: 'q' }));
    const { ApiClient } = await load(null);
    await ApiClient.post('/v1/auth/qr', {}, { auth: false });
    expect(calls[0].headers.get('Authorization')).toBeNull();
  });

  it('refreshes once after a 401 and does not try a third time', async () => {
    const calls = scriptFetch(
      json(401, { error: 'token_expired' }),
      json(200, { access_token: 'a2', refresh_token: 'r2', expires_in: 3600 }),
      json(401, { error: 'still_no', request_id: 'second' }),
    );
    const { ApiClient } = await load();
    await expect(ApiClient.get('/v1/chats')).rejects.toMatchObject({
      status: 401,
      code: 'still_no',
      requestId: 'second',
    });
    expect(calls.map((c) => [c.url, c.headers.get('Authorization')])).toEqual([
      [`${API}/v1/chats`, 'Bearer a1'],
      [`${API}/v1/auth/refresh`, null],
      [`${API}/v1/chats`, 'Bearer a2'],
    ]);
  });

  it('a 401 whose refresh is refused fails as session expired', async () => {
    installFakeLocks();
    scriptFetch(json(401, {}), json(401, {}));
    const { ApiClient, useSessionState } = await load();
    await expect(ApiClient.get('/v1/chats')).rejects.toMatchObject({ message: 'session expired' });
    expect(useSessionState.getState()).toMatchObject({ session: null, revoked: true });
  });

  it('403 account_removed marks the account removed', async () => {
    scriptFetch(json(403, { error: 'account_removed' }));
    const { ApiClient, useSessionState } = await load();
    await expect(ApiClient.get('/v1/chats')).rejects.toMatchObject({ code: 'account_removed' });
    expect(useSessionState.getState()).toMatchObject({ session: null, revoked: true, removed: true });
  });

  it('a body that is not JSON fails with the parse error', async () => {
    scriptFetch(new Response('<html>', { status: 200 }));
    const { ApiClient } = await load();
    await expect(ApiClient.get('/v1/chats')).rejects.toBeInstanceOf(SyntaxError);
  });
});

describe('ApiClient time limit', () => {
  afterEach(() => vi.useRealTimers());

  // As the browser's fetch does: an abort fails the request, or the body being read.
  const aborted = (signal: AbortSignal) => new Promise<never>((_resolve, reject) => signal.addEventListener('abort', () => reject(signal.reason)));
  it.each([
    ['gets no answer', (signal: AbortSignal) => aborted(signal)],
    [
      'answers with a body that never ends',
      (signal: AbortSignal) =>
        Promise.resolve(new Response(new ReadableStream({ start: (body) => void aborted(signal).catch((error) => body.error(error)) }), { status: 200 })),
    ],
  ])('a request that %s fails with a TimeoutError after 15 s', async (_name, reply) => {
    const { ApiClient } = await load(null);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    let signal: AbortSignal | undefined;
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      signal = init.signal!;
      return reply(signal);
    });
    const outcome = ApiClient.post('/v1/auth/qr', {}, { auth: false }).then(
      () => 'answered',
      (error: unknown) => (error as Error).name,
    );
    await vi.advanceTimersByTimeAsync(14_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('TimeoutError');
    expect(signal?.aborted).toBe(true);
  });
});

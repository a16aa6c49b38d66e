import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../session/testing/scriptedFetch';

beforeEach(() => vi.resetModules());
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

const load = async () => ({
  ...(await import('./authApi')),
  ...(await import('../session')),
});

// The first import transforms the whole session area, which on a loaded machine takes longer
// than one test's time limit; do it once here so that each test times only its own work.
beforeAll(async () => {
  await load();
}, 60_000);

describe('login calls', () => {
  it('an approved QR status is saved as the session before it is returned', async () => {
    const { pollQrStatus, SessionStore } = await load();
    const calls = scriptFetch(
      json(200, { status: 'approved', user_id: 'u7', access_token: 'a', refresh_token: 'r', expires_in: 900 }),
    );
    expect(await pollQrStatus('q1', 's1')).toBe('approved');
    expect(calls[0].body).toEqual({ id: 'q1', secret: 's1' });
    expect(calls[0].headers.get('Authorization')).toBeNull();
    expect(SessionStore.getSession()).toMatchObject({ userId: 'u7', access: 'a', refresh: 'r' });
  });

  it.each([
    ['no tokens', {}],
    ['no refresh token', { access_token: 'a' }],
  ])('an approval with %s is a failure and saves nothing', async (_, tokens) => {
    const { pollQrStatus, IncompleteApprovalError, SessionStore } = await load();
    scriptFetch(json(200, { status: 'approved', user_id: 'u7', ...tokens }));
    await expect(pollQrStatus('q1', 's1')).rejects.toBeInstanceOf(IncompleteApprovalError);
    expect(SessionStore.getSession()).toBeNull();
  });

  it('a code request names the channel only when one is asked for; verification reports the web platform', async () => {
    const { requestOtp, verifyOtp, SessionStore } = await load();
    const calls = scriptFetch(
      json(200, { channel: 'whatsapp', code_length: 6 }),
      json(200, { channel: 'sms', code_length: 6 }),
      json(200, { user_id: 'u1', access_token: 'a', refresh_token: 'r', expires_in: 900 }),
    );
    await requestOtp('+996555123456');
    await requestOtp('+996555123456', 'sms');
    await verifyOtp('+996555123456', '123456');
    expect(calls.map((call) => call.body)).toEqual([
      { phone: '+996555123456' },
      { phone: '+996555123456', channel: 'sms' },
      { phone: '+996555123456', code: '123456', platform: 'web', device_name: expect.any(String) },
    ]);
    expect(SessionStore.getSession()?.userId).toBe('u1');
  });

  it('logout sends the bearer token and swallows a failure', async () => {
    localStorage.setItem(
      'velmor.session',
      JSON.stringify({ userId: 'u1', access: 'tok', refresh: 'r', expiresAt: Date.now() + 3_600_000 }),
    );
    const { logout } = await load();
    const calls = scriptFetch(new TypeError('Failed to fetch'));
    await expect(logout()).resolves.toBeUndefined();
    expect(calls[0].url).toMatch(/\/v1\/auth\/logout$/);
    expect(calls[0].headers.get('Authorization')).toBe('Bearer tok');
  });
});

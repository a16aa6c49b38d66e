import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { json, scriptFetch } from '../testing/scriptedFetch';

beforeEach(() => {
  localStorage.setItem(
    'velmor.session',
    JSON.stringify({ userId: 'u-session', access: 'a1', refresh: 'r1', expiresAt: Date.now() + 3_600_000 }),
  );
  vi.resetModules();
});
afterEach(() => {
  localStorage.clear();
  vi.unstubAllGlobals();
});

it('the current user comes from /v1/users/me, else the session names it', async () => {
  const { fetchMe, myUserId, MeStore } = await import('./meStore');
  expect(myUserId()).toBe('u-session');
  // A field this client does not know and a 64-bit value written as a string both read.
  const calls = scriptFetch(json(200, { id: 'u-me', display_name: 'Aida', last_seen_ms: '1700000000000', rank: 3 }));
  await fetchMe();
  expect(calls[0].url).toBe('https://api.velmor.kg/v1/users/me');
  expect(MeStore.getMe()).toMatchObject({ id: 'u-me', displayName: 'Aida', lastSeenMs: 1700000000000n });
  expect(myUserId()).toBe('u-me');
});

import 'fake-indexeddb/auto';
import { beforeAll, expect, it, vi } from 'vitest';

const order: string[] = [];
vi.mock('../../login/authApi', () => ({ logout: vi.fn(async () => void order.push('server told')) }));

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./signOut'), 60_000);

it('signing out tells the server and erases her session, drafts, deleted-for-me list and offline data, and nothing of the profile\'s other user', async () => {
  const keyed = (userId: string) => ({ [`velmor.u.${userId}.draft.c1`]: `draft of ${userId}`, [`velmor.u.${userId}.hidden`]: '{"c1":[3]}' });
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  for (const [key, value] of Object.entries({ ...keyed('u1'), ...keyed('u2') })) localStorage.setItem(key, value);
  localStorage.setItem('velmor.theme', 'dark');
  const session = await import('../../session');
  session.initSession();
  // Each user's snapshot, queue and cached attachment.
  const records = (userId: string) => [`u:${userId}:head`, `u:${userId}:tl:c1`, `outbox:${userId}`, `outbox:${userId}:c7`];
  expect(
    await session.OfflineDb.write(['snap', 'media'], (ops) => {
      for (const key of [...records('u1'), ...records('u2'), ...records('u11')]) ops.put('snap', key, { owner: 'x' });
      for (const userId of ['u1', 'u2']) ops.put('media', `u:${userId}:a1:f`, new Uint8Array(1));
    }),
  ).toBe(true);
  const manager = session.e2ee();
  session.setE2eeManager({ ...manager, wipe: vi.fn(async () => void order.push('encryption wiped')) });
  session.useSessionState.subscribe((state) => {
    if (!state.session) order.push('session gone');
  });

  const { signOutHere } = await import('./signOut');
  await signOutHere();

  expect(order).toEqual(['server told', 'encryption wiped', 'session gone']);
  expect(localStorage.getItem('velmor.session')).toBeNull();
  expect(Object.keys(localStorage).filter((key) => key.startsWith('velmor.u.')).sort()).toEqual(Object.keys(keyed('u2')).sort());
  expect(localStorage.getItem('velmor.theme')).toBe('dark');
  expect((await session.OfflineDb.entries('snap')).map(([key]) => key).sort()).toEqual([...records('u11'), ...records('u2')].sort());
  expect((await session.OfflineDb.entries('media')).map(([key]) => key)).toEqual(['u:u2:a1:f']);
});

it('logging out of the personal account ends every work account added under it, on its server too, and no other user\'s', async () => {
  const told: Array<{ url: string; auth: string | null }> = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    told.push({ url, auth: new Headers(init.headers).get('Authorization') });
    return new Response(null, { status: 204 });
  });
  const work = [
    { id: 'acme', serverUrl: 'https://acme.test', name: 'Acme', owner: 'u1' },
    { id: 'globex', serverUrl: 'https://globex.test', name: 'Globex', owner: 'u1' },
    { id: 'hooli', serverUrl: 'https://hooli.test', name: 'Hooli', owner: 'u2' },
    // Stored before owners were kept: nobody's, so no one's sign-out ends it.
    { id: 'initech', serverUrl: 'https://initech.test', name: 'Initech' },
  ];
  localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.work.acme.session', JSON.stringify({ userId: 'w1', access: 'acme-token', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.work.acme.draft.c1', 'for the boss');
  localStorage.setItem('velmor.work.hooli.session', JSON.stringify({ userId: 'w2', access: 'hooli-token', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.work.globex.prefs.chats', '{}');
  const session = await import('../../session');
  session.initSession();
  const acmeDb = await session.openDb('velmor-offline.work.acme', ['snap']);
  acmeDb.close();
  const { AccountsStore } = await import('../accounts/accountsStore');
  AccountsStore.rebuild();

  const { signOutHere } = await import('./signOut');
  await signOutHere();

  expect(told).toEqual([{ url: 'https://acme.test/v1/auth/logout', auth: 'Bearer acme-token' }]);
  expect(session.readAccounts().work.map((account) => account.id)).toEqual(['hooli', 'initech']);
  expect(AccountsStore.getState().list.map((account) => account.id)).toEqual(['personal']);
  expect(Object.keys(localStorage).filter((key) => key.startsWith('velmor.work.'))).toEqual(['velmor.work.hooli.session']);
  const databases = await indexedDB.databases();
  expect(databases.map((db) => db.name)).not.toContain('velmor-offline.work.acme');
  vi.unstubAllGlobals();
});

import 'fake-indexeddb/auto';
import { beforeAll, expect, it, vi } from 'vitest';

const order: string[] = [];
vi.mock('../../login/authApi', () => ({ logout: vi.fn(async () => void order.push('server told')) }));

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./signOut'), 60_000);

it('signing out tells the server and leaves no session, draft, deleted-for-me list or offline database', async () => {
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.draft.c1', 'half a thought');
  localStorage.setItem('velmor.hidden', JSON.stringify({ c1: [3] }));
  localStorage.setItem('velmor.theme', 'dark');
  const session = await import('../../session');
  session.initSession();
  expect(await session.OfflineDb.write(['snap'], (ops) => ops.put('snap', 'snapshot', { chats: [] }))).toBe(true);
  const manager = session.e2ee();
  session.setE2eeManager({ ...manager, wipe: vi.fn(async () => void order.push('encryption wiped')) });
  session.useSessionState.subscribe((state) => {
    if (!state.session) order.push('session gone');
  });

  const { signOutHere } = await import('./signOut');
  await signOutHere();

  expect(order).toEqual(['server told', 'encryption wiped', 'session gone']);
  expect(localStorage.getItem('velmor.session')).toBeNull();
  expect(localStorage.getItem('velmor.draft.c1')).toBeNull();
  expect(localStorage.getItem('velmor.hidden')).toBeNull();
  expect(localStorage.getItem('velmor.theme')).toBe('dark');
  const databases = await indexedDB.databases();
  expect(databases.map((db) => db.name)).not.toContain('velmor-offline');
});

it('logging out of the personal account ends every work account added under it, on its server too', async () => {
  const told: Array<{ url: string; auth: string | null }> = [];
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    told.push({ url, auth: new Headers(init.headers).get('Authorization') });
    return new Response(null, { status: 204 });
  });
  const work = [
    { id: 'acme', serverUrl: 'https://acme.test', name: 'Acme' },
    { id: 'globex', serverUrl: 'https://globex.test', name: 'Globex' },
  ];
  localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'u1', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.work.acme.session', JSON.stringify({ userId: 'w1', access: 'acme-token', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.work.acme.draft.c1', 'for the boss');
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
  expect(session.readAccounts().work).toEqual([]);
  expect(AccountsStore.getState().list.map((account) => account.id)).toEqual(['personal']);
  expect(Object.keys(localStorage).filter((key) => key.startsWith('velmor.work.'))).toEqual([]);
  const databases = await indexedDB.databases();
  expect(databases.map((db) => db.name)).not.toContain('velmor-offline.work.acme');
  vi.unstubAllGlobals();
});

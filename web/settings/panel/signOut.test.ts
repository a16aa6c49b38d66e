import 'fake-indexeddb/auto';
import { expect, it, vi } from 'vitest';

const order: string[] = [];
vi.mock('../../login/authApi', () => ({ logout: vi.fn(async () => void order.push('server told')) }));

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

// The stores that keep one user's data on the account listen for another user's sign-in from the
// page's start: the login page can sign someone in before the messenger page's code has loaded.
import { expect, it } from 'vitest';

it("another user signing in before the messenger page loads finds none of the last user's chat or folders, which stay hers", async () => {
  const own = { folders: [{ id: 'f1', title: 'Alice' }], lastChat: 'c1' };
  localStorage.setItem('velmor.prefs', JSON.stringify({ ctrlEnter: true, ...own }));
  localStorage.setItem('velmor.owner', 'alice');
  await import('./startup');
  const { SessionStore } = await import('../session');

  SessionStore.setSession({ userId: 'bob', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });
  const { getPrefs } = await import('../chats/prefs/chatPrefs');
  expect(getPrefs()).toMatchObject({ ctrlEnter: true, folders: [], lastChat: '' });
  expect(JSON.parse(localStorage.getItem('velmor.prefs')!)).toEqual({ ctrlEnter: true });
  expect(JSON.parse(localStorage.getItem('velmor.u.alice.prefs.chats')!)).toEqual(own);
}, 60_000);

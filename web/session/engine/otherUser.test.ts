// A profile that one user left signed out with the data kept, and the next sign-in on it.
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { ContentType, MessageSchema } from '../realtime';

beforeEach(() => vi.resetModules());
afterEach(() => localStorage.clear());

const session = (userId: string) => ({ userId, access: `a-${userId}`, refresh: `r-${userId}`, expiresAt: Date.now() + 3_600_000 });
const row = (seq: number) =>
  create(MessageSchema, { chatId: 'c', seq: BigInt(seq), senderId: 'bob', content: new TextEncoder().encode(`m${seq}`), contentType: ContentType.TEXT });

/** The page's modules as loaded now, after the start-up's reading of the session. */
async function loadPage() {
  const { SessionStore, initSession } = await import('../api');
  const { DraftStore } = await import('./draftStore');
  const { TimelineStore, hideForMe, isHiddenForMe } = await import('./timelineStore');
  const { mergeRows, emptyTimeline } = await import('./timeline');
  initSession();
  const timeline = () => {
    TimelineStore.init('c', mergeRows(emptyTimeline(), [row(4), row(5)], false, 'bob'));
    return TimelineStore.getTimeline('c')!.items.map((item) => item.seq);
  };
  return { SessionStore, DraftStore, TimelineStore, hideForMe, isHiddenForMe, timeline };
}

/** A page of the profile, with Alice's draft and hidden message, signed out with her data kept. */
async function aliceLeftHerData() {
  const page = await loadPage();
  page.SessionStore.setSession(session('alice'));
  page.DraftStore.setDraft('c', 'for Bob only');
  page.hideForMe('c', 5);
  page.SessionStore.signOut({ revoked: true });
  page.TimelineStore.reset();
  return page;
}

it.each([
  ['in the same page', false],
  ['after a reload', true],
])('another user signing in and out %s finds neither her draft nor her hidden list, and leaves both for her', async (_name, reload) => {
  let page = await aliceLeftHerData();
  if (reload) {
    vi.resetModules();
    page = await loadPage();
  }
  page.SessionStore.setSession(session('bob'));
  expect(page.DraftStore.getDraft('c')).toBe('');
  expect(page.isHiddenForMe('c', 5)).toBe(false);
  expect(page.timeline()).toEqual([4, 5]);
  page.DraftStore.setDraft('c', 'from Bob');
  page.SessionStore.signOut();
  page.TimelineStore.reset();

  // Alice again: everything as she left it, nothing of Bob's.
  page.SessionStore.setSession(session('alice'));
  expect(page.DraftStore.getDraft('c')).toBe('for Bob only');
  expect(page.isHiddenForMe('c', 5)).toBe(true);
  expect(page.timeline()).toEqual([4]);
});

it('what an earlier version kept unkeyed belongs to the recorded owner: moved under her keys, hidden from the next user', async () => {
  localStorage.setItem('velmor.owner', 'alice');
  localStorage.setItem('velmor.draft.c', 'old draft');
  localStorage.setItem('velmor.hidden', JSON.stringify({ c: [5] }));
  const page = await loadPage();
  page.SessionStore.setSession(session('bob'));
  expect(page.DraftStore.getDraft('c')).toBe('');
  expect(page.isHiddenForMe('c', 5)).toBe(false);
  expect(localStorage.getItem('velmor.draft.c')).toBeNull();
  page.SessionStore.signOut();
  page.SessionStore.setSession(session('alice'));
  expect(page.DraftStore.getDraft('c')).toBe('old draft');
  expect(page.isHiddenForMe('c', 5)).toBe(true);
});

it('a page that follows another tab into a different user forgets what it held in memory, not what that tab stored', async () => {
  const { SessionStore, DraftStore, isHiddenForMe, timeline } = await aliceLeftHerData();
  SessionStore.followOtherTabs();
  // The other tab: Bob signs in there (Alice's data goes) and starts a draft of his own.
  localStorage.setItem('velmor.owner', 'bob');
  localStorage.removeItem('velmor.hidden');
  localStorage.setItem('velmor.draft.c', 'from Bob');
  localStorage.setItem('velmor.session', JSON.stringify(session('bob')));
  window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));

  expect(SessionStore.getSession()?.userId).toBe('bob');
  expect(DraftStore.getDraft('c')).toBe('from Bob');
  expect(isHiddenForMe('c', 5)).toBe(false);
  expect(timeline()).toEqual([4, 5]);
});

it('a session stored before owners were recorded keeps its data at load; a sign-in finds an unowned profile empty', async () => {
  localStorage.setItem('velmor.session', JSON.stringify(session('alice')));
  localStorage.setItem('velmor.draft.c', 'kept');
  const { initSession, SessionStore } = await import('../api');
  const { DraftStore } = await import('./draftStore');
  initSession();
  expect(DraftStore.getDraft('c')).toBe('kept');
  expect(localStorage.getItem('velmor.owner')).toBe('alice');

  vi.resetModules();
  localStorage.clear();
  localStorage.setItem('velmor.draft.c', 'whose?');
  const fresh = await import('../api');
  const drafts = await import('./draftStore');
  fresh.initSession();
  fresh.SessionStore.setSession(session('bob'));
  expect(drafts.DraftStore.getDraft('c')).toBe('');
});

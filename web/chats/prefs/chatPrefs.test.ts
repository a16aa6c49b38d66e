import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

const MB = 1_048_576;
const WORK = { active: 'acme', work: [{ id: 'acme', serverUrl: 'https://work.acme.test', name: 'Acme', owner: 'me' }] };
/** A work account opens only with the personal user who added it signed in. */
const IN_WORK = { accounts: WORK, session: { userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 } };

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./chatPrefs'), 60_000);

/** The module reads the active account and the stored preferences when it loads. */
async function load(stored: Record<string, unknown> = {}) {
  vi.resetModules();
  localStorage.clear();
  for (const [key, value] of Object.entries(stored)) localStorage.setItem(`velmor.${key}`, JSON.stringify(value));
  return import('./chatPrefs');
}

function setConnection(connection: object | undefined) {
  Object.defineProperty(navigator, 'connection', { value: connection, configurable: true });
}

const stored = (key: string) => JSON.parse(localStorage.getItem(`velmor.${key}`) ?? 'null');

afterEach(() => setConnection(undefined));

describe('shouldAutoDownload', () => {
  const cellularSaver = { type: 'cellular', saveData: false };
  it.each([
    // kind, bytes, prefs, connection, expected, why
    ['image', 500 * MB, {}, cellularSaver, true, 'photos ignore the data saver and any size'],
    ['image', 1, { autoPhotos: false }, undefined, false, 'photos off'],
    ['video', 15 * MB, {}, undefined, true, 'the default video limit is inclusive'],
    ['video', 15 * MB + 1, {}, undefined, false, 'one byte over the limit'],
    ['video', 1, { autoVideoMb: 0 }, undefined, false, '0 means never'],
    ['file', 5 * MB, {}, undefined, true, 'files use their own limit'],
    ['file', 5 * MB + 1, {}, undefined, false, 'file over its limit'],
    ['video', 1, {}, cellularSaver, false, 'cellular with the data saver on'],
    ['file', 1, {}, { type: 'wifi', saveData: true }, false, 'the browser asks to save data'],
    ['video', 1, { saveData: false }, cellularSaver, true, 'data saver off lets cellular downloads run'],
    ['file', 1, {}, { type: 'wifi', saveData: false }, true, 'an unmetered connection'],
  ] as Array<[string, number, object, object | undefined, boolean, string]>)('%s of %d bytes with %o on %o -> %s (%s)', async (kind, bytes, prefs, connection, expected, _why) => {
    const { shouldAutoDownload } = await load({ prefs });
    setConnection(connection);
    expect(shouldAutoDownload(kind, bytes)).toBe(expected);
  });
});

describe('loading', () => {
  it('takes only values of the right type and keeps the defaults for the rest', async () => {
    const { getPrefs, DEFAULT_CHAT_PREFS } = await load({
      prefs: { ctrlEnter: 'yes', autoVideoMb: -5, autoFileMb: 50, saveData: false, folders: {}, lastChat: 7 },
    });
    expect(getPrefs()).toEqual({ ...DEFAULT_CHAT_PREFS, autoFileMb: 50, saveData: false });
  });

  it('a work account reads the shared fields from prefs but its chat fields only from its own key', async () => {
    const { getPrefs } = await load({
      ...IN_WORK,
      prefs: { ctrlEnter: true, lastChat: 'personal-chat', folders: [{ id: 'f' }] },
    });
    expect(getPrefs()).toMatchObject({ ctrlEnter: true, lastChat: '', folders: [] });
  });
});

describe('set', () => {
  it('in the personal account writes the shared fields to prefs, its folders and last chat under the user', async () => {
    const { ChatPrefs } = await load({ session: IN_WORK.session });
    ChatPrefs.set({ lastChat: 'c1', autoFileMb: 50 });
    expect(stored('prefs')).toEqual({ ctrlEnter: false, autoPhotos: true, autoVideoMb: 15, autoFileMb: 50, saveData: true });
    expect(stored('u.me.prefs.chats')).toEqual({ folders: [], lastChat: 'c1' });
  });

  it('in a work account changes the shared fields for everyone but not the personal last chat', async () => {
    const { ChatPrefs } = await load({ ...IN_WORK, 'work.acme.session': { ...IN_WORK.session, userId: 'w1' }, prefs: { lastChat: 'personal-chat', folders: [{ id: 'f' }] } });
    ChatPrefs.set({ ctrlEnter: true, lastChat: 'work-chat' });
    expect(stored('prefs')).toMatchObject({ ctrlEnter: true, lastChat: 'personal-chat', folders: [{ id: 'f' }] });
    expect(stored('work.acme.u.w1.prefs.chats')).toEqual({ folders: [], lastChat: 'work-chat' });
  });

  it('writes and notifies nothing when nothing changes', async () => {
    const { ChatPrefs } = await load();
    const listener = vi.fn();
    ChatPrefs.subscribe(listener);
    ChatPrefs.set({ ctrlEnter: false, lastChat: '' });
    expect(listener).not.toHaveBeenCalled();
    expect(localStorage.getItem('velmor.prefs')).toBeNull();
  });
});

describe('another user signing in on the account', () => {
  it.each([
    ['personal', {}, 'prefs', 'u.alice.prefs.chats'],
    ['work', IN_WORK, 'work.acme.prefs.chats', 'work.acme.u.alice.prefs.chats'],
  ])('the %s account keeps the last chat and the legacy folders of an earlier version for their owner, not for the next user', async (_name, extra, legacyKey, aliceKey) => {
    const own = { folders: [{ id: 'f1', title: 'Alice' }], lastChat: 'c1' };
    const prefs = await load({ ...extra, prefs: { ctrlEnter: true, ...own }, 'work.acme.prefs.chats': own });
    for (const key of ['velmor.owner', 'velmor.work.acme.owner']) localStorage.setItem(key, 'alice');
    const { SessionStore } = await import('../../session');
    const session = (userId: string) => ({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 });

    SessionStore.setSession(session('bob'));
    expect(prefs.getPrefs()).toMatchObject({ ctrlEnter: true, folders: [], lastChat: '' });
    expect(stored(legacyKey)?.lastChat).toBeUndefined();
    expect(stored(aliceKey)).toEqual(own);
    expect(stored('prefs').ctrlEnter).toBe(true);
    prefs.ChatPrefs.set({ lastChat: 'bobs' });
    SessionStore.signOut({ revoked: true });

    SessionStore.setSession(session('alice'));
    expect(prefs.getPrefs()).toMatchObject({ ctrlEnter: true, ...own });
  });
});

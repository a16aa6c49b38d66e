import 'fake-indexeddb/auto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openDb } from './idb';

const signIn = (userId: string) =>
  localStorage.setItem('velmor.session', JSON.stringify({ userId, access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));

/**
 * The active account is resolved once per page load, so each test loads the modules afresh; `user`
 * is signed in to the personal account first (null: nobody).
 */
async function loadRegistry(stored?: unknown, user: string | null = 'me') {
  vi.resetModules();
  if (user !== null) signIn(user);
  if (stored !== undefined) localStorage.setItem('velmor.accounts', JSON.stringify(stored));
  const accounts = await import('./accounts');
  const { pageNavigation } = await import('./pageNavigation');
  const load = vi.spyOn(pageNavigation, 'load').mockImplementation(() => {});
  return { ...accounts, load };
}

/** A work account of `me` (the user signed in by default), unless `extra` says otherwise. */
const work = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  serverUrl: `https://${id}.example`,
  name: id.toUpperCase(),
  owner: 'me',
  ...extra,
});

beforeEach(() => {
  localStorage.clear();
  sessionStorage.clear();
});
afterEach(() => vi.restoreAllMocks());

describe('scoping', () => {
  it.each([
    ['personal', 'session', 'velmor-offline', 'session', 'velmor-offline'],
    ['acme', 'session', 'velmor-offline', 'work.acme.session', 'velmor-offline.work.acme'],
    ['acme', 'velmor-refresh', 'x', 'work.acme.velmor-refresh', 'x.work.acme'],
  ])('account %s: %s -> key, %s -> db', async (account, key, db, scoped, scopedDb) => {
    const { scopedKey, scopedDbName } = await loadRegistry();
    expect(scopedKey(key, account)).toBe(scoped);
    expect(scopedDbName(db, account)).toBe(scopedDb);
  });

  it.each([
    ['ab', true],
    ['acme-2', true],
    ['a'.repeat(40), true],
    ['a', false],
    ['a'.repeat(41), false],
    ['Acme', false],
    ['ac_me', false],
    ['personal', false],
  ])('isValidWorkId(%s) = %s', async (id, valid) => {
    const { isValidWorkId } = await loadRegistry();
    expect(isValidWorkId(id)).toBe(valid);
  });
});

describe('readAccounts', () => {
  it('drops invalid entries before keeping the first five of each owner, and normalises the rest', async () => {
    const { readAccounts } = await loadRegistry({
      active: 7,
      work: [
        work('Bad'),
        { id: 'ftp', serverUrl: 'ftp://x' },
        { id: 'noname', serverUrl: 'http://n', name: '', logoUrl: 5, addedAt: 'soon', owner: 5, extra: 'kept' },
        work('b'.repeat(2)),
        work('cc'),
        work('dd'),
        work('ee'),
        work('ff'),
        work('gg'),
        work('xx', { owner: 'ann' }),
      ],
    }, null);
    const record = readAccounts();
    expect(record.active).toBe('personal');
    expect(record.work.map((a) => a.id)).toEqual(['noname', 'bb', 'cc', 'dd', 'ee', 'ff', 'xx']);
    expect(record.work[0]).toEqual({
      id: 'noname',
      serverUrl: 'http://n',
      name: 'noname',
      logoUrl: '',
      serverPubKey: '',
      addedAt: 0,
      owner: '',
      key: 'noname',
      extra: 'kept',
    });
  });

  it('corrupt text reads as no work accounts', async () => {
    localStorage.setItem('velmor.accounts', '{nope');
    const { readAccounts, ACTIVE_ACCOUNT } = await loadRegistry();
    expect(readAccounts()).toEqual({ active: 'personal', work: [] });
    expect(ACTIVE_ACCOUNT).toEqual({ id: 'personal', work: null });
  });

  it.each([
    ['an unknown id', { active: 'ghost', work: [work('acme')] }],
    ['an invalid entry', { active: 'ACME', work: [work('ACME')] }],
    ['an entry under the personal id', { active: 'personal', work: [work('personal')] }],
  ])('an active value naming %s makes the personal account active', async (_, record) => {
    const { ACTIVE_ACCOUNT, IS_WORK_ACCOUNT, scopedKey } = await loadRegistry(record);
    expect(ACTIVE_ACCOUNT.id).toBe('personal');
    expect(IS_WORK_ACCOUNT).toBe(false);
    expect(scopedKey('session')).toBe('session');
  });

  it('a stored work account becomes active and scopes keys by default', async () => {
    const { ACTIVE_ACCOUNT, IS_WORK_ACCOUNT, scopedKey } = await loadRegistry({
      active: 'acme',
      work: [work('acme')],
    });
    expect(ACTIVE_ACCOUNT.work?.name).toBe('ACME');
    expect(IS_WORK_ACCOUNT).toBe(true);
    expect(scopedKey('session')).toBe('work.acme.session');
  });
});

describe('the personal user who added a work account', () => {
  const owned = (id: string, owner: string) => work(id, { owner });

  it.each([
    ['its owner', 'ann', 'acme'],
    ['another user', 'bob', 'personal'],
    ['nobody', null, 'personal'],
  ])('a page loaded with %s signed in opens %s', async (_, user, expected) => {
    const { ACTIVE_ACCOUNT, ownWorkAccounts } = await loadRegistry({ active: 'acme', work: [owned('acme', 'ann')] }, user);
    expect(ACTIVE_ACCOUNT.id).toBe(expected);
    expect(ownWorkAccounts().map((account) => account.id)).toEqual(expected === 'acme' ? ['acme'] : []);
  });

  it('shows each user only their own, and switching to another user\'s account opens the personal one', async () => {
    const { ownWorkAccounts, switchAccount, readAccounts } = await loadRegistry(
      { work: [owned('acme', 'ann'), owned('globex', 'bob'), owned('initech', 'ann')] },
      'bob',
    );
    expect(ownWorkAccounts().map((account) => account.id)).toEqual(['globex']);
    expect(ownWorkAccounts('ann').map((account) => account.id)).toEqual(['acme', 'initech']);
    switchAccount('acme');
    expect(readAccounts().active).toBe('personal');
    switchAccount('globex');
    expect(readAccounts().active).toBe('globex');
  });

  it('entries stored before owners were kept open for nobody, and stay in the registry', async () => {
    const stored = { active: 'acme', work: [work('acme', { owner: undefined }), work('globex', { owner: 'ann' })] };
    for (const user of [null, 'bob', 'ann']) {
      const page = await loadRegistry(user === null ? stored : undefined, user);
      expect(page.ACTIVE_ACCOUNT.id).toBe('personal');
      expect(page.ownWorkAccounts().map((account) => account.id)).toEqual(user === 'ann' ? ['globex'] : []);
      expect(page.readAccounts().work.map((account) => account.owner)).toEqual(['', 'ann']);
    }
  });

});

describe('one account per personal user and company', () => {
  it.each([
    ['acme', 'ann', 'acme~ann'],
    ['acme', 'a.b@x', 'acme~a%2Eb%40x'],
    ['acme-2', 'ann', 'acme-2~ann'],
  ])('%s added by %s is kept under %s', async (company, owner, key) => {
    const { workAccountKey } = await loadRegistry();
    expect(workAccountKey(company, owner)).toBe(key);
  });

  it.each([
    ['no key (an older entry)', undefined, 'acme'],
    ['its own key', 'acme~ann', 'acme~ann'],
    ['the company id', 'acme', 'acme'],
    ["another company's key", 'globex~ann', 'acme'],
    ['a key reaching into another scope', 'acme~a.b', 'acme'],
    ['an empty owner part', 'acme~', 'acme'],
    ['a number', 7, 'acme'],
  ])('an entry with %s (stored %s) reads as key %s', async (_, key, expected) => {
    const { readAccounts } = await loadRegistry({ work: [work('acme', { key })] });
    expect(readAccounts().work[0].key).toBe(expected);
  });

  const twoOwners = {
    active: 'acme~bob',
    work: [work('acme', { owner: 'ann', key: 'acme~ann' }), work('acme', { owner: 'bob', key: 'acme~bob' }), work('acme', { owner: undefined })],
  };

  it.each([
    ['ann', 'personal', 'acme~ann'],
    ['bob', 'acme~bob', 'acme~bob'],
  ])('with the same company added by two users and an older entry, %s opens %s and sees only hers', async (user, active, own) => {
    const { ACTIVE_ACCOUNT, ownWorkAccounts, scopedKey, scopedDbName, readAccounts } = await loadRegistry(twoOwners, user);
    expect(readAccounts().work.map((account) => account.key)).toEqual(['acme~ann', 'acme~bob', 'acme']);
    expect(ACTIVE_ACCOUNT.id).toBe(active);
    expect(ownWorkAccounts().map((account) => account.key)).toEqual([own]);
    expect([scopedKey('work.info', own), scopedKey('session.ended', own), scopedDbName('velmor-offline', own)]).toEqual([
      `work.${own}.work.info`,
      `work.${own}.session.ended`,
      `velmor-offline.work.${own}`,
    ]);
  });

  it("one user's switch to and removal of the company leave the other's and the older entry's keys and database", async () => {
    const { switchAccount, removeWorkAccount, readAccounts } = await loadRegistry({ ...twoOwners, active: 'personal' }, 'bob');
    switchAccount('acme~ann');
    expect(readAccounts().active).toBe('personal');
    for (const key of ['acme~ann', 'acme~bob', 'acme']) localStorage.setItem(`velmor.work.${key}.session`, 'v');
    for (const key of ['acme~ann', 'acme~bob']) {
      const db = await openDb(`velmor-offline.work.${key}`, ['snap']);
      await db.write(['snap'], ({ put }) => put('snap', 'k', key));
      db.close();
    }

    await removeWorkAccount('acme~bob');

    expect(readAccounts().work.map((account) => account.key)).toEqual(['acme~ann', 'acme']);
    expect(Object.keys(localStorage).filter((key) => key.startsWith('velmor.work.')).sort()).toEqual([
      'velmor.work.acme.session',
      'velmor.work.acme~ann.session',
    ]);
    const kept = await openDb('velmor-offline.work.acme~ann', ['snap']);
    expect(await kept.entries('snap')).toEqual([['k', 'acme~ann']]);
    kept.close();
  });
});

describe('changing the registry', () => {
  it('upsert replaces in place, appends, and drops a sixth account', async () => {
    const { upsertWorkAccount, listWorkAccounts } = await loadRegistry({
      work: ['aa', 'bb', 'cc', 'dd'].map((id) => work(id)),
    });
    upsertWorkAccount({ ...work('bb'), name: 'Renamed' } as never);
    upsertWorkAccount(work('ee') as never);
    upsertWorkAccount(work('ff') as never);
    const list = listWorkAccounts();
    expect(list.map((a) => a.id)).toEqual(['aa', 'bb', 'cc', 'dd', 'ee']);
    expect(list[1].name).toBe('Renamed');
  });

  it('rename writes only when the name differs', async () => {
    const { renameWorkAccount, listWorkAccounts } = await loadRegistry({ work: [work('acme')] });
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    renameWorkAccount('acme', 'ACME');
    renameWorkAccount('ghost', 'Ghost');
    expect(setItem).not.toHaveBeenCalled();
    renameWorkAccount('acme', 'Acme Inc');
    expect(listWorkAccounts()[0].name).toBe('Acme Inc');
  });

  it('removing acme clears its keys and database but not those of acme2', async () => {
    const { removeWorkAccount, readAccounts } = await loadRegistry({
      active: 'acme',
      work: [work('acme'), work('acme2')],
    });
    for (const key of ['work.acme.session', 'work.acme.draft.c1', 'work.acme2.session', 'locale']) {
      localStorage.setItem(`velmor.${key}`, 'v');
    }
    const db = await openDb('velmor-offline.work.acme', ['snap']);
    await db.write(['snap'], ({ put }) => put('snap', 'k', 1));
    db.close();

    await removeWorkAccount('acme');

    expect(readAccounts()).toMatchObject({ active: 'personal', work: [{ id: 'acme2' }] });
    expect(Object.keys(localStorage).sort()).toEqual([
      'velmor.accounts',
      'velmor.locale',
      'velmor.session',
      'velmor.work.acme2.session',
    ]);
    const reopened = await openDb('velmor-offline.work.acme', ['snap']);
    expect(await reopened.entries('snap')).toEqual([]);
    reopened.close();
  });

  it('switching to an unknown id activates the personal account and still reloads', async () => {
    const { switchAccount, readAccounts, load } = await loadRegistry({ work: [work('acme')] });
    switchAccount('acme');
    expect(readAccounts().active).toBe('acme');
    switchAccount('ghost');
    expect(readAccounts().active).toBe('personal');
    expect(load.mock.calls).toEqual([['/'], ['/']]);
  });

  it.each([
    ['removed', { kind: 'removed', company: 'ACME' }, false],
    ['expired', { kind: 'expired', company: 'ACME' }, false],
    ['left', null, false],
    ['signedOut', { kind: 'expired', company: 'ACME' }, true],
  ] as const)('leaving a work account as %s', async (kind, notice, kept) => {
    const { leaveWorkAccount, takeAccountNotice, readAccounts, load } = await loadRegistry({
      active: 'acme',
      work: [work('acme')],
    });
    localStorage.setItem('velmor.work.acme.draft.c1', 'unsent');
    await leaveWorkAccount(kind);
    expect(readAccounts().active).toBe('personal');
    expect(readAccounts().work.map((account) => account.id)).toEqual(kept ? ['acme'] : []);
    expect(localStorage.getItem('velmor.work.acme.draft.c1')).toBe(kept ? 'unsent' : null);
    expect(load).toHaveBeenCalledWith('/');
    expect(takeAccountNotice()).toEqual(notice);
    expect(takeAccountNotice()).toBeNull();
  });

  it('leaving does nothing for the personal account', async () => {
    const { leaveWorkAccount, load } = await loadRegistry({ work: [work('acme')] });
    await leaveWorkAccount('removed');
    expect(load).not.toHaveBeenCalled();
  });
});

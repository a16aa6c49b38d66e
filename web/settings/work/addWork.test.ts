// @vitest-environment-options {"url": "https://web-staging.velmor.test/"}
// The ends of adding a work account on a host with a control panel: a code that leads to a company
// already added, the same company added by two users of one profile, and an approved sign-in while
// a call runs.
import { afterEach, beforeAll, beforeEach, expect, it, vi } from 'vitest';

const ENTRY = { companyId: 'acme', name: 'Acme', logoUrl: '', serverUrl: 'https://work.acme.test', serverPubKey: 'K', status: 'active' };
let requests: string[];

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./addWork'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  requests = [];
  vi.stubGlobal('fetch', async (url: string) => {
    requests.push(url);
    return Response.json({ company_id: 'acme', name: 'Acme', server_url: 'https://work.acme.test', server_pubkey: 'K' });
  });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.doUnmock('./identity');
});

type StoredEntry = { id: string; serverUrl: string; name: string; owner?: string; key?: string };

async function load(work: StoredEntry[] = []) {
  localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
  localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work }));
  const [addWork, i18n, ui, calls, session] = await Promise.all([
    import('./addWork'),
    import('../../core/i18n'),
    import('../../core/ui'),
    import('../../calls'),
    import('../../session'),
  ]);
  i18n.LocaleStore.getState().setLocale('en');
  return { ...addWork, calls, session, toast: () => ui.ToastStore.getState().text };
}

it('a code that the directory maps to a company already added is refused before its server is asked', async () => {
  localStorage.setItem('velmor.work.acme.session', JSON.stringify({ userId: 'u', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
  const { checkCompany } = await load([{ id: 'acme', serverUrl: 'https://work.acme.test', name: 'Acme', owner: 'me' }]);
  await expect(checkCompany('acme-sales')).rejects.toMatchObject({ code: 'alreadyAdded' });
  expect(requests).toEqual(['https://panel-staging.velmor.test/v1/directory/acme-sales']);
});

const storeSession = (key: string, userId: string) =>
  localStorage.setItem(`velmor.work.${key}.session`, JSON.stringify({ userId, access: `a-${key}`, refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
const acmeOf = (owner: string | undefined, key?: string): StoredEntry => ({ id: 'acme', serverUrl: 'https://work.acme.test', name: 'Acme', owner, key });
const ANN = acmeOf('ann', 'acme~ann');
const MINE = acmeOf('me', 'acme~me');
const OLDER = acmeOf(undefined);

it.each([
  ['her own, signed in,', 'alreadyAdded', [MINE], ['acme~me']],
  ['her own, its session ended,', 'success', [MINE], []],
  ["another user's, signed in,", 'success', [ANN], ['acme~ann']],
  ["another user's and her own, both signed in,", 'alreadyAdded', [ANN, MINE], ['acme~ann', 'acme~me']],
  ['an older entry without owner, signed in,', 'success', [OLDER], ['acme']],
] as const)('with %s at the company stored, checking its code ends in %s', async (_, outcome, work, sessions) => {
  vi.doMock('./identity', () => ({ checkWorkIdentity: async () => undefined, newNonce: () => 'n' }));
  for (const key of sessions) storeSession(key, 'u');
  const { checkCompany } = await load([...work]);
  const checked = checkCompany('acme');
  if (outcome === 'success') await expect(checked).resolves.toMatchObject({ companyId: 'acme' });
  else await expect(checked).rejects.toMatchObject({ code: outcome });
});

it("adding a company another user of the profile has leaves hers alone and keeps the new one apart", async () => {
  storeSession('acme~ann', 'ann-at-acme');
  localStorage.setItem('velmor.work.acme~ann.work.info', '{"name":"Acme"}');
  const { finishAddWork, session } = await load([ANN]);
  vi.spyOn(session.pageNavigation, 'load').mockImplementation(() => undefined);
  expect(finishAddWork(ENTRY, { access_token: 'mine', refresh_token: 'r', user_id: 'me-at-acme', expires_in: 3600 })).toBe(true);
  const registry = JSON.parse(localStorage.getItem('velmor.accounts')!);
  expect(registry.active).toBe('acme~me');
  expect(registry.work.map((w: StoredEntry) => [w.owner, w.key])).toEqual([['ann', 'acme~ann'], ['me', 'acme~me']]);
  expect(session.SessionStore.getSessionFor('acme~me')).toMatchObject({ userId: 'me-at-acme', access: 'mine' });
  expect(session.SessionStore.getSessionFor('acme~ann')).toMatchObject({ userId: 'ann-at-acme', access: 'a-acme~ann' });
  expect(localStorage.getItem('velmor.work.acme~ann.work.info')).toBe('{"name":"Acme"}');
});

it.each([
  ['the company user of its stored session', 'acme', 'u', 'u'],
  ['another company user', 'acme~me', 'u', 'v'],
  ['a company user after its session is gone', 'acme~me', null, 'u'],
])('an older entry without owner, added again by %s, leaves the account under key %s', async (_, key, storedUser, companyUser) => {
  if (storedUser !== null) storeSession('acme', storedUser);
  const { finishAddWork, session } = await load([OLDER]);
  vi.spyOn(session.pageNavigation, 'load').mockImplementation(() => undefined);
  finishAddWork(ENTRY, { access_token: 'new', refresh_token: 'r', user_id: companyUser, expires_in: 3600 });
  const registry = JSON.parse(localStorage.getItem('velmor.accounts')!);
  expect(registry.active).toBe(key);
  expect(registry.work.find((w: StoredEntry) => w.key === key)).toMatchObject({ owner: 'me' });
  expect(session.SessionStore.getSessionFor(key)).toMatchObject({ userId: companyUser, access: 'new' });
  // The older entry's session stays its company user's unless she took it over.
  expect(JSON.parse(localStorage.getItem('velmor.work.acme.session') ?? 'null')?.userId ?? null).toBe(key === 'acme' ? companyUser : storedUser);
});

it('an approved sign-in during a call adds the account and stays in the call', async () => {
  const { finishAddWork, calls, session, toast } = await load();
  const load$ = vi.spyOn(session.pageNavigation, 'load').mockImplementation(() => undefined);
  calls.useCallState.setState({ phase: 'active' });
  const reloads = finishAddWork(ENTRY, { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: 3600 });
  expect(load$).not.toHaveBeenCalled();
  const registry = JSON.parse(localStorage.getItem('velmor.accounts')!);
  expect([registry.active, registry.work.map((w: StoredEntry) => [w.id, w.key])]).toEqual(['personal', [['acme', 'acme~me']]]);
  expect(session.SessionStore.getSessionFor('acme~me')).toMatchObject({ userId: 'u', access: 'a' });
  expect(toast()).toBe("You can't switch accounts during a call");
  expect(reloads).toBe(false);

  // After the call the switcher takes the user there.
  calls.useCallState.setState({ phase: 'idle' });
  const { switchToAccount } = await import('../accounts/accountsStore');
  expect(switchToAccount('acme~me')).toBe(true);
  expect(load$).toHaveBeenCalledWith('/');
});

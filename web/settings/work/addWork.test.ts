// @vitest-environment-options {"url": "https://web-staging.velmor.test/"}
// The ends of adding a work account on a host with a control panel: a code that leads to a company
// already added, and an approved sign-in while a call runs.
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
afterEach(() => vi.unstubAllGlobals());

async function load(work: Array<{ id: string; serverUrl: string; name: string; owner: string }> = []) {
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

it('an approved sign-in during a call adds the account and stays in the call', async () => {
  const { finishAddWork, calls, session, toast } = await load();
  const load$ = vi.spyOn(session.pageNavigation, 'load').mockImplementation(() => undefined);
  calls.useCallState.setState({ phase: 'active' });
  const reloads = finishAddWork(ENTRY, { access_token: 'a', refresh_token: 'r', user_id: 'u', expires_in: 3600 });
  expect(load$).not.toHaveBeenCalled();
  const registry = JSON.parse(localStorage.getItem('velmor.accounts')!);
  expect([registry.active, registry.work.map((w: { id: string }) => w.id)]).toEqual(['personal', ['acme']]);
  expect(session.SessionStore.getSessionFor('acme')).toMatchObject({ userId: 'u', access: 'a' });
  expect(toast()).toBe("You can't switch accounts during a call");
  expect(reloads).toBe(false);

  // After the call the switcher takes the user there.
  calls.useCallState.setState({ phase: 'idle' });
  const { switchToAccount } = await import('../accounts/accountsStore');
  expect(switchToAccount('acme')).toBe(true);
  expect(load$).toHaveBeenCalledWith('/');
});

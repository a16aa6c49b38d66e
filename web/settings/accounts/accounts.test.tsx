// The other accounts' unread marks, dropping a removed account, and switching.
import { create } from '@bufbuild/protobuf';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../../core/testing/reactRoot';
import { ChatSchema, type Chat } from '../../session';

const future = () => Date.now() + 3_600_000;
const session = (access: string, expiresAt = future()) => JSON.stringify({ userId: 'u', access, refresh: `r-${access}`, expiresAt });
const WORK = [
  { id: 'acme', serverUrl: 'https://acme.test', name: 'Acme', owner: 'u' },
  { id: 'globex', serverUrl: 'https://globex.test/', name: 'Globex', owner: 'u' },
];

let calls: Array<{ url: string; auth: string | null }>;
/** An answer, or "silent": the server never answers and only an abort of the request ends it. */
let answers: Record<string, (() => Response) | 'silent'>;

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('./accountsUnread'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  calls = [];
  answers = {};
  vi.stubGlobal('fetch', async (url: string, init: RequestInit = {}) => {
    calls.push({ url, auth: new Headers(init.headers).get('Authorization') });
    const answer = answers[url];
    if (!answer) throw new TypeError('Failed to fetch');
    if (answer === 'silent') {
      return new Promise<Response>((_resolve, reject) => init.signal?.addEventListener('abort', () => reject(init.signal!.reason)));
    }
    return answer();
  });
});
afterEach(() => vi.unstubAllGlobals());
const { host, renderAsync } = reactTestRoot();

const chats = (list: Array<Partial<Omit<Chat, '$typeName'>>>) => () =>
  Response.json({ chats: list.map((c, i) => ({ id: `c${i}`, ...c })) });

async function load(active = 'personal') {
  // The work accounts are the signed-in personal user's.
  if (!localStorage.getItem('velmor.session')) localStorage.setItem('velmor.session', session('personal-token'));
  localStorage.setItem('velmor.accounts', JSON.stringify({ active, work: WORK }));
  const [unread, store, i18n, ui] = await Promise.all([
    import('./accountsUnread'),
    import('./accountsStore'),
    import('../../core/i18n'),
    import('../../core/ui'),
  ]);
  i18n.LocaleStore.getState().setLocale('en');
  return { ...unread, ...store, toast: () => ui.ToastStore.getState().text };
}

describe('hasUnreadChat', () => {
  const now = 1_000;
  it.each([
    [{ lastSeq: 3n, lastReadSeq: 2n }, true, 'newer messages'],
    [{ lastSeq: 3n, lastReadSeq: 3n, markedUnread: true }, true, 'marked unread'],
    [{ lastSeq: 3n, lastReadSeq: 3n }, false, 'all read'],
    [{ lastSeq: 3n, lastReadSeq: 2n, hidden: true }, false, 'hidden'],
    [{ lastSeq: 3n, lastReadSeq: 2n, archived: true }, false, 'archived'],
    [{ lastSeq: 3n, lastReadSeq: 2n, mutedUntilMs: 1_001n }, false, 'muted'],
    [{ lastSeq: 3n, lastReadSeq: 2n, mutedUntilMs: 1_000n }, true, 'a mute ending now'],
  ])('%o -> %s (%s)', async (fields, expected, _why) => {
    const { hasUnreadChat } = await import('./accountsUnread');
    expect(hasUnreadChat([create(ChatSchema, fields)], now)).toBe(expected);
  });
});

describe('the unread poll', () => {
  it('asks each other account on its own server with its own token and marks it', async () => {
    localStorage.setItem('velmor.work.acme.session', session('acme-token'));
    localStorage.setItem('velmor.work.globex.session', session('globex-token'));
    answers['https://acme.test/v1/chats'] = chats([{ lastSeq: '4' as never, lastReadSeq: '1' as never }]);
    answers['https://globex.test/v1/chats'] = chats([{ lastSeq: '4' as never, lastReadSeq: '4' as never }]);
    const { pollOtherAccounts, AccountsStore } = await load();
    await pollOtherAccounts();
    expect(calls).toEqual([
      { url: 'https://acme.test/v1/chats', auth: 'Bearer acme-token' },
      { url: 'https://globex.test/v1/chats', auth: 'Bearer globex-token' },
    ]);
    expect(AccountsStore.getState().unread).toEqual({ acme: true, globex: false });
  });

  it('skips an account without a session and keeps the mark when its server fails', async () => {
    localStorage.setItem('velmor.work.acme.session', session('acme-token'));
    const { pollOtherAccounts, AccountsStore } = await load();
    AccountsStore.setUnread('acme', true);
    await pollOtherAccounts();
    expect(calls.map((c) => c.url)).toEqual(['https://acme.test/v1/chats']);
    expect(AccountsStore.getState().unread.acme).toBe(true);
  });

  it('drops a work account that its company removed, with its data, and says so', async () => {
    localStorage.setItem('velmor.work.acme.session', session('acme-token'));
    localStorage.setItem('velmor.work.acme.draft.c1', 'draft');
    answers['https://acme.test/v1/chats'] = () => Response.json({ error: 'account_removed' }, { status: 403 });
    const { pollOtherAccounts, AccountsStore, toast } = await load();
    await pollOtherAccounts();
    expect(AccountsStore.getState().list.map((a) => a.id)).toEqual(['personal', 'globex']);
    expect(localStorage.getItem('velmor.work.acme.draft.c1')).toBeNull();
    expect(toast()).toBe('Acme removed your work account — its chats were erased from this computer');
  });

  it('a refused token refresh that says "removed" drops the account too', async () => {
    localStorage.setItem('velmor.work.acme.session', session('old', Date.now() + 1_000));
    answers['https://acme.test/v1/auth/refresh'] = () => Response.json({ error: 'account_removed' }, { status: 403 });
    const { pollOtherAccounts, AccountsStore } = await load();
    await pollOtherAccounts();
    expect(AccountsStore.getState().list.map((a) => a.id)).toEqual(['personal', 'globex']);
  });

  it.each([
    ['its chat list', 'https://acme.test/v1/chats', future()],
    ['its token refresh', 'https://acme.test/v1/auth/refresh', Date.now() + 1_000],
  ])('a server that never answers %s holds the round only for the time limit', async (_what, silentUrl, expiresAt) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      localStorage.setItem('velmor.work.acme.session', session('acme-token', expiresAt));
      localStorage.setItem('velmor.work.globex.session', session('globex-token'));
      answers[silentUrl] = 'silent';
      answers['https://globex.test/v1/chats'] = chats([{ lastSeq: '2' as never, lastReadSeq: '1' as never }]);
      const { pollOtherAccounts, AccountsStore } = await load();
      const round = pollOtherAccounts();
      await vi.advanceTimersByTimeAsync(14_999);
      expect(calls.map((c) => c.url)).not.toContain('https://globex.test/v1/chats');
      await vi.advanceTimersByTimeAsync(1);
      await round;
      expect(AccountsStore.getState().unread).toEqual({ globex: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it('the personal account is polled from a work account, on the personal server', async () => {
    localStorage.setItem('velmor.session', session('personal-token'));
    const { pollOtherAccounts } = await load('acme');
    await pollOtherAccounts();
    expect(calls[0]).toMatchObject({ auth: 'Bearer personal-token' });
    expect(calls[0].url.endsWith('/v1/chats')).toBe(true);
    expect(calls.some((c) => c.url.startsWith('https://acme.test'))).toBe(false);
  });
  it.each([
    ['its chat list refused as unauthorized', { chats: 401 }, false],
    ['its token refresh refused', { refresh: 401 }, true],
  ] as const)('from a work account, a personal session found ended (%s) leaves for the personal account', async (_name, refused, stale) => {
    localStorage.setItem('velmor.session', session('personal-token', stale ? Date.now() + 1_000 : future()));
    const unauthorized = () => Response.json({ error: 'unauthorized' }, { status: 401 });
    const { pollOtherAccounts } = await load('acme');
    const base = (await import('../../session')).DEFAULT_API_BASE;
    if ('chats' in refused) answers[`${base}/v1/chats`] = unauthorized;
    else answers[`${base}/v1/auth/refresh`] = unauthorized;
    const navigation = vi.spyOn((await import('../../session')).pageNavigation, 'load').mockImplementation(() => undefined);
    await pollOtherAccounts();
    expect(navigation.mock.calls).toEqual([['/']]);
    expect(JSON.parse(localStorage.getItem('velmor.accounts')!).active).toBe('personal');
  });
});

describe('switching', () => {
  it('during a call the switch is refused with a toast', async () => {
    const { switchToAccount, toast } = await load();
    const { useCallState } = await import('../../calls');
    useCallState.setState({ phase: 'active' });
    switchToAccount('acme');
    expect(toast()).toBe("You can't switch accounts during a call");
    expect(JSON.parse(localStorage.getItem('velmor.accounts')!).active).toBe('personal');
  });

  it('an account whose session ended stays where it is: the user is told to add it again', async () => {
    localStorage.setItem('velmor.work.globex.session', session('globex-token'));
    const { switchToAccount, toast } = await load();
    const navigation = vi.spyOn((await import('../../session')).pageNavigation, 'load').mockImplementation(() => undefined);
    expect(switchToAccount('acme')).toBe(false);
    expect(toast()).toBe('Your Acme work session has ended — add the account again');
    expect(navigation).not.toHaveBeenCalled();
    expect(switchToAccount('globex')).toBe(true);
    expect(navigation).toHaveBeenCalledWith('/');
  });

  const personalSessionFromAnotherTab = (user: string | null) => {
    if (user) localStorage.setItem('velmor.session', JSON.stringify({ userId: user, access: 'p2', refresh: 'r-p2', expiresAt: future() }));
    else localStorage.removeItem('velmor.session');
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
  };
  it.each([
    ['refreshes the same user\'s session', 'u', ['personal', 'acme', 'globex'], false],
    ['signs in another user', 'other', ['personal'], true],
    ['signs the user out', null, ['personal'], true],
  ])('when another tab %s, the list follows, and an open work account closes unless its personal user is still signed in', async (_, user, list, closes) => {
    const personalPage = await load('personal');
    const navigation = vi.spyOn((await import('../../session')).pageNavigation, 'load').mockImplementation(() => undefined);
    personalSessionFromAnotherTab(user);
    expect(personalPage.AccountsStore.getState().list.map((account) => account.id)).toEqual(list);
    expect(navigation).not.toHaveBeenCalled();

    localStorage.setItem('velmor.session', session('personal-token'));
    vi.resetModules();
    await load('acme');
    const workNavigation = vi.spyOn((await import('../../session')).pageNavigation, 'load').mockImplementation(() => undefined);
    personalSessionFromAnotherTab(user);
    expect(workNavigation.mock.calls).toEqual(closes ? [['/']] : []);
  });

  it('the switcher lists the accounts with an unread dot on another account', async () => {
    const { AccountsStore } = await load('acme');
    const { AccountSwitcher } = await import('./AccountSwitcher');
    AccountsStore.setUnread('personal', true);
    await renderAsync(<AccountSwitcher onAdd={() => undefined} />);
    const tabs = [...host.querySelectorAll('[role="tab"]')];
    expect(tabs.map((tab) => [tab.getAttribute('aria-label'), tab.getAttribute('aria-selected')])).toEqual([
      ['Personal, unread messages', 'false'],
      ['Acme', 'true'],
      ['Globex', 'false'],
    ]);
  });

  it('without a control panel and with only the personal account there is no switcher and no accounts card', async () => {
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'personal', work: [] }));
    const [{ AccountSwitcher }, { AccountsCard }] = await Promise.all([import('./AccountSwitcher'), import('./AccountsCard')]);
    await renderAsync(
      <>
        <AccountSwitcher onAdd={() => undefined} />
        <AccountsCard onAdd={() => undefined} />
      </>,
    );
    expect(host.innerHTML).toBe('');
  });
});

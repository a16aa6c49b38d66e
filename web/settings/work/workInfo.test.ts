import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { directoryEntryLabel, parseDirectoryPage } from '../../chats/users/directory';
import { parseWorkInfo, readCachedWorkInfo } from './workInfo';

const DEFAULTS = {
  blockForwardToPersonal: false,
  blockScreenshots: false,
  hideNotificationText: false,
  blockSaveMedia: false,
  showPhones: true,
};

describe('work information', () => {
  it('takes a policy only when it is a boolean', () => {
    expect(
      parseWorkInfo({ company_id: 'acme', name: 'Acme', policies: { block_save_media: true, show_phones: 'no', hide_notification_text: 1 } }),
    ).toEqual({ companyId: 'acme', name: 'Acme', policies: { ...DEFAULTS, blockSaveMedia: true } });
  });

  it.each([
    [{}, { companyId: '', name: '', policies: DEFAULTS }],
    [{ name: 7, policies: [] }, { companyId: '', name: '', policies: DEFAULTS }],
    ['text', null],
    [null, null],
  ])('the server answer %j reads %j', (json, expected) => {
    expect(parseWorkInfo(json)).toEqual(expected);
  });

  it('the cached copy is completed with defaults; a cache that is not an object is nothing', () => {
    expect(readCachedWorkInfo({ name: 'Acme', policies: { showPhones: false } })).toEqual({
      companyId: '',
      name: 'Acme',
      policies: { ...DEFAULTS, showPhones: false },
    });
    expect(readCachedWorkInfo([1])).toBeNull();
  });
});

describe('work information sync', () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
  });
  afterEach(() => vi.unstubAllGlobals());

  it('in the personal account does nothing', async () => {
    const fetch = vi.fn();
    vi.stubGlobal('fetch', fetch);
    const { startWorkInfoSync, WorkInfoStore } = await import('./workInfo');
    startWorkInfoSync()();
    expect(fetch).not.toHaveBeenCalled();
    expect(WorkInfoStore.getState().info).toBeNull();
  });

  it('in a work account starts from the cache, then stores the fresh copy and renames the account', async () => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'acme', work: [{ id: 'acme', serverUrl: 'https://acme.test', name: 'acme', owner: 'me' }] }));
    localStorage.setItem('velmor.work.acme.session', JSON.stringify({ userId: 'u', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.work.acme.work.info', JSON.stringify({ name: 'Old', policies: { blockSaveMedia: true } }));
    const fetch = vi.fn(async () => Response.json({ company_id: 'acme', name: 'Acme Inc', policies: { block_save_media: false } }));
    vi.stubGlobal('fetch', fetch);
    const { refreshWorkInfo, WorkInfoStore } = await import('./workInfo');
    expect(WorkInfoStore.getState().info?.policies.blockSaveMedia).toBe(true);
    await refreshWorkInfo();
    expect(String((fetch.mock.calls[0] as unknown[])[0])).toBe('https://acme.test/v1/work/info');
    expect(WorkInfoStore.getState().info).toMatchObject({ name: 'Acme Inc', policies: { blockSaveMedia: false } });
    expect(JSON.parse(localStorage.getItem('velmor.work.acme.work.info')!).name).toBe('Acme Inc');
    expect(JSON.parse(localStorage.getItem('velmor.accounts')!).work[0].name).toBe('Acme Inc');
  });

  it('in a work account with nothing cached, everything a policy may forbid is forbidden, and said so, until the policies arrive', async () => {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'acme', work: [{ id: 'acme', serverUrl: 'https://acme.test', name: 'Acme', owner: 'me' }] }));
    localStorage.setItem('velmor.work.acme.session', JSON.stringify({ userId: 'u', access: 'a', refresh: 'r', expiresAt: Date.now() + 3_600_000 }));
    let answer = () => new Response(null, { status: 503 });
    vi.stubGlobal('fetch', vi.fn(async () => answer()));
    const [{ refreshWorkInfo, getPolicies }, { toastSaveBlocked }, { LocaleStore }, { ToastStore }] = await Promise.all([
      import('./workInfo'),
      import('./policies'),
      import('../../core/i18n'),
      import('../../core/ui'),
    ]);
    LocaleStore.getState().setLocale('en');
    await refreshWorkInfo();
    expect(getPolicies()).toEqual({ blockForwardToPersonal: true, blockScreenshots: true, hideNotificationText: true, blockSaveMedia: true, showPhones: false });
    toastSaveBlocked();
    expect(ToastStore.getState().text).toBe("Your company's rules haven't loaded yet — this stays blocked until they do");

    answer = () => Response.json({ company_id: 'acme', name: 'Acme', policies: { block_save_media: true } });
    await refreshWorkInfo();
    expect(getPolicies()).toEqual({ ...DEFAULTS, blockSaveMedia: true });
    toastSaveBlocked();
    expect(ToastStore.getState().text).toBe("Your company doesn't allow saving files from the work account");
  });
});

describe('directory', () => {
  const entry = { userId: 'u1', displayName: 'Aida', department: 'Sales', title: 'Lead', phone: '+996555123456' };
  it.each([
    [entry, true, { name: 'Aida', sub: 'Lead · Sales · +996 555 123 456' }],
    [entry, false, { name: 'Aida', sub: 'Lead · Sales' }],
    [{ ...entry, displayName: '' }, true, { name: '+996 555 123 456', sub: 'Lead · Sales' }],
    [{ ...entry, displayName: '' }, false, { name: '—', sub: 'Lead · Sales' }],
    [{ ...entry, department: '', title: '', phone: '' }, true, { name: 'Aida', sub: '' }],
  ])('%o with phones %s is labelled %o', (value, showPhones, expected) => {
    expect(directoryEntryLabel(value, showPhones)).toEqual(expected);
  });

  it('a page drops entries without a user id', () => {
    expect(parseDirectoryPage({ items: [{ user_id: 'u1' }, { user_id: 5 }, {}, null], next_cursor: 'n2' })).toEqual({
      items: [{ userId: 'u1', displayName: '', department: '', title: '', phone: '' }],
      next: 'n2',
    });
  });
});

// The page-wide viewer follows the active work account's save policy.
import { act } from 'react';
import { beforeAll, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../core/testing/reactRoot';

// The first load of the modules under test takes a while on a busy machine; later loads reuse it.
beforeAll(() => import('../settings'), 60_000);

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
});
const { host, renderAsync } = reactTestRoot();

async function openViewer(policies: Record<string, boolean> | null) {
  if (policies) {
    localStorage.setItem('velmor.session', JSON.stringify({ userId: 'me', access: 'pa', refresh: 'pr', expiresAt: Date.now() + 3_600_000 }));
    localStorage.setItem('velmor.accounts', JSON.stringify({ active: 'acme', work: [{ id: 'acme', serverUrl: 'https://acme.test', owner: 'me' }] }));
    localStorage.setItem('velmor.work.acme.work.info', JSON.stringify({ name: 'Acme', policies }));
  }
  const [{ MediaViewerHost }, ui, i18n] = await Promise.all([import('./MediaViewerHost'), import('../core/ui'), import('../core/i18n')]);
  i18n.LocaleStore.getState().setLocale('en');
  await renderAsync(<MediaViewerHost />);
  expect(host.innerHTML).toBe('');
  await act(async () => ui.openInGallery({ src: 'https://media.test/p.jpg', name: 'p.jpg' }));
  // The viewer's code loads on first use.
  await vi.waitFor(() => expect(host.querySelector('[aria-label="download"]')).not.toBeNull(), { timeout: 10_000 });
  return { download: host.querySelector<HTMLElement>('[aria-label="download"]')!, toast: () => ui.ToastStore.getState().text };
}

it('in a work account that blocks saving, the download control only explains', async () => {
  const { download, toast } = await openViewer({ blockSaveMedia: true });
  expect(download.tagName).toBe('BUTTON');
  await act(async () => download.click());
  expect(toast()).toBe("Your company doesn't allow saving files from the work account");
}, 15_000);

it.each([
  ['the personal account', null],
  ['a work account that allows saving', { blockSaveMedia: false }],
])('in %s the download saves the file', async (_where, policies) => {
  const fetch = vi.fn(async () => new Response('picture'));
  vi.stubGlobal('fetch', fetch);
  vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:velmor://velmor.localhost/1', revokeObjectURL: () => undefined }));
  const saved = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
  try {
    const { download, toast } = await openViewer(policies);
    await act(async () => download.click());
    await vi.waitFor(() => expect(saved).toHaveBeenCalledTimes(1));
    expect(fetch).toHaveBeenCalledWith('https://media.test/p.jpg');
    expect((saved.mock.contexts[0] as HTMLAnchorElement).download).toBe('p.jpg');
    expect(toast()).toBe('');
  } finally {
    vi.unstubAllGlobals();
    saved.mockRestore();
  }
}, 15_000);

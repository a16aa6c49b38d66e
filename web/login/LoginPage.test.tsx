// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../core/testing/reactRoot';

beforeEach(() => {
  vi.resetModules();
  // No server here: every code request fails as if offline.
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__;
});
const { host, renderAsync } = reactTestRoot();

async function render({ desktop = false, locale = 'en' } = {}) {
  if (desktop) (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__ = {};
  const [{ default: LoginPage }, session, i18n] = await Promise.all([
    import('./LoginPage'),
    import('../session'),
    import('../core/i18n'),
  ]);
  act(() => i18n.LocaleStore.getState().setLocale(locale as 'en'));
  await renderAsync(<LoginPage />);
  return session;
}

it('a revoked session shows the signed-out card until "Log in again", then the QR login', async () => {
  const { useSessionState } = await import('../session');
  useSessionState.setState({ session: null, revoked: true });
  await render();
  expect(host.querySelector('h1')!.textContent).toBe('You are logged out of Velmor Web');
  expect(host.querySelector('.auth-tagline')).toBeNull();

  await act(async () => host.querySelector<HTMLButtonElement>('.auth-revoked .btn-primary')!.click());
  expect(host.querySelector('h1')!.textContent).toBe('Log in by QR code');
  expect(host.querySelector('.auth-card.wide')).not.toBeNull();
  // The code could not be had: the error veil offers the refresh.
  expect(host.querySelector('.qr-veil')!.textContent).toContain('No connection to the server');
});

it.each(['ky', 'ru', 'en'])('in the desktop shell the header tag reads "Desktop" (%s)', async (locale) => {
  await render({ desktop: true, locale });
  expect(host.querySelector('.auth-tag')!.textContent).toBe('Desktop');
});

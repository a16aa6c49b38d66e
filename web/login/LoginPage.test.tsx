// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.resetModules();
  // No server here: every code request fails as if offline.
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
  delete (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__;
});

async function render({ desktop = false, locale = 'en' } = {}) {
  if (desktop) (globalThis as { __VELMOR_BRIDGE__?: unknown }).__VELMOR_BRIDGE__ = {};
  const [{ default: LoginPage }, session, i18n] = await Promise.all([
    import('./LoginPage'),
    import('../session'),
    import('../core/i18n'),
  ]);
  act(() => i18n.LocaleStore.getState().setLocale(locale as 'en'));
  await act(async () => root.render(<LoginPage />));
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

// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { LocaleStore } from '../core/i18n';
import { reactTestRoot } from '../core/testing/reactRoot';
import { QrScreen } from './QrScreen';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});
const { host, renderAsync } = reactTestRoot();

it('a one-minute code counts down from 1:00, also when it arrives between two clock ticks', async () => {
  LocaleStore.getState().setLocale('en');
  vi.useFakeTimers({ toFake: ['Date'] });
  const reply = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (String(url).endsWith('/v1/auth/qr/status')) return reply({ status: 'pending' });
      // The code arrives 600 ms after the screen's clock last ticked.
      vi.setSystemTime(Date.now() + 600);
      return reply({ id: 'q1', secret: 's', qr: 'velmor://login/q1', expires_in: 60 });
    }),
  );
  await renderAsync(<QrScreen onPhone={() => undefined} />);
  for (let i = 0; i < 20 && host.querySelector('.qr-timer')!.textContent!.trim() === ''; i++) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
  }
  expect(host.querySelector('.qr-timer')!.textContent).toBe('New code in 1:00');
});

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
  // The code comes after the link key is made (the crypto library loads first), which takes its
  // own time on a busy machine: wait for the timer to show something, not for a fixed span.
  const timer = () => host.querySelector('.qr-timer')!.textContent!.trim();
  await vi.waitFor(
    async () => {
      await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
      if (timer() === '') throw new Error('the code has not arrived yet');
    },
    { timeout: 10_000, interval: 0 },
  );
  expect(timer()).toBe('New code in 1:00');
});

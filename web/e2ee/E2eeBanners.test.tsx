// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../core/testing/reactRoot';
import { SyncEngine } from '../session';
import { E2eeBanners } from './E2eeBanners';
import { E2eeStatus } from './status';

afterEach(() => {
  E2eeStatus.reset();
  vi.restoreAllMocks();
});
const { host, render } = reactTestRoot();
beforeEach(() => render(<E2eeBanners />));

it('shows the strip when keys cannot be kept, and nothing while the device is ready', () => {
  act(() => E2eeStatus.setStatus('unavailable'));
  expect(host.querySelector('.e2e-unavailable')?.textContent).toContain('🔒');
  act(() => E2eeStatus.setStatus('ready'));
  expect(host.innerHTML).toBe('');
});

it('the gate stays while "Use here" takes the device over, with the button disabled', async () => {
  let finish!: () => void;
  const takeover = vi.spyOn(SyncEngine, 'takeover').mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
  act(() => E2eeStatus.setStatus('elsewhere'));
  const button = host.querySelector<HTMLButtonElement>('.e2e-gate-card button')!;
  act(() => button.click());
  expect(takeover).toHaveBeenCalledTimes(1);
  act(() => E2eeStatus.setStatus('loading'));
  expect(host.querySelector('.e2e-gate')).not.toBeNull();
  expect(host.querySelector<HTMLButtonElement>('.e2e-gate-card button')!.disabled).toBe(true);
  await act(async () => {
    E2eeStatus.setStatus('ready');
    finish();
  });
  expect(host.querySelector('.e2e-gate')).toBeNull();
});

it('a status of "loading" without a takeover here shows no gate', () => {
  act(() => E2eeStatus.setStatus('loading'));
  expect(host.querySelector('.e2e-gate')).toBeNull();
});

it('the history card shows progress, minimizes to a pill, and goes 5 s after it is done', () => {
  vi.useFakeTimers();
  try {
    act(() => E2eeStatus.setHistory({ state: 'loading', done: 3, total: 8 }));
    expect(host.querySelector('.hist-card.loading .hist-title')?.textContent).toMatch(/37%$/);
    act(() => host.querySelector<HTMLButtonElement>('.hist-card button')!.click());
    expect(host.querySelector('.hist-pill')?.textContent).toBe('37%');
    act(() => E2eeStatus.setHistory({ state: 'done', done: 8, total: 8 }));
    expect(host.querySelector('.hist-card.done')).not.toBeNull();
    act(() => vi.advanceTimersByTime(5_000));
    expect(host.innerHTML).toBe('');
  } finally {
    vi.useRealTimers();
  }
});

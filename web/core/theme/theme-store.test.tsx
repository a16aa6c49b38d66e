// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactTestRoot } from '../testing/reactRoot';

/** A controllable "(prefers-color-scheme: dark)" query. */
function fakeSystemScheme(dark: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    matches: dark,
    media: '(prefers-color-scheme: dark)',
    addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
    removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
  };
  vi.stubGlobal('matchMedia', (media: string) => {
    expect(media).toBe('(prefers-color-scheme: dark)');
    return query;
  });
  return {
    set(value: boolean) {
      query.matches = value;
      for (const fn of listeners) fn({ matches: value });
    },
  };
}

async function freshTheme() {
  vi.resetModules();
  return import('./theme-store');
}

const attrs = () => [
  document.documentElement.getAttribute('data-theme'),
  document.documentElement.getAttribute('data-theme-mode'),
];

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('data-theme-mode');
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('ThemeStore start-up', () => {
  it('writes the attributes at once and follows the system scheme in "system" mode', async () => {
    localStorage.setItem('velmor.theme', 'system');
    const system = fakeSystemScheme(true);
    const { initTheme, ThemeStore } = await freshTheme();
    initTheme();
    expect(attrs()).toEqual(['dark', 'system']);
    system.set(false);
    expect(attrs()).toEqual(['light', 'system']);
    expect(ThemeStore.getState()).toMatchObject({ mode: 'system', resolved: 'light' });
  });

  it.each([
    [null, false, 'system', 'light'],
    ['dark', false, 'dark', 'dark'],
    ['light', true, 'light', 'light'],
    ['sepia', true, 'system', 'dark'],
  ])('stored %s on a dark=%s system gives mode %s resolved %s', async (stored, dark, mode, resolved) => {
    if (stored !== null) localStorage.setItem('velmor.theme', stored);
    fakeSystemScheme(dark);
    const { initTheme } = await freshTheme();
    initTheme();
    expect(attrs()).toEqual([resolved, mode]);
  });

  it('keeps a fixed mode when the system scheme changes', async () => {
    localStorage.setItem('velmor.theme', 'light');
    const system = fakeSystemScheme(false);
    const { initTheme } = await freshTheme();
    initTheme();
    system.set(true);
    expect(attrs()).toEqual(['light', 'light']);
  });

  it('setMode stores the mode and rewrites both attributes', async () => {
    fakeSystemScheme(true);
    const { initTheme, ThemeStore } = await freshTheme();
    initTheme();
    ThemeStore.getState().setMode('light');
    expect(localStorage.getItem('velmor.theme')).toBe('light');
    expect(attrs()).toEqual(['light', 'light']);
    ThemeStore.getState().setMode('system');
    expect(attrs()).toEqual(['dark', 'system']);
  });

  it('works without usable storage', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    fakeSystemScheme(false);
    const { initTheme, ThemeStore } = await freshTheme();
    initTheme();
    expect(ThemeStore.getState().mode).toBe('system');
    ThemeStore.getState().setMode('dark');
    expect(attrs()).toEqual(['dark', 'dark']);
  });
});

describe('theme controls', () => {
  const { host, render } = reactTestRoot();

  it('ThemeToggle in "system" mode on a dark system switches to the fixed light mode', async () => {
    fakeSystemScheme(true);
    const { initTheme, ThemeStore } = await freshTheme();
    const { ThemeToggle } = await import('./ThemeToggle');
    initTheme();
    render(<ThemeToggle />);
    const button = host.querySelector('button.icon-btn')!;
    expect(button.getAttribute('title')).toBe('Жарык тема');
    expect((host.querySelector('.ic') as HTMLElement).style.maskImage).toContain('/icons/sun.svg');
    act(() => (button as HTMLButtonElement).click());
    expect(ThemeStore.getState()).toMatchObject({ mode: 'light', resolved: 'light' });
    expect((host.querySelector('.ic') as HTMLElement).style.maskImage).toContain('/icons/moon.svg');
  });

  it('ThemeSwitch lists system, light, dark and marks the current mode', async () => {
    fakeSystemScheme(false);
    const { initTheme, ThemeStore } = await freshTheme();
    const { ThemeSwitch } = await import('./ThemeSwitch');
    initTheme();
    render(<ThemeSwitch />);
    const buttons = [...host.querySelectorAll('button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Авто', 'Жарык', 'Караңгы']);
    expect(buttons[0].getAttribute('aria-checked')).toBe('true');
    act(() => buttons[2].click());
    expect(ThemeStore.getState().mode).toBe('dark');
    expect(buttons[2].className).toBe('on');
  });
});

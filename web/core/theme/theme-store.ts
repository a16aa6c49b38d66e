import { create } from 'zustand';
import { KeyValueStore } from '../storage/keyValueStore';

export type ThemeMode = 'system' | 'light' | 'dark';
export type ResolvedTheme = 'light' | 'dark';

const STORAGE_KEY = 'theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** Stored mode; anything other than a fixed "light"/"dark" means follow the system. */
export function readStoredMode(): ThemeMode {
  const stored = KeyValueStore.get(STORAGE_KEY);
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof matchMedia === 'function' ? matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

export function resolveTheme(mode: ThemeMode, systemDark: boolean): ResolvedTheme {
  if (mode === 'system') return systemDark ? 'dark' : 'light';
  return mode;
}

interface ThemeState {
  mode: ThemeMode;
  resolved: ResolvedTheme;
  setMode: (mode: ThemeMode) => void;
}

const initialMode = readStoredMode();

export const ThemeStore = create<ThemeState>()((set) => ({
  mode: initialMode,
  resolved: resolveTheme(initialMode, darkQuery()?.matches ?? false),
  setMode: (mode) => {
    KeyValueStore.set(STORAGE_KEY, mode);
    set({ mode, resolved: resolveTheme(mode, darkQuery()?.matches ?? false) });
  },
}));

/** The shell's start-up script watches these two attributes to tint the window. */
function writeThemeAttributes(state: Pick<ThemeState, 'mode' | 'resolved'>): void {
  const root = document.documentElement;
  root.setAttribute('data-theme', state.resolved);
  root.setAttribute('data-theme-mode', state.mode);
}

let started = false;

/**
 * Start-up: read the stored mode, resolve it, write the attributes at once (before the first
 * render), keep them in step with the store and follow the system colour scheme.
 */
export function initTheme(): void {
  const query = darkQuery();
  const mode = readStoredMode();
  ThemeStore.setState({ mode, resolved: resolveTheme(mode, query?.matches ?? false) });
  writeThemeAttributes(ThemeStore.getState());
  if (started) return;
  started = true;
  ThemeStore.subscribe(writeThemeAttributes);
  query?.addEventListener('change', (event) => {
    const { mode: current } = ThemeStore.getState();
    ThemeStore.setState({ resolved: resolveTheme(current, event.matches) });
  });
}

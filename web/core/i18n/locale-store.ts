import { create } from 'zustand';
import { KeyValueStore } from '../storage/keyValueStore';
import { DEFAULT_LOCALE, intlTagFor, isLocaleId } from './languages';
import type { LocaleId } from './types';

const STORAGE_KEY = 'locale';

/** The stored language; anything but a known id (or unreadable storage) gives the default. */
export function readStoredLocale(): LocaleId {
  const stored = KeyValueStore.get(STORAGE_KEY);
  return isLocaleId(stored) ? stored : DEFAULT_LOCALE;
}

function setDocumentLang(locale: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = locale;
}

interface LocaleState {
  locale: LocaleId;
  setLocale: (locale: LocaleId) => void;
}

export const LocaleStore = create<LocaleState>()((set) => ({
  locale: readStoredLocale(),
  setLocale: (locale) => {
    // Order matters to observers: storage first, then <html lang>, then subscribers.
    KeyValueStore.set(STORAGE_KEY, locale);
    setDocumentLang(locale);
    set({ locale });
  },
}));

/**
 * The current language, re-rendering the caller on a change: for memoised views whose texts come
 * from `translate` or a date format rather than from `useTranslate`.
 */
export function useLocale(): LocaleId {
  return LocaleStore((s) => s.locale);
}

/** Start-up: take the stored language and put it on <html> before the first render. */
export function initLocale(): void {
  const locale = readStoredLocale();
  if (LocaleStore.getState().locale !== locale) LocaleStore.setState({ locale });
  setDocumentLang(locale);
}

export function currentIntlTag(): string {
  return intlTagFor(LocaleStore.getState().locale);
}

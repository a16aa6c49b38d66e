import { useCallback } from 'react';
import { DICTIONARIES } from './dictionaries';
import { FALLBACK_LOCALE, intlTagFor } from './languages';
import { LocaleStore, useLocale } from './locale-store';
import { lookup } from './lookup';
import type { TranslateFn, TranslateValues } from './types';

function translateIn(locale: string, key: string, values?: TranslateValues): string {
  const dict = DICTIONARIES[locale as keyof typeof DICTIONARIES] ?? DICTIONARIES[FALLBACK_LOCALE];
  return lookup(dict, DICTIONARIES[FALLBACK_LOCALE], intlTagFor(locale), key, values);
}

/** Text of `key` in the language current at the call (for code outside rendering). */
export const translate: TranslateFn = (key, values) =>
  translateIn(LocaleStore.getState().locale, key, values);

/** Translation function bound to the current language; re-renders the caller on a change. */
export function useTranslate(): TranslateFn {
  const locale = useLocale();
  return useCallback((key: string, values?: TranslateValues) => translateIn(locale, key, values), [locale]);
}

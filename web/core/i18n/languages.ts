import type { LocaleId } from './types';

/** Switch order of the languages the interface speaks. */
export const LANGUAGES: ReadonlyArray<{ id: LocaleId; name: string }> = [
  { id: 'ky', name: 'Кыргызча' },
  { id: 'ru', name: 'Русский' },
  { id: 'en', name: 'English' },
];

export const DEFAULT_LOCALE: LocaleId = 'ky';
export const FALLBACK_LOCALE: LocaleId = 'ru';

const INTL_TAGS: Record<LocaleId, string> = { ky: 'ky-KG', ru: 'ru-RU', en: 'en-GB' };

export function isLocaleId(value: unknown): value is LocaleId {
  return value === 'ky' || value === 'ru' || value === 'en';
}

/** Tag for Intl date, number and plural services; unknown ids use the default language's tag. */
export function intlTagFor(locale: string): string {
  return isLocaleId(locale) ? INTL_TAGS[locale] : INTL_TAGS[DEFAULT_LOCALE];
}

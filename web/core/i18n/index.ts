export { LocaleStore, initLocale, currentIntlTag, readStoredLocale, useLocale } from './locale-store';
export { translate, useTranslate } from './translate';
export { LANGUAGES } from './languages';
export { LanguageSwitch } from './LanguageSwitch';
export type { LocaleId, TranslateFn, TranslateValues } from './types';

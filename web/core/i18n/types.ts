export type LocaleId = 'ky' | 'ru' | 'en';

/** A plural entry: texts by CLDR cardinal category; "other" is always present. */
export type PluralEntry = {
  one?: string;
  few?: string;
  many?: string;
  other: string;
};

export type DictEntry = string | PluralEntry;
export type Dictionary = Record<string, DictEntry>;

export type TranslateValues = Record<string, unknown>;
export type TranslateFn = (key: string, values?: TranslateValues) => string;

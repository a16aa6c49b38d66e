import type { Dictionary, DictEntry, PluralEntry, TranslateValues } from './types';

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

/** Replaces each {name} that `values` has; unknown placeholders stay as written. */
export function fillPlaceholders(text: string, values?: TranslateValues): string {
  if (!values) return text;
  return text.replace(PLACEHOLDER, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

const pluralRulesCache = new Map<string, Intl.PluralRules>();

function pluralRules(tag: string): Intl.PluralRules {
  let rules = pluralRulesCache.get(tag);
  if (!rules) {
    rules = new Intl.PluralRules(tag, { type: 'cardinal' });
    pluralRulesCache.set(tag, rules);
  }
  return rules;
}

export function isPluralEntry(entry: DictEntry): entry is PluralEntry {
  return typeof entry === 'object' && entry !== null;
}

function pickPlural(entry: PluralEntry, tag: string, values?: TranslateValues): string {
  const n = Number(values?.count ?? 0);
  const count = Number.isNaN(n) ? 0 : n;
  const category = pluralRules(tag).select(count) as keyof PluralEntry;
  const text = entry[category] ?? entry.other;
  return fillPlaceholders(text, { ...values, count });
}

/**
 * Looks a key up in `dict`, falling back to `fallback`; plural objects choose their
 * form with the platform's plural rules for `tag`. A key missing everywhere gives the key itself.
 */
export function lookup(
  dict: Dictionary,
  fallback: Dictionary,
  tag: string,
  key: string,
  values?: TranslateValues,
): string {
  const entry = Object.prototype.hasOwnProperty.call(dict, key)
    ? dict[key]
    : Object.prototype.hasOwnProperty.call(fallback, key)
      ? fallback[key]
      : undefined;
  if (entry === undefined) return key;
  if (isPluralEntry(entry)) return pickPlural(entry, tag, values);
  return fillPlaceholders(entry, values);
}

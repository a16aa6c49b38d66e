import { describe, expect, it } from 'vitest';
import type { DictEntry } from '../types';
import { en } from './en';
import { ky } from './ky';
import { ru } from './ru';

// Keys that exist only in Russian and reach the other languages through the fallback.
const RUSSIAN_ONLY = ['auth.badge', 'auth.badgeDesktop'];

function placeholders(entry: DictEntry): string[] {
  const texts = typeof entry === 'string' ? [entry] : Object.values(entry);
  const names = new Set<string>();
  for (const text of texts) for (const m of text!.matchAll(/\{([A-Za-z0-9_]+)\}/g)) names.add(m[1]);
  return [...names].sort();
}

describe('dictionaries', () => {
  it('have the expected sizes', () => {
    expect(Object.keys(ru)).toHaveLength(703);
    expect(Object.keys(ky)).toHaveLength(701);
    expect(Object.keys(en)).toHaveLength(701);
  });

  it('give every language every key (apart from the Russian-only ones)', () => {
    const shared = Object.keys(ru).filter((k) => !RUSSIAN_ONLY.includes(k));
    for (const [name, dict] of [['ky', ky], ['en', en]] as const) {
      const missing = shared.filter((k) => !(k in dict));
      const extra = Object.keys(dict).filter((k) => !(k in ru));
      expect({ name, missing, extra }).toEqual({ name, missing: [], extra: [] });
      for (const k of RUSSIAN_ONLY) expect(k in dict).toBe(false);
    }
  });

  it('use the same placeholders for a key in all languages', () => {
    const mismatches: string[] = [];
    for (const key of Object.keys(ru)) {
      const expected = placeholders(ru[key]).join(',');
      for (const [name, dict] of [['ky', ky], ['en', en]] as const) {
        if (!(key in dict)) continue;
        const got = placeholders(dict[key]).join(',');
        if (got !== expected) mismatches.push(`${name} ${key}: {${got}} vs ru {${expected}}`);
      }
    }
    expect(mismatches).toEqual([]);
  });

  it('hold only non-empty texts without line breaks, and plural objects with "other"', () => {
    const bad: string[] = [];
    for (const [name, dict] of [['ru', ru], ['ky', ky], ['en', en]] as const) {
      for (const [key, entry] of Object.entries(dict)) {
        const texts = typeof entry === 'string' ? [entry] : Object.values(entry);
        if (typeof entry !== 'string' && !entry.other) bad.push(`${name} ${key}: no other`);
        for (const text of texts) if (!text || /[\r\n]/.test(text)) bad.push(`${name} ${key}`);
      }
    }
    expect(bad).toEqual([]);
  });

  it('give plural objects with the categories each language needs', () => {
    const pluralKeys = (dict: Record<string, DictEntry>) =>
      Object.keys(dict).filter((k) => typeof dict[k] !== 'string').sort();
    const englishPlurals = [
      'call.participants', 'chat.members', 'chat.subscribers', 'forward.picked', 'group.inviteRequired',
      'group.inviteRequiredChannel', 'group.picked', 'media.files', 'media.photos', 'poll.voters',
    ];
    expect(pluralKeys(en)).toEqual(englishPlurals);
    expect(pluralKeys(ru)).toEqual(englishPlurals.filter((k) => k !== 'media.photos'));
    expect(pluralKeys(ky)).toEqual([
      'call.participants', 'chat.members', 'chat.subscribers', 'group.inviteRequired', 'group.inviteRequiredChannel',
    ]);
    for (const k of pluralKeys(en)) expect(Object.keys(en[k]).sort()).toEqual(['one', 'other']);
    for (const k of pluralKeys(ru)) expect(Object.keys(ru[k]).sort()).toEqual(['few', 'many', 'one', 'other']);
    for (const k of pluralKeys(ky)) expect(Object.keys(ky[k])).toEqual(['other']);
  });

  it('write Kyrgyz in Cyrillic', () => {
    const latinWords = Object.entries(ky).filter(([, entry]) => {
      const text = typeof entry === 'string' ? entry : entry.other;
      // Product names, codes and placeholders may be Latin; running words may not.
      const stripped = text.replace(/\{[A-Za-z0-9_]+\}|Velmor|Web|WhatsApp|SMS|QR|Enter|Ctrl|Shift|@username|_/g, '');
      return /[A-Za-z]{2,}/.test(stripped);
    });
    expect(latinWords.map(([k]) => k)).toEqual([]);
  });
});

// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';

async function freshModules() {
  vi.resetModules();
  const store = await import('./locale-store');
  const tr = await import('./translate');
  return { ...store, ...tr };
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.lang = 'ky';
});

describe('LocaleStore', () => {
  it.each([
    [null, 'ky'],
    ['de', 'ky'],
    ['', 'ky'],
    ['ru', 'ru'],
    ['en', 'en'],
  ])('stored %s starts the page in %s', async (stored, expected) => {
    if (stored !== null) localStorage.setItem('velmor.locale', stored);
    const { LocaleStore, initLocale } = await freshModules();
    initLocale();
    expect(LocaleStore.getState().locale).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it('setLocale stores the id, sets <html lang> and then notifies subscribers', async () => {
    const { LocaleStore } = await freshModules();
    const seen: string[] = [];
    LocaleStore.subscribe((s) => seen.push(`${s.locale}|${document.documentElement.lang}|${localStorage.getItem('velmor.locale')}`));
    LocaleStore.getState().setLocale('en');
    expect(seen).toEqual(['en|en|en']);
  });

  it('still changes the running page when storage throws', async () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const getSpy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    try {
      const { LocaleStore, translate, initLocale } = await freshModules();
      initLocale();
      expect(LocaleStore.getState().locale).toBe('ky');
      LocaleStore.getState().setLocale('en');
      expect(translate('common.cancel')).toBe('Cancel');
    } finally {
      spy.mockRestore();
      getSpy.mockRestore();
    }
  });

  it('currentIntlTag follows the language', async () => {
    const { LocaleStore, currentIntlTag } = await freshModules();
    const tags = (['ky', 'ru', 'en'] as const).map((id) => {
      LocaleStore.getState().setLocale(id);
      return currentIntlTag();
    });
    expect(tags).toEqual(['ky-KG', 'ru-RU', 'en-GB']);
  });
});

describe('translate', () => {
  it('falls back to Russian for keys only Russian has', async () => {
    const { LocaleStore, translate } = await freshModules();
    LocaleStore.getState().setLocale('en');
    expect(translate('auth.badge')).toBe('Web');
    LocaleStore.getState().setLocale('ky');
    expect(translate('auth.badgeDesktop')).toBe('Desktop');
  });

  it.each([
    ['ru', 1, '1 участник'],
    ['ru', 3, '3 участника'],
    ['ru', 5, '5 участников'],
    ['ru', 21, '21 участник'],
    ['en', 1, '1 member'],
    ['en', 3, '3 members'],
    ['ky', 1, '1 катышуучу'],
    ['ky', 5, '5 катышуучу'],
  ] as const)('chat.members in %s with %d gives "%s"', async (locale, count, expected) => {
    const { LocaleStore, translate } = await freshModules();
    LocaleStore.getState().setLocale(locale);
    expect(translate('chat.members', { count })).toBe(expected);
  });

  it('uses 0 for a plural key called without count', async () => {
    const { LocaleStore, translate } = await freshModules();
    LocaleStore.getState().setLocale('en');
    expect(translate('chat.members')).toBe('0 members');
    LocaleStore.getState().setLocale('ru');
    expect(translate('chat.members')).toBe('0 участников');
  });

  it('keeps unknown placeholders and converts values to text', async () => {
    const { LocaleStore, translate } = await freshModules();
    LocaleStore.getState().setLocale('ru');
    expect(translate('common.errorId')).toBe('Код ошибки: {id}');
    expect(translate('common.errorId', {})).toBe('Код ошибки: {id}');
    expect(translate('common.errorId', { id: 'abc-1' })).toBe('Код ошибки: abc-1');
    expect(translate('folders.limit', { count: 3 })).toBe('Папок может быть не больше 3');
    expect(translate('sys.memberAdded', { actor: 'Ana' })).toBe('Ana добавил(а) {target}');
  });

  it('does not read placeholder names from the object prototype', async () => {
    const { LocaleStore, translate } = await freshModules();
    LocaleStore.getState().setLocale('en');
    expect(translate('common.errorId', { toString: 'x' } as Record<string, unknown>)).toBe('Error code: {id}');
  });

  it('answers an unknown key with the key itself', async () => {
    const { translate } = await freshModules();
    expect(translate('no.such.key')).toBe('no.such.key');
  });
});

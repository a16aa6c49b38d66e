// Unscoped "velmor."-prefixed settings shared by every account (language, theme).
// Thin adapter so the i18n and theme stores stay independent of the storage module's file layout.
const PREFIX = 'velmor.';

export const settingsStorage = {
  get(key: string): string | null {
    try {
      return globalThis.localStorage?.getItem(PREFIX + key) ?? null;
    } catch {
      return null;
    }
  },
  set(key: string, value: string | null): void {
    try {
      if (value === null) globalThis.localStorage?.removeItem(PREFIX + key);
      else globalThis.localStorage?.setItem(PREFIX + key, value);
    } catch {
      // Quota exceeded or storage disabled: the running page still changes.
    }
  },
};

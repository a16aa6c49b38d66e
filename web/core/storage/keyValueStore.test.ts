import { afterEach, describe, expect, it, vi } from 'vitest';
import { KeyValueStore } from './keyValueStore';

afterEach(() => localStorage.clear());

describe('KeyValueStore', () => {
  it('keeps values under the velmor. prefix and removes them on null', () => {
    KeyValueStore.set('locale', 'ru');
    expect(localStorage.getItem('velmor.locale')).toBe('ru');
    KeyValueStore.set('locale', null);
    expect(localStorage.getItem('velmor.locale')).toBeNull();
  });

  it.each([
    ['valid JSON', '{"a":1}', { a: 1 }],
    ['invalid JSON', '{oops', null],
    ['empty text', '', null],
  ])('getJson of %s', (_, stored, expected) => {
    localStorage.setItem('velmor.x', stored);
    expect(KeyValueStore.getJson('x')).toEqual(expected);
  });

  it('setJson with undefined or null removes the key', () => {
    for (const empty of [undefined, null]) {
      KeyValueStore.setJson('x', { a: 1 });
      KeyValueStore.setJson('x', empty);
      expect(localStorage.getItem('velmor.x')).toBeNull();
    }
  });

  it('swallows storage failures', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    const getItem = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => KeyValueStore.set('a', 'b')).not.toThrow();
    expect(KeyValueStore.get('a')).toBeNull();
    setItem.mockRestore();
    getItem.mockRestore();
  });

  it('onChange fires for other tabs writing exactly that key, never for own writes', () => {
    const callback = vi.fn();
    const unsubscribe = KeyValueStore.onChange('session', callback);
    KeyValueStore.set('session', 'mine');
    expect(callback).not.toHaveBeenCalled();
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session.other' }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    expect(callback).toHaveBeenCalledTimes(1);
    unsubscribe();
    window.dispatchEvent(new StorageEvent('storage', { key: 'velmor.session' }));
    expect(callback).toHaveBeenCalledTimes(1);
  });
});

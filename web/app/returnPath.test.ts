import { afterEach, describe, expect, it, vi } from 'vitest';
import { storeReturnPath, takeReturnPath } from './returnPath';

afterEach(() => {
  sessionStorage.clear();
  vi.restoreAllMocks();
});

describe('return path after login', () => {
  it.each([
    ['/chat/abc?m=42', '/chat/abc?m=42'],
    ['/', '/'],
    ['//evil.example/x', '/'],
    ['/\\evil.example', '/'],
    ['https://evil.example/', '/'],
    ['chat/abc', '/'],
    ['', '/'],
  ])('%s leads to %s', (stored, expected) => {
    storeReturnPath(stored);
    expect(takeReturnPath()).toBe(expected);
  });

  it.each([
    ['the user whose session ended there', 'ann', 'ann', '/join/XYZ'],
    ['another user', 'ann', 'bob', '/'],
    ['anyone, when the page had no session', null, 'bob', '/join/XYZ'],
  ])('an address left at a session\'s end leads %s back to it', (_name, left, signingIn, expected) => {
    storeReturnPath('/join/XYZ', left);
    expect(takeReturnPath(signingIn)).toBe(expected);
  });

  it('a plain path that an earlier version stored is anyone\'s', () => {
    sessionStorage.setItem('velmor.after_login', '/chat/abc');
    expect(takeReturnPath('bob')).toBe('/chat/abc');
  });

  it('is consumed when read', () => {
    storeReturnPath('/chat/abc');
    expect(takeReturnPath()).toBe('/chat/abc');
    expect(takeReturnPath()).toBe('/');
  });

  it('a throwing session storage gives "/"', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(takeReturnPath()).toBe('/');
  });
});

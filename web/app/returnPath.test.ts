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

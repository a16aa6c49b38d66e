import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { flashTitle } from './incomingCall';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

it('alternates the title every second, keeps a count written meanwhile and restores it at the end', () => {
  const doc = { title: '(2) Velmor Web' };
  const stop = flashTitle('📞 Incoming call', doc);
  vi.advanceTimersByTime(1_000);
  expect(doc.title).toBe('📞 Incoming call');
  vi.advanceTimersByTime(1_000);
  expect(doc.title).toBe('(2) Velmor Web');
  doc.title = '(3) Velmor Web'; // the unread count changed
  vi.advanceTimersByTime(1_000);
  expect(doc.title).toBe('📞 Incoming call');
  stop();
  expect(doc.title).toBe('(3) Velmor Web');
  vi.advanceTimersByTime(5_000);
  expect(doc.title).toBe('(3) Velmor Web');
});

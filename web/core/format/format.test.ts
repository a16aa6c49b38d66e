// Local-time rules are checked in a zone with daylight saving time.
process.env.TZ = 'Europe/Berlin';

import { beforeEach, describe, expect, it } from 'vitest';
import { LocaleStore } from '../i18n';
import { dayDiff, formatDaySeparator, formatLastSeen, formatListTime, formatTime, isSameDay } from './time';
import { formatPhone, groupDigits } from './phone';
import { formatDuration, formatSize } from './size';

const at = (month: number, day: number, hour = 12, minute = 0, second = 0) =>
  new Date(2026, month - 1, day, hour, minute, second).getTime();

beforeEach(() => LocaleStore.setState({ locale: 'en' }));

describe('days', () => {
  it.each([
    ['same day', at(3, 10, 0, 1), at(3, 10, 23, 59), 0],
    ['23:59 vs 00:01 next day', at(3, 9, 23, 59), at(3, 10, 0, 1), 1],
    ['across the 23-hour day (spring forward)', at(3, 28, 10), at(3, 30, 9), 2],
    ['across the 25-hour day (fall back)', at(10, 24, 23), at(10, 26, 0, 30), 2],
    ['a future date', at(3, 12), at(3, 10), -2],
  ])('%s', (_, time, now, expected) => {
    expect(dayDiff(time, now)).toBe(expected);
    expect(isSameDay(time, now)).toBe(expected === 0);
  });

  it('formats HH:MM with two digits each', () => {
    expect(formatTime(at(3, 10, 7, 5))).toBe('07:05');
  });
});

describe('formatListTime', () => {
  const now = at(3, 30, 0, 1);
  it.each([
    ['no time', 0, ''],
    ['today', at(3, 30, 0, 0), '00:00'],
    ['yesterday 23:59', at(3, 29, 23, 59), 'Yesterday'],
    ['three days back', at(3, 27, 9), 'Fri'],
    ['six days back', at(3, 24, 9), 'Tue'],
    ['seven calendar days back', at(3, 23, 9), '23.03.26'],
    ['a future day', at(4, 2, 9), '09:00'],
  ])('%s', (_, time, expected) => {
    expect(formatListTime(time, now)).toBe(expected);
  });

  it('capitalises the weekday of the current language', () => {
    LocaleStore.setState({ locale: 'ru' });
    expect(formatListTime(at(3, 27, 9), now)).toBe('Пт');
  });
});

describe('formatDaySeparator', () => {
  const now = at(3, 30, 9);
  it.each([
    ['today', at(3, 30, 0, 0), 'Today'],
    ['yesterday', at(3, 29, 23), 'Yesterday'],
    ['ten days back', at(3, 20), 'Friday, 20 March 2026'],
    ['a future day', at(4, 2), 'Thursday, 2 April 2026'],
  ])('%s', (_, time, expected) => {
    expect(formatDaySeparator(time, now)).toBe(expected);
  });
});

describe('formatLastSeen', () => {
  const now = at(3, 30, 10, 0);
  it.each([
    ['no time', 0, 'last seen recently'],
    ['59 s ago', now - 59_000, 'last seen just now'],
    ['60 s ago', now - 60_000, 'last seen at 09:59'],
    ['earlier today', at(3, 30, 0, 0), 'last seen at 00:00'],
    ['yesterday', at(3, 29, 18, 45), 'last seen yesterday at 18:45'],
    ['long ago', at(2, 14, 18, 45), 'last seen 14 February'],
  ])('%s', (_, time, expected) => {
    expect(formatLastSeen(time, now)).toBe(expected);
  });

  it('59 s ago is just now even across midnight', () => {
    expect(formatLastSeen(at(3, 29, 23, 59, 50), at(3, 30, 0, 0, 49))).toBe('last seen just now');
  });
});

describe('phones', () => {
  it.each([
    ['+996555123456', '+996 555 123 456'],
    ['79161234567', '+7 916 123 45 67'],
    ['998901234567', '+998 90 123 45 67'],
    ['996', '+996'],
    ['+44 20 7946 0958', '+44 20 7946 0958'],
    ['+996 555 12', '+996 555 12'],
  ])('formatPhone(%s)', (input, expected) => {
    expect(formatPhone(input)).toBe(expected);
  });

  it.each([
    ['1234567890', [3, 3, 3], '123 456 7890'],
    ['12345', [3, 3, 3], '123 45'],
    ['', [3, 3], ''],
  ])('groupDigits(%s, %j)', (digits, groups, expected) => {
    expect(groupDigits(digits, groups)).toBe(expected);
  });
});

describe('sizes and durations', () => {
  it.each([
    [0, '0 B'],
    [1_023, '1023 B'],
    [1_536, '2 KB'],
    [1_048_575, '1024 KB'],
    [1_572_864, '1.5 MB'],
    [5 * 1_073_741_824, '5120.0 MB'],
  ])('formatSize(%s)', (bytes, expected) => {
    expect(formatSize(bytes)).toBe(expected);
  });

  it.each([
    [0, '0:00'],
    [59, '0:59'],
    [61, '1:01'],
    [3_600, '60:00'],
  ])('formatDuration(%s)', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });
});

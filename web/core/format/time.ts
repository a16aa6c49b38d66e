// Times as the screens show them, in the device's local time zone and the current language.
import { currentIntlTag, translate } from '../i18n';

const DAY_MS = 86_400_000;

function localMidnight(time: number): number {
  const date = new Date(time);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

const twoDigits = (n: number) => String(n).padStart(2, '0');

/** HH:MM in local time. */
export function formatTime(time: number): string {
  const date = new Date(time);
  return `${twoDigits(date.getHours())}:${twoDigits(date.getMinutes())}`;
}

/** Calendar days from the time's local date to now's; rounding absorbs 23- and 25-hour days. */
export function dayDiff(time: number, now: number = Date.now()): number {
  return Math.round((localMidnight(now) - localMidnight(time)) / DAY_MS);
}

export function isSameDay(a: number, b: number): boolean {
  return localMidnight(a) === localMidnight(b);
}

function capitalise(text: string): string {
  return text.charAt(0).toLocaleUpperCase() + text.slice(1);
}

/** The short time label of a chat-list or call-log row. */
export function formatListTime(time: number | null | undefined, now: number = Date.now()): string {
  if (!time) return '';
  const diff = dayDiff(time, now);
  if (diff <= 0) return formatTime(time);
  if (diff === 1) return translate('time.yesterday');
  if (diff <= 6) {
    return capitalise(new Intl.DateTimeFormat(currentIntlTag(), { weekday: 'short' }).format(time));
  }
  const date = new Date(time);
  const year = String(date.getFullYear() % 100).padStart(2, '0');
  return `${twoDigits(date.getDate())}.${twoDigits(date.getMonth() + 1)}.${year}`;
}

/** The label of a day separator in a conversation. */
export function formatDaySeparator(time: number, now: number = Date.now()): string {
  const diff = dayDiff(time, now);
  if (diff === 0) return translate('time.today');
  if (diff === 1) return translate('time.yesterday');
  return new Intl.DateTimeFormat(currentIntlTag(), {
    weekday: 'long',
    day: 'numeric',
    month: 'long',
    year: 'numeric',
  }).format(time);
}

/** The presence line of a person; no time means the server did not say. */
export function formatLastSeen(time: number | null | undefined, now: number = Date.now()): string {
  if (!time) return translate('time.seenRecently');
  if (now - time < 60_000) return translate('time.seenJustNow');
  const diff = dayDiff(time, now);
  if (diff === 0) return translate('time.seenToday', { time: formatTime(time) });
  if (diff === 1) return translate('time.seenYesterday', { time: formatTime(time) });
  const date = new Intl.DateTimeFormat(currentIntlTag(), { day: 'numeric', month: 'long' }).format(time);
  return translate('time.seenDate', { date });
}

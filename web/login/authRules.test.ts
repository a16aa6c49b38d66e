import { describe, expect, it } from 'vitest';
import { translate } from '../core/i18n';
import { LocaleStore } from '../core/i18n';
import { ApiError } from '../session';
import { codeLengthFrom } from './authApi';
import { mapAuthError, mappedErrorText } from './authErrors';
import { countryByCode, nationalDigits, phonePlaceholder } from './countries';

describe('phone number input', () => {
  it.each([
    ['kg', '+996 555 123 456', '555123456'],
    ['kg', '555-12-34-56-78', '555123456'],
    ['kg', '0555123', '0555123'],
    ['kz', '+7 701 234 56 78', '7012345678'],
    ['kz', '77012345678', '7012345678'],
    ['uz', '7012345678', '701234567'],
    ['ru', 'abc', ''],
  ])('%s: typing "%s" keeps %s', (code, typed, expected) => {
    expect(nationalDigits(typed, countryByCode(code))).toBe(expected);
  });

  it.each([
    ['kg', '123 123 123'],
    ['kz', '123 123 12 31'],
    ['uz', '12 312 31 23'],
  ])('%s placeholder is %s', (code, expected) => {
    expect(phonePlaceholder(countryByCode(code))).toBe(expected);
  });
});

describe('code length from the server', () => {
  it.each([
    [6, 6],
    [4, 4],
    [10, 10],
    [12, 4],
    [3, 4],
    [5.5, 4],
    ['6', 4],
    [undefined, 4],
  ])('%s gives %i cells', (value, expected) => {
    expect(codeLengthFrom(value)).toBe(expected);
  });
});

describe('login error mapping', () => {
  const api = (status: number, code: string, retryAfter?: number, requestId?: string) =>
    new ApiError(status, code, '', retryAfter, requestId);

  it.each([
    ['no answer', new TypeError('Failed to fetch'), 'request', { key: 'common.noConnection' }],
    ['unsupported country', api(400, 'phone_not_supported'), 'request', { key: 'auth.errPhoneNotSupported' }],
    ['wrong code', api(401, 'unauthorized'), 'verify', { key: 'auth.errCode' }],
    ['too many codes', api(429, 'rate_limited', 90), 'verify', { key: 'auth.errTooManyCodes', waitSec: 90 }],
    ['too many requests', api(429, 'rate_limited', 90), 'request', { key: 'auth.errTooManyRequests', waitSec: 90 }],
    ['429 without a wait', api(429, 'rate_limited'), 'verify', { key: 'auth.errTooMany' }],
    ['bad number', api(400, 'invalid_argument'), 'request', { key: 'auth.errPhone' }],
    ['outdated client', api(426, 'upgrade_required'), 'request', { key: 'auth.errOutdated' }],
    ['server fault', api(503, 'unavailable', undefined, 'req-1'), 'verify', { key: 'common.tryAgain', requestId: 'req-1' }],
    ['client fault keeps no id', api(400, 'bad', undefined, 'req-2'), 'verify', { key: 'common.tryAgain' }],
  ] as const)('%s', (_, error, form, expected) => {
    expect(mapAuthError(error, form)).toEqual(expected);
  });

  it.each([
    [5_400, 'Слишком много неверных кодов. Попробуйте через 2 ч'],
    [3_599, 'Слишком много неверных кодов. Попробуйте через 59:59'],
    [90, 'Слишком много неверных кодов. Попробуйте через 1:30'],
  ])('a wait of %i s reads "%s"', (wait, expected) => {
    LocaleStore.getState().setLocale('ru');
    expect(mappedErrorText(translate, { key: 'auth.errTooManyCodes', waitSec: wait })).toBe(expected);
  });
});

// The countries whose numbers the phone login takes, in menu order; the first is the default.
import { groupDigits } from '../core/format';

export interface Country {
  code: string;
  dialCode: string;
  groups: number[];
  digits: number;
}

export const COUNTRIES: readonly Country[] = [
  { code: 'kg', dialCode: '996', groups: [3, 3, 3], digits: 9 },
  { code: 'kz', dialCode: '7', groups: [3, 3, 2, 2], digits: 10 },
  { code: 'uz', dialCode: '998', groups: [2, 3, 2, 2], digits: 9 },
  { code: 'ru', dialCode: '7', groups: [3, 3, 2, 2], digits: 10 },
];

export const DEFAULT_COUNTRY = COUNTRIES[0];

export function countryByCode(code: string): Country {
  return COUNTRIES.find((country) => country.code === code) ?? DEFAULT_COUNTRY;
}

export const flagUrl = (country: Country) => `/flags/${country.code}.svg`;
export const countryNameKey = (country: Country) => `country.${country.code}`;

/**
 * The national digits kept from what the user typed or pasted: digits only; a full number
 * (longer than the country takes and starting with its dial code) loses the dial code; then at
 * most the country's length.
 */
export function nationalDigits(typed: string, country: Country): string {
  let digits = typed.replace(/\D/g, '');
  if (digits.length > country.digits && digits.startsWith(country.dialCode)) {
    digits = digits.slice(country.dialCode.length);
  }
  return digits.slice(0, country.digits);
}

/** The number the server receives: "+", the dial code and the national digits. */
export function fullNumber(country: Country, digits: string): string {
  return `+${country.dialCode}${digits}`;
}

export function displayDigits(country: Country, digits: string): string {
  return groupDigits(digits, country.groups);
}

export function phonePlaceholder(country: Country): string {
  return groupDigits('123123123123'.slice(0, country.digits), country.groups);
}

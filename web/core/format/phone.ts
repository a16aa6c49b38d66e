// Phone numbers grouped by the national masks of the login country list.

const PHONE_MASKS: Array<{ dialCode: string; groups: number[] }> = [
  { dialCode: '996', groups: [3, 3, 3] },
  { dialCode: '998', groups: [2, 3, 2, 2] },
  { dialCode: '7', groups: [3, 3, 2, 2] },
];

/** Splits digits into groups of the given sizes; digits beyond the last group stay on it. */
export function groupDigits(digits: string, groups: number[]): string {
  const parts: string[] = [];
  let rest = digits;
  for (const size of groups) {
    if (rest === '') break;
    parts.push(rest.slice(0, size));
    rest = rest.slice(size);
  }
  if (rest !== '' && parts.length > 0) parts[parts.length - 1] += rest;
  else if (rest !== '') parts.push(rest);
  return parts.join(' ');
}

/** "+996 555 123 456" for a known dial code; any other number comes back as it was given. */
export function formatPhone(phone: string): string {
  const digits = phone.replace(/\D/g, '');
  const mask = PHONE_MASKS.find((candidate) => digits.startsWith(candidate.dialCode));
  if (!mask) return phone;
  const national = digits.slice(mask.dialCode.length);
  return `+${mask.dialCode} ${groupDigits(national, mask.groups)}`.trimEnd();
}
